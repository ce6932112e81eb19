// The DLL's entry point. Nothing happens on process or thread attach or
// detach: start-up and shut-down are TVK_Initialize and TVK_Uninitialize.
#include "platform/Platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved) {
  (void)hInstance;
  (void)dwReason;
  (void)pReserved;
  return TRUE;
}
