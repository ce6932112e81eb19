// A host built for the Microsoft ABI (clang --target=x86_64-pc-windows-msvc,
// linked by lld-link against tavik.lib, no C runtime): it declares the
// lifecycle functions itself, so its imports are the decorated names a
// Microsoft-built host uses. The exit code is 0 when every call behaved.
int TVK_Initialize();
int TVK_InitializeCore();
void TVK_Uninitialize();

extern "C" __declspec(dllimport) void __stdcall ExitProcess(unsigned int exitCode);

extern "C" void TvkMsvcHostEntry() {
  const int nInit = TVK_Initialize();
  const int nCore = TVK_InitializeCore();
  TVK_Uninitialize();
  TVK_Uninitialize();
  ExitProcess(nInit == 1 && nCore == 1 ? 0 : 1);
}
