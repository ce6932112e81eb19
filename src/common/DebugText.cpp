#include "common/DebugText.h"

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/Platform.h"

namespace {

// The pair is read and replaced under a spin lock held for a few loads and
// stores only. Each call counts itself in the slot of the pair's generation,
// so that a replacement can wait for the calls of the pair it replaced and
// the host may free its user data once TVK_SetLogCallback(null) returns.
std::atomic_flag g_pairLock = ATOMIC_FLAG_INIT;
TvkDebugCallback g_callback = nullptr;
void* g_user = nullptr;
unsigned g_generation = 0;
std::atomic<int> g_running[2] = {{0}, {0}};
// Calls of the callback running on this thread: a callback that replaces
// the pair must not wait for itself.
thread_local int t_inCallback = 0;

void Lock(std::atomic_flag& flag) {
  while (flag.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}
void Unlock(std::atomic_flag& flag) {
  flag.clear(std::memory_order_release);
}

void DefaultChannel(TvkDebugChannel channel, const char* text) {
  if (channel == TVK_DEBUG_DEBUGGER) {
    OutputDebugStringA(text);
  } else {
    std::fputs(text, stdout);
  }
}

}  // namespace

void TvkDebugText(TvkDebugChannel channel, const char* text) {
  if (text == nullptr) return;
  Lock(g_pairLock);
  const TvkDebugCallback callback = g_callback;
  void* const user = g_user;
  const unsigned slot = g_generation & 1u;
  if (callback != nullptr) g_running[slot].fetch_add(1);
  Unlock(g_pairLock);
  if (callback == nullptr) {
    DefaultChannel(channel, text);
    return;
  }
  ++t_inCallback;
  callback(text, user);
  --t_inCallback;
  g_running[slot].fetch_sub(1);
}

void TvkDebugPrintf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  TvkDebugText(TVK_DEBUG_STDOUT, text);
}

void TvkSetDebugCallback(TvkDebugCallback callback, void* user) {
  Lock(g_pairLock);
  const unsigned oldSlot = g_generation & 1u;
  g_callback = callback;
  g_user = user;
  ++g_generation;
  Unlock(g_pairLock);
  // A callback replacing the pair from inside itself counts among the
  // running calls: waiting for it would never end. No lock is held while
  // waiting, so a callback on another thread may replace the pair too.
  if (t_inCallback == 0) {
    while (g_running[oldSlot].load() != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
