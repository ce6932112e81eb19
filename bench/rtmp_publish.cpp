// Publishes an H.264 Annex-B file (access units delimited by AUD NAL units)
// and an ADTS AAC file through CRTMPClient at full speed, no pacing, and
// prints the media bytes handed over. Used by bench/rtmp_publish.py, which
// measures this process's CPU time against other publishers.
//
// usage: bench_rtmp_publish rtmp://127.0.0.1:PORT/app/stream clip.h264 clip.aac
#include <cstdio>
#include <cstring>
#include <string>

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
  MediaStream videoFile(argv[2]);
  MediaStream audioFile(argv[3], 64 << 10);
  if (!videoFile.Ok() || !audioFile.Ok()) {
    fprintf(stderr, "cannot open the media\n");
    return 3;
  }
  AccessUnitReader videoFrames(videoFile);
  AdtsReader audioFrames(audioFile);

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
  size_t v = 0, a = 0;
  MediaFrame audio{};
  bool audioLeft = audioFrames.Next(audio);
  // Audio due before each video frame's time (40 ms frames, 1024/48000 s
  // audio frames; video first on a tie, as a player needs the picture's
  // sequence header first), the rest of it after the last video frame.
  auto sendAudioUpTo = [&](size_t videoFrame, bool all) {
    while (audioLeft && (all || a * 1024 * 25 < videoFrame * 48000)) {
      while (client->GetPendingSendCount() > kMaxQueued) Sleep(1);
      client->WriteData(0, audio.data, static_cast<int>(audio.length), nullptr, 0);
      bytes += audio.length;
      ++a;
      audioLeft = audioFrames.Next(audio);
    }
  };
  MediaFrame f{};
  for (; videoFrames.Next(f); ++v) {
    sendAudioUpTo(v, false);
    while (client->GetPendingSendCount() > kMaxQueued) Sleep(1);
    TVK_FRAME_INFO info{};
    info.keyFrame = f.key ? 1 : 0;
    client->WriteData(1, f.data, static_cast<int>(f.length),
                      reinterpret_cast<const unsigned char*>(&info), sizeof info);
    bytes += f.length;
  }
  sendAudioUpTo(v, true);
  // Wait until everything has been written to the kernel.
  while (client->GetPendingSendCount() > 0 && GetTickCount() - started < 600000) Sleep(1);
  client->Shutdown();
  delete client;
  WSACleanup();
  printf("media_bytes %llu video_frames %zu audio_frames %zu\n", bytes, v, a);
  return 0;
}
