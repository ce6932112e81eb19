// A host built for the Microsoft ABI (clang --target=x86_64-pc-windows-msvc,
// linked by lld-link against tavik.lib, no C runtime): it declares the
// lifecycle functions itself, so its imports are the decorated names a
// Microsoft-built host uses, and their C twins, which tavik.lib carries
// undecorated. The exit code is 0 when every call behaved.
int TVK_Initialize();
int TVK_InitializeCore();
void TVK_Uninitialize();
extern "C" int tvk_initialize(void);
extern "C" void tvk_uninitialize(void);
extern "C" int tvk_get_version(int* major, int* minor, int* patch);

extern "C" __declspec(dllimport) void __stdcall ExitProcess(unsigned int exitCode);

extern "C" void TvkMsvcHostEntry() {
  const int nInit = TVK_Initialize();
  const int nCore = TVK_InitializeCore();
  TVK_Uninitialize();
  TVK_Uninitialize();
  const int nCInit = tvk_initialize();
  tvk_uninitialize();
  int major = -1, minor = -1, patch = -1;
  const int nVersion = tvk_get_version(&major, &minor, &patch);
  ExitProcess(nInit == 1 && nCore == 1 && nCInit == 1 && nVersion == 1 && major >= 0 ? 0 : 1);
}
