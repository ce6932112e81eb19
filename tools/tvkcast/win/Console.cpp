/*
 * Windows console stop handling: Ctrl+C, Ctrl+Break and closing the console window set a shared
 * flag, which StopRequested reads.
 */
#include "../Console.h"

#include <io.h>
#include <windows.h>

namespace tvkcast {

namespace {

volatile LONG g_stopRequested = 0;

BOOL WINAPI OnConsoleControl(DWORD controlType) {
  switch (controlType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      InterlockedExchange(&g_stopRequested, 1);
      // TRUE marks the event as handled; other events return FALSE and go on to the next handler.
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

void InstallStopHandler() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopRequested() {
  // Comparing 0 with 0 leaves the flag unchanged, so this is an atomic read of a value the
  // handler's thread writes.
  return InterlockedCompareExchange(&g_stopRequested, 0, 0) != 0;
}

void SleepMs(unsigned milliseconds) {
  Sleep(milliseconds);
}

}  // namespace tvkcast
