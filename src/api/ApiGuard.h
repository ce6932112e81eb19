// The boundary between the exported functions and the library's objects.
// Nothing thrown inside (an allocation failure, a JsonCpp exception) may reach
// the host: every export runs its body through one of these helpers.
#ifndef TVK_API_APIGUARD_H
#define TVK_API_APIGUARD_H

#include <utility>

// Runs body() and returns its result, or `failure` if anything was thrown.
template <class R, class F>
R TvkGuard(R failure, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return failure;
  }
}

// For exports that return nothing: runs body() and swallows anything thrown.
template <class F>
void TvkGuardVoid(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
  }
}

// The create pattern shared by the client families: allocate a T, run
// start(T&) with the export's arguments, and hand the object out as the handle
// when start reports success (true). On failure the start routine has already
// undone its own work; the object is destroyed through its virtual destructor.
template <class T, class Start>
void* TvkCreateHandle(Start&& start) noexcept {
  T* pObject = nullptr;
  try {
    pObject = new T();
    if (std::forward<Start>(start)(*pObject)) {
      return pObject;
    }
  } catch (...) {
  }
  TvkGuardVoid([&] { delete pObject; });
  return nullptr;
}

// The destroy pattern: a null handle is ignored; otherwise stop(T&) runs and
// the object is destroyed, even if stopping threw.
template <class T, class Stop>
void TvkDestroyHandle(void* handle, Stop&& stop) noexcept {
  if (handle == nullptr) {
    return;
  }
  T* pObject = static_cast<T*>(handle);
  TvkGuardVoid([&] { std::forward<Stop>(stop)(*pObject); });
  TvkGuardVoid([&] { delete pObject; });
}

// Runs body(T&) on a live handle; a null handle yields `failure`.
template <class T, class R, class F>
R TvkWithHandle(void* handle, R failure, F&& body) noexcept {
  if (handle == nullptr) {
    return failure;
  }
  T* pObject = static_cast<T*>(handle);
  return TvkGuard(failure, [&] { return std::forward<F>(body)(*pObject); });
}

#endif  // TVK_API_APIGUARD_H
