// Publishes an H.264 Annex-B file (access units delimited by AUD NAL units)
// and an ADTS AAC file through CRTMPClient at full speed, no pacing, and
// prints the media bytes handed over. Used by bench/rtmp_publish.py, which
// measures this process's CPU time against other publishers.
//
// usage: bench_rtmp_publish rtmp://127.0.0.1:PORT/app/stream clip.h264 clip.aac
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rtmp_peers/MediaSplit.h"

#include "platform/Platform.h"
#include "rtmp/RTMPClient.h"

namespace {

// The library drops frames it cannot hand to the socket at once, so the host
// waits while this many messages are still queued.
constexpr int kMaxQueued = 128;

void OnEvent(TVK_EVENT event, void*) {
  if (event != TVK_EVENT_CONNECTED) fprintf(stderr, "event %d\n", static_cast<int>(event));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s URL clip.h264 clip.aac\n", argv[0]);
    return 2;
  }
  const MediaFile video = ReadMediaFile(argv[2]);
  const MediaFile audio = ReadMediaFile(argv[3]);
  const std::vector<MediaFrame> videoFrames = SplitAccessUnits(video);
  const std::vector<MediaFrame> audioFrames = SplitAdts(audio);
  if (videoFrames.empty() || audioFrames.empty()) {
    fprintf(stderr, "no frames\n");
    return 3;
  }

  WSADATA wsaData;
  WSAStartup(0x0202, &wsaData);
  CRTMPClient* client = new CRTMPClient();
  RtmpOpenOptions options;
  options.classicUrl = true;  // as TVK_CreateRTMPClient
  if (!client->Open(argv[1], options, OnEvent, nullptr)) {
    fprintf(stderr, "cannot start\n");
    return 4;
  }
  client->SetVideoFormat(TVK_VIDEO_CODEC_H264, 1280, 720, 400000, 50);
  client->SetAudioFormat(48000, 2, 1024);
  const DWORD started = GetTickCount();
  while (client->GetRtmpState() != RTMP_STATE_PUBLISH_STARTED &&
         client->GetRtmpState() != RTMP_STATE_PUBLISHING) {
    if (GetTickCount() - started > 15000) {
      fprintf(stderr, "publish not accepted\n");
      return 5;
    }
    Sleep(5);
  }

  unsigned long long bytes = 0;
  size_t a = 0;
  for (size_t v = 0; v < videoFrames.size(); ++v) {
    // Audio up to the video frame's time (40 ms frames, 1024/48000 s audio frames).
    while (a < audioFrames.size() && a * 1024 * 25 <= v * 48000) {
      while (client->GetPendingSendCount() > kMaxQueued) Sleep(1);
      client->WriteData(0, audio.data.get() + audioFrames[a].offset,
                        static_cast<int>(audioFrames[a].length), nullptr);
      bytes += audioFrames[a].length;
      ++a;
    }
    while (client->GetPendingSendCount() > kMaxQueued) Sleep(1);
    TVK_FRAME_INFO info{};
    info.keyFrame = videoFrames[v].key ? 1 : 0;
    client->WriteData(1, video.data.get() + videoFrames[v].offset,
                      static_cast<int>(videoFrames[v].length),
                      reinterpret_cast<const unsigned char*>(&info));
    bytes += videoFrames[v].length;
  }
  // Wait until everything has been written to the kernel.
  while (client->GetPendingSendCount() > 0 && GetTickCount() - started < 600000) Sleep(1);
  client->Shutdown();
  delete client;
  WSACleanup();
  printf("media_bytes %llu video_frames %zu audio_frames %zu\n", bytes, videoFrames.size(), a);
  return 0;
}
