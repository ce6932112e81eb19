// Library start-up and shut-down.
#include "tavik.h"

#include "api/ApiGuard.h"
#include "api/NetworkStateRef.h"
#include "platform/Platform.h"

namespace {

int StartWinsock() {
  WSADATA wsaData;
  return WSAStartup(0x0202, &wsaData);
}

void StopWinsock() {
  WSACleanup();
}

// Constant-initialised (constexpr constructor): ready before any static constructor runs.
CNetworkStateRef g_networkState(StartWinsock, StopWinsock);

// Successful COM initialisations made by the initialise functions on this
// thread. Only those are undone: uninitialising COM after a failed call (the
// thread was already in another apartment) would tear down the host's COM.
thread_local int t_nComInits = 0;

int InitializeLibrary() {
  // The result is otherwise ignored: the library works without COM.
  if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    ++t_nComInits;
  }
  g_networkState.Acquire();
  return 1;
}

}  // namespace

int TVK_Initialize() {
  return TvkGuard(1, InitializeLibrary);
}

int TVK_InitializeCore() {
  return TvkGuard(1, InitializeLibrary);
}

void TVK_Uninitialize() {
  TvkGuardVoid([] {
    g_networkState.Release();
    if (t_nComInits > 0) {
      --t_nComInits;
      CoUninitialize();
    }
  });
}
