// A host program as a capture application is one: it declares the lifecycle
// functions itself from their signatures (no tavik.h), links the library and
// calls them in order. Exit code 0 when every call behaved.
#include <cstdio>

int TVK_Initialize();
int TVK_InitializeCore();
void TVK_Uninitialize();

int main() {
  const int nInit = TVK_Initialize();
  const int nCore = TVK_InitializeCore();
  TVK_Uninitialize();
  TVK_Uninitialize();
  if (nInit != 1 || nCore != 1) {
    std::printf("lifecycle host: TVK_Initialize %d, TVK_InitializeCore %d (expected 1, 1)\n", nInit,
                nCore);
    return 1;
  }
  std::printf("lifecycle host: initialise, initialise core, uninitialise twice: ok\n");
  return 0;
}
