// Real-time publishing to a server that reads slower than the stream, under a
// latency bound: for links at a half, a third and a tenth of the stream and
// bounds of 1 and 3 s, the video frames delivered, the longest gap between
// them, the share of the link's room (after audio) that carried video, the
// latency of what arrived (write to the server's read) and the lowest
// bitrate advice. The server is the tests' scripted one, reading at a fixed
// rate through a 32 KiB receive buffer, on loopback.
//
// usage: bench_rtmp_slow_reader [SECONDS] [RUNS] [CASE]   (40 s, 1 run, all
// six cases by default; CASE 1..6 picks one). TVK_SLOW_READER_FRAMES=1 lists
// every video frame delivered with its latency.
// Against another build of the library: LD_LIBRARY_PATH=DIR bench_rtmp_slow_reader
#include <cstdio>
#include <cstdlib>

#include "support/RtmpSlowReader.h"

int main(int argc, char** argv) {
  const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 40;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  const int only = argc > 3 ? std::atoi(argv[3]) : 0;
  TVK_Initialize();
  const tvktest::SlowReaderCase cases[] = {
      {"1/2, 1 s", 2, 1000, seconds},  {"1/2, 3 s", 2, 3000, seconds},
      {"1/3, 1 s", 3, 1000, seconds},  {"1/3, 3 s", 3, 3000, seconds},
      {"1/10, 1 s", 10, 1000, seconds}, {"1/10, 3 s", 10, 3000, seconds},
  };
  tvktest::RtmpSlowReader::PrintHeader();
  for (int run = 0; run < runs; ++run) {
    for (int i = 0; i < 6; ++i) {
      if (only != 0 && only != i + 1) continue;
      tvktest::RtmpSlowReader::Print(cases[i], tvktest::RtmpSlowReader::Run(cases[i]));
    }
  }
  TVK_Uninitialize();
  return 0;
}
