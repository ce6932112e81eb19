// A path that drops every packet both ways (no FIN, no reset), made with
// iptables inside a private network namespace, between the client and nginx:
// the client notices within its limit (the classic create's default, or the
// options'), ends the connection as a reset would, and publishes again once
// the path is back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/RtmpClientFixture.h"
#include "support/posix/NetNamespace.h"
#include "support/posix/NginxRtmpServer.h"
#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"

namespace tvktest {
namespace {

const int kKeyInterval = 25;
const unsigned kDefaultLimitMs = 15000;  // the documented default

TVK_RTMP_STATS Stats(void* h) {
  TVK_RTMP_STATS s;
  std::memset(&s, 0, sizeof s);
  s.cbSize = sizeof s;
  EXPECT_EQ(TVK_GetRTMPStats(h, &s), 1);
  return s;
}

// Drops (or lets through again) every TCP packet to and from port in the
// calling thread's namespace.
bool DropPort(int port, bool drop, std::string* error) {
  std::vector<std::vector<std::string>> steps;
  if (drop) {
    for (const char* side : {"--dport", "--sport"}) {
      steps.push_back({"iptables", "-A", "INPUT", "-p", "tcp", side, std::to_string(port), "-j",
                       "DROP"});
    }
  } else {
    steps.push_back({"iptables", "-F", "INPUT"});
  }
  for (const auto& argv : steps) {
    std::string out, err;
    if (RunProgram(argv, 10000, &out, &err) != 0) {
      *error = "iptables failed: " + err;
      return false;
    }
  }
  return true;
}

// Video tags in nginx's recording of the current publish (a new publish of
// the stream starts the file again), and whether the first is a key frame.
int RecordedVideo(const NginxRtmpServer& nginx, bool* firstIsKey) {
  std::string flv;
  if (!ReadWholeFile(nginx.RecordPath("cam1"), &flv)) return 0;
  std::vector<FlvTag> tags;
  ReadFlvTags(reinterpret_cast<const uint8_t*>(flv.data()), flv.size(), &tags);
  int n = 0;
  for (const FlvTag& t : tags) {
    if (t.type != 9 || t.data.size() < 2 || t.data[1] != 1) continue;
    if (n++ == 0 && firstIsKey != nullptr) *firstIsKey = (t.data[0] >> 4) == 1;
  }
  return n;
}

TEST(RtmpDeadPath, DroppedPathIsNoticedAndThePublishResumes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace and iptables";
  TVK_Initialize();
  {
    std::string error;
    ScopedNetNamespace ns;
    ASSERT_TRUE(ns.Enter(&error)) << error;
    NginxRtmpServer nginx;
    // The publisher nginx no longer hears from goes, so that the stream
    // name is free for the reconnect.
    nginx.SetApplicationExtra("      drop_idle_publisher 5s;\n");
    ASSERT_TRUE(nginx.Start(&error)) << error;

    RtmpEventLog events;
    void* h = TVK_CreateRTMPClient(nginx.Url("cam1").c_str(), nullptr, nullptr, 0,
                                   RtmpEventLog::Callback, &events);
    ASSERT_NE(h, nullptr);
    TVK_SetRTMPVideoFormat(h, 640, 360, 400000, kKeyInterval);
    TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
    TVK_SetRTMPAutoReconnect(h, 1000);
    ASSERT_TRUE(WriteVideoUntilAccepted(h, SyntheticKeyFrame(0, 4000), true));

    // The host: 25 frames a second (about 1 Mbit/s) and audio, throughout.
    struct Host {
      std::atomic<bool> stop{false};
      std::thread thread;
      ~Host() {
        stop = true;
        if (thread.joinable()) thread.join();
      }
    } host;
    host.thread = std::thread([&] {
      for (int i = 1; !host.stop; ++i) {
        const bool key = i % kKeyInterval == 0;
        WriteVideo(h, key ? SyntheticKeyFrame(i, 12000) : SyntheticDeltaFrame(i, 4000), key);
        WriteAudio(h, SyntheticAdtsFrame(i));
        Sleep(40);
      }
    });
    EXPECT_TRUE(WaitUntil([&] { return RecordedVideo(nginx, nullptr) >= 25; }, kStepWait));

    ASSERT_TRUE(DropPort(nginx.Port(), true, &error)) << error;
    const DWORD dropped = GetTickCount();
    const bool noticed =
        events.WaitForCount(TVK_EVENT_DISCONNECTED_ERROR, 1, 3 * kDefaultLimitMs);
    const DWORD noticedMs = GetTickCount() - dropped;
    const TVK_RTMP_STATS dead = Stats(h);
    std::printf("dead path noticed after %lu ms (default limit %u ms): %s\n",
                static_cast<unsigned long>(noticedMs), kDefaultLimitMs, dead.lastErrorText);
    EXPECT_TRUE(noticed) << EventCodesText(events.Codes());
    EXPECT_EQ(dead.lastError, TVK_RTMP_ERROR_DEAD_PATH);
    // The client's own watch (0), or the system giving up at the same limit.
    EXPECT_TRUE(dead.lastSystemError == 0 || dead.lastSystemError == 10060)
        << dead.lastSystemError;
    EXPECT_EQ(events.Count(TVK_EVENT_DISCONNECTED), 0);
    EXPECT_NE(dead.state, TVK_RTMP_STATE_PUBLISHING);

    // Reconnects fail while the path stays dead; once it is back, the next
    // publishes and nginx records frames again, starting at a key frame.
    Sleep(3000);
    ASSERT_TRUE(DropPort(nginx.Port(), false, &error)) << error;
    const DWORD restored = GetTickCount();
    EXPECT_TRUE(WaitUntil(
        [&] {
          const TVK_RTMP_STATS s = Stats(h);
          return s.reconnects >= 1 && s.state == TVK_RTMP_STATE_PUBLISHING;
        },
        60000));
    bool firstIsKey = false;
    EXPECT_TRUE(WaitUntil([&] { return RecordedVideo(nginx, &firstIsKey) >= 25; }, kStepWait));
    EXPECT_TRUE(firstIsKey);
    std::printf("publishing again %lu ms after the path came back (%u attempts)\n",
                static_cast<unsigned long>(GetTickCount() - restored),
                Stats(h).reconnectAttempts);
    host.stop = true;
    host.thread.join();
    TVK_DestroyRTMPClient(h);
    nginx.Stop();
  }
  TVK_Uninitialize();
}


// An idle connection (the host has stopped writing, nothing waits) on a path
// that then drops everything: the system's keep-alive probes go unanswered
// and it ends the connection within about the limit given in the options,
// with the same reason.
TEST(RtmpDeadPath, IdleConnectionFailsItsKeepAliveCheck) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace and iptables";
  TVK_Initialize();
  {
    std::string error;
    ScopedNetNamespace ns;
    ASSERT_TRUE(ns.Enter(&error)) << error;
    NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.Start(&error)) << error;
    const int kLimitMs = 3000;
    TVK_RTMP_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.cbSize = sizeof options;
    options.deadPathTimeoutMs = kLimitMs;
    RtmpEventLog events;
    RtmpClientHandle client(TVK_CreateRTMPClientEx(nginx.Url("cam1").c_str(), &options,
                                                   RtmpEventLog::Callback, &events));
    void* h = client.get();
    ASSERT_NE(h, nullptr);
    TVK_SetRTMPVideoFormat(h, 640, 360, 400000, kKeyInterval);
    TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
    ASSERT_TRUE(WriteVideoUntilAccepted(h, SyntheticKeyFrame(0, 4000), true));
    for (int i = 1; i < 10; ++i) EXPECT_EQ(WriteVideo(h, SyntheticDeltaFrame(i, 4000), false), 1);
    // Everything acknowledged: nothing waits from here on.
    ASSERT_TRUE(WaitUntil([&] { return Stats(h).queueBytes == 0; }, kStepWait));

    ASSERT_TRUE(DropPort(nginx.Port(), true, &error)) << error;
    const DWORD dropped = GetTickCount();
    const bool noticed = events.WaitForCount(TVK_EVENT_DISCONNECTED_ERROR, 1, 3 * kLimitMs);
    const TVK_RTMP_STATS s = Stats(h);
    std::printf("idle dead path noticed after %lu ms (limit %d ms): %s\n",
                static_cast<unsigned long>(GetTickCount() - dropped), kLimitMs, s.lastErrorText);
    EXPECT_TRUE(noticed) << EventCodesText(events.Codes());
    EXPECT_EQ(s.lastError, TVK_RTMP_ERROR_DEAD_PATH);
    EXPECT_EQ(s.lastSystemError, 10060);  // the system's own time-out
    client.reset();
    nginx.Stop();
  }
  TVK_Uninitialize();
}

}  // namespace
}  // namespace tvktest
