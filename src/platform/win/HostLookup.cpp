// Windows lookup thread: a hidden window owned by the thread, whose message
// loop serves the requests, the asynchronous Winsock lookup's completion and
// the window timer that limits it.
#include "platform/HostLookup.h"

#include <atomic>
#include <map>
#include <new>

#include "platform/Platform.h"

namespace {

// Messages posted to the hidden window: start and cancel come from PostStart and PostCancel, and
// done is the message WSAAsyncGetHostByName posts when a lookup ends, with the task handle in
// wParam and the error in lParam.
const UINT WM_RESOLVE_START = WM_USER;
const UINT WM_RESOLVE_DONE = WM_USER + 1;
const UINT WM_RESOLVE_CANCEL = WM_USER + 2;
// The one timer that SetTimer and KillTimer use for the lookup's time limit; delay timers start at
// 100, so they never share its id.
const UINT_PTR kTimerId = 10;
const wchar_t kClassName[] = L"CHostNameResolver";
// Window timers that hand on a completion held back by the test delay.
const UINT_PTR kFirstDelayTimerId = 100;

// Set by HostLookupSetTestDelay; zero completes a lookup at once, anything else holds each
// completion back for that many milliseconds.
std::atomic<unsigned long> g_testDelayMs{0};

}  // namespace

// Shared by the owning thread and the lookup thread: the lookup thread writes hWnd before it
// signals hReady, and Start reads it only after waiting for that event.
struct CHostLookupThread::Impl {
  IHostLookupHandler* pHandler = nullptr;
  HANDLE hThread = nullptr;
  HANDLE hReady = nullptr;
  HWND hWnd = nullptr;
  // Receives the lookup's host entry; lives as long as the thread.
  char hostEntry[MAXGETHOSTSTRUCT];
  // Completions held back by the test delay, by the timer that releases them.
  std::map<UINT_PTR, MSG> delayed;
  // Grows by one per held completion, so each entry of delayed has its own timer.
  UINT_PTR nextDelayTimerId = kFirstDelayTimerId;

  static DWORD WINAPI Entry(LPVOID pImpl) { return static_cast<Impl*>(pImpl)->Run(); }

  // Signals hReady even when the window cannot be made, so Start never waits forever; the loop
  // ends on WM_QUIT (GetMessageW returns 0) or on an error (-1).
  DWORD Run() {
    HINSTANCE hInstance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = hInstance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // fails harmlessly when an earlier resolver registered it
    // A message-only window: it is never shown, receives no broadcasts, and
    // can be created without a display (wine on a headless machine).
    HWND hWindow = CreateWindowExW(0, kClassName, kClassName, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                   CW_USEDEFAULT, 0, HWND_MESSAGE, nullptr, hInstance, nullptr);
    hWnd = hWindow;
    SetEvent(hReady);
    if (hWindow == nullptr) {
      return 0xFFFFFFFF;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // Handle sees each message first; dispatch then hands it to DefWindowProcW, the class's only
      // window procedure.
      Handle(msg);
      DispatchMessageW(&msg);
    }
    DestroyWindow(hWindow);
    hWnd = nullptr;
    return 0;
  }

  // Reports only the first address of the host entry, or INADDR_NONE when the lookup failed or
  // returned no address.
  void Complete(const MSG& msg) {
    const int error = WSAGETASYNCERROR(msg.lParam);
    unsigned long address = INADDR_NONE;
    if (error == 0) {
      const hostent* entry = reinterpret_cast<const hostent*>(hostEntry);
      if (entry->h_addr_list != nullptr && entry->h_addr_list[0] != nullptr) {
        address = reinterpret_cast<const in_addr*>(entry->h_addr_list[0])->s_addr;
      }
    }
    pHandler->OnLookupDone(static_cast<HostLookupId>(msg.wParam), error, address);
  }

  void Handle(const MSG& msg) {
    switch (msg.message) {
      case WM_RESOLVE_START:
        pHandler->OnStartMessage();
        break;
      case WM_RESOLVE_CANCEL:
        pHandler->OnCancelMessage();
        break;
      case WM_RESOLVE_DONE: {
        const unsigned long delayMs = g_testDelayMs.load();
        // With a delay of 500, the first held message is stored under id 100 and a 500 ms timer is
        // started; when it fires, that stored message is completed.
        if (delayMs > 0) {
          const UINT_PTR timerId = nextDelayTimerId++;
          delayed[timerId] = msg;
          ::SetTimer(hWnd, timerId, delayMs, nullptr);
        } else {
          Complete(msg);
        }
        break;
      }
      case WM_TIMER:
        if (msg.wParam == kTimerId) {
          pHandler->OnTimerMessage();
        } else if (delayed.count(msg.wParam) != 0) {
          ::KillTimer(hWnd, msg.wParam);
          const MSG done = delayed[msg.wParam];
          delayed.erase(msg.wParam);
          Complete(done);
        }
        break;
      default:
        break;
    }
  }
};

CHostLookupThread::CHostLookupThread() : m_pImpl(nullptr) {}

CHostLookupThread::~CHostLookupThread() {
  Stop();
}

// Returns 1 if already started; otherwise any failure on the way tears down what was made through
// Stop and returns 0.
int CHostLookupThread::Start(IHostLookupHandler* handler) {
  if (m_pImpl != nullptr) {
    return 1;
  }
  m_pImpl = new (std::nothrow) Impl();
  if (m_pImpl == nullptr) {
    return 0;
  }
  m_pImpl->pHandler = handler;
  m_pImpl->hReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (m_pImpl->hReady != nullptr) {
    DWORD threadId = 0;
    m_pImpl->hThread = CreateThread(nullptr, 0, Impl::Entry, m_pImpl, 0, &threadId);
    if (m_pImpl->hThread != nullptr) {
      WaitForSingleObject(m_pImpl->hReady, INFINITE);
      if (m_pImpl->hWnd != nullptr && IsWindow(m_pImpl->hWnd)) {
        return 1;
      }
    }
  }
  Stop();
  return 0;
}

// Cancel first, then WM_QUIT to end the loop; the wait keeps Impl alive until the thread that uses
// it has ended.
void CHostLookupThread::Stop() {
  if (m_pImpl == nullptr) {
    return;
  }
  if (m_pImpl->hThread != nullptr) {
    PostCancel();
    if (m_pImpl->hWnd != nullptr) {
      PostMessageW(m_pImpl->hWnd, WM_QUIT, 0, 0);
    }
    WaitForSingleObject(m_pImpl->hThread, INFINITE);
    CloseHandle(m_pImpl->hThread);
  }
  if (m_pImpl->hReady != nullptr) {
    CloseHandle(m_pImpl->hReady);
  }
  delete m_pImpl;
  m_pImpl = nullptr;
}

bool CHostLookupThread::IsRunning() const {
  return m_pImpl != nullptr && m_pImpl->hWnd != nullptr && IsWindow(m_pImpl->hWnd);
}

int CHostLookupThread::PostStart() {
  return IsRunning() && PostMessageW(m_pImpl->hWnd, WM_RESOLVE_START, 0, 0) ? 1 : 0;
}

int CHostLookupThread::PostCancel() {
  return IsRunning() && PostMessageW(m_pImpl->hWnd, WM_RESOLVE_CANCEL, 0, 0) ? 1 : 0;
}

// Needs a successful Start; the result lands in hostEntry and WM_RESOLVE_DONE is posted to the
// window, and the id is the task handle, 0 on failure.
HostLookupId CHostLookupThread::BeginLookup(const char* host, int* error) {
  HANDLE hTask = WSAAsyncGetHostByName(m_pImpl->hWnd, WM_RESOLVE_DONE, host, m_pImpl->hostEntry,
                                       sizeof(m_pImpl->hostEntry));
  if (hTask == nullptr) {
    *error = TvkLastSocketError();
    return 0;
  }
  *error = 0;
  return reinterpret_cast<HostLookupId>(hTask);
}

void CHostLookupThread::CancelLookup(HostLookupId id) {
  WSACancelAsyncRequest(reinterpret_cast<HANDLE>(id));
}

void CHostLookupThread::SetTimer(unsigned long timeoutMs) {
  ::SetTimer(m_pImpl->hWnd, kTimerId, timeoutMs, nullptr);
}

void CHostLookupThread::KillTimer() {
  ::KillTimer(m_pImpl->hWnd, kTimerId);
}

// Takes effect for completions handled after the call; always returns 1.
int HostLookupSetTestDelay(unsigned long delayMs) {
  g_testDelayMs = delayMs;
  return 1;
}
