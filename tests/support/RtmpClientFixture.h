// Shared fixture of the RTMP scenario tests: library start-up and clean-up, a
// scripted server, an event log and a client handle that destroys itself, plus
// small helpers to feed frames. Header-only: it calls the public API, which
// only the test programs link.
#ifndef TVK_TESTS_SUPPORT_RTMPCLIENTFIXTURE_H
#define TVK_TESTS_SUPPORT_RTMPCLIENTFIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "support/RtmpEventLog.h"
#include "support/RtmpScriptServer.h"
#include "support/RtmpTestMedia.h"
#include "tavik.h"

namespace tvktest {

// Hang guards (never timing checks): how long one protocol step may take.
const unsigned kStepWait = 15000;
// How long a test watches for something that must not happen.
const unsigned kQuietWait = 1000;

struct RtmpClientDeleter {
  void operator()(void* handle) const { TVK_DestroyRTMPClient(handle); }
};
using RtmpClientHandle = std::unique_ptr<void, RtmpClientDeleter>;

inline TVK_FRAME_INFO MakeFrameInfo(bool key, long long time90k = 0) {
  TVK_FRAME_INFO info;
  info.keyFrame = key ? 1 : 0;
  info.reserved = 0;
  info.pts = time90k;
  info.dts = time90k;
  return info;
}

inline int WriteVideo(void* handle, const Bytes& frame, bool key) {
  TVK_FRAME_INFO info = MakeFrameInfo(key);
  return TVK_WriteRTMPData(handle, 1, frame.data(), static_cast<int>(frame.size()),
                           reinterpret_cast<const unsigned char*>(&info), sizeof info);
}

inline int WriteAudio(void* handle, const Bytes& frame) {
  return TVK_WriteRTMPData(handle, 0, frame.data(), static_cast<int>(frame.size()), nullptr, 0);
}

// Offers the frame until the client takes it: TVK_WriteRTMPData refuses frames
// (returns 0, sends nothing) until "NetStream.Publish.Start" has been handled.
inline bool WriteVideoUntilAccepted(void* handle, const Bytes& frame, bool key,
                                    unsigned timeoutMs = kStepWait) {
  return WaitUntil([&] { return WriteVideo(handle, frame, key) == 1; }, timeoutMs);
}

// Waits until the client reports PUBLISHING ("NetStream.Publish.Start" handled).
inline bool WaitForPublishing(void* handle, unsigned timeoutMs = kStepWait) {
  return WaitUntil(
      [&] {
        TVK_RTMP_STATS stats;
        std::memset(&stats, 0, sizeof stats);
        stats.cbSize = sizeof stats;
        return TVK_GetRTMPStats(handle, &stats) == 1 && stats.state == TVK_RTMP_STATE_PUBLISHING;
      },
      timeoutMs);
}

namespace detail {
inline DWORD WINAPI DestroyThread(LPVOID handle) {
  TVK_DestroyRTMPClient(handle);
  return 0;
}
}  // namespace detail

// Destroys the client on a helper thread; false when it has not returned after
// timeoutMs (the thread is then left running: the test has failed anyway).
inline bool DestroyWithin(void* handle, unsigned timeoutMs, DWORD* threadId = nullptr) {
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, detail::DestroyThread, handle, 0, &id);
  if (!thread) return false;
  if (threadId) *threadId = id;
  if (WaitForSingleObject(thread, timeoutMs) != WAIT_OBJECT_0) return false;
  CloseHandle(thread);
  return true;
}

class RtmpScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TVK_Initialize();
    ASSERT_TRUE(server_.Start());
  }

  void TearDown() override {
    client_.reset();
    server_.Stop();
    RtmpEventLog::SetNullUserSink(nullptr);
    TVK_Uninitialize();
  }

  // Creates the client on "rtmp://127.0.0.1:PORT/" + path with the event log as
  // user pointer (or null, with the log as the null-user sink).
  void* CreateClient(const std::string& path = "live/cam1", const char* user = nullptr,
                     const char* password = nullptr, bool nullUserPointer = false) {
    if (nullUserPointer) RtmpEventLog::SetNullUserSink(&events_);
    void* handle =
        TVK_CreateRTMPClient(server_.Url(path).c_str(), user, password, 0, RtmpEventLog::Callback,
                             nullUserPointer ? nullptr : &events_);
    client_.reset(handle);
    return handle;
  }

  // An options record of the extended create with its defaults (all zero).
  static TVK_RTMP_OPTIONS Defaults() {
    TVK_RTMP_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.cbSize = sizeof options;
    return options;
  }

  // TVK_CreateRTMPClientEx with the event log as user pointer; the fixture
  // destroys the client.
  void* CreateEx(const std::string& url, const TVK_RTMP_OPTIONS* options) {
    void* handle = TVK_CreateRTMPClientEx(url.c_str(), options, RtmpEventLog::Callback, &events_);
    client_.reset(handle);
    return handle;
  }

  // The client's statistics; the record is filled with 0xAB first, so a
  // field the call leaves unwritten shows.
  static TVK_RTMP_STATS ReadStats(void* handle) {
    TVK_RTMP_STATS stats;
    std::memset(&stats, 0xAB, sizeof stats);
    stats.cbSize = sizeof stats;
    EXPECT_EQ(TVK_GetRTMPStats(handle, &stats), 1);
    return stats;
  }

  // 640x360 at 25 fps (400,000 x 100 ns), key frame every 50; 48 kHz stereo AAC.
  static void ConfigureAudioVideo(void* handle) {
    TVK_SetRTMPVideoFormat(handle, 640, 360, 400000, 50);
    TVK_SetRTMPAudioFormat(handle, 48000, 2, 1024);
  }

  // Runs the whole publish sequence against AcceptPublish and sends the first
  // key frame; true once the server has that frame.
  bool StartPublishing(void* handle, int session = 0) {
    if (!server_.WaitForCommand(session, "publish", kStepWait)) return false;
    if (!WriteVideoUntilAccepted(handle, SyntheticKeyFrame(0), true)) return false;
    return server_.WaitForMessage(
        session, [](const RtmpMessage& m) { return IsVideoFrame(m); }, kStepWait);
  }

  static bool IsVideoFrame(const RtmpMessage& m) {
    return m.type == kRtmpVideo && m.body.size() > 1 && m.body[1] == 1;
  }
  static bool IsAudioFrame(const RtmpMessage& m) {
    return m.type == kRtmpAudio && m.body.size() > 1 && m.body[1] == 1;
  }

  RtmpScriptServer server_;
  RtmpEventLog events_;
  RtmpClientHandle client_;
};

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_RTMPCLIENTFIXTURE_H
