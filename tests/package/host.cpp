// A minimal Tavik host: sends one H.264 access unit as a transport stream to a
// UDP destination, then checks whether a TCP port is open.
// Usage: host ADDRESS:PORT tcp://ADDRESS:PORT
#include <cstdio>

#include <tavik.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  TVK_Initialize();
  void* sender = TVK_CreateTSSender(argv[1], 0);
  const unsigned char frame[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};  // an IDR slice
  TVK_FRAME_INFO info = {1, 0, 90000, 90000};  // key frame, PTS = DTS = 1 s
  int written = TVK_WriteTSData(sender, 1, frame, sizeof(frame),
                                reinterpret_cast<const unsigned char*>(&info), sizeof(info));
  TVK_DestroyTSSender(sender);
  int open = TVK_TestConnect(argv[2], 2000);
  TVK_Uninitialize();
  std::printf("written %d, port open %d\n", written, open);
  return written == 1 ? 0 : 1;
}
