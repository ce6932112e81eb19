// The library's debug texts go to the host's log callback instead of standard
// output and the debugger channel, and a callback being replaced or removed
// while other threads log is never called once its removal has returned.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/RtmpClientFixture.h"

namespace tvktest {
namespace {

// Standard output redirected to a file while in scope; Text() reads it back.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(fileno(stdout));
    if (file_ != nullptr && saved_ >= 0) dup2(fileno(file_), fileno(stdout));
  }
  ~StdoutCapture() { Restore(); }
  bool Ok() const { return file_ != nullptr && saved_ >= 0; }
  std::string Text() {
    Restore();
    std::string text;
    if (file_ == nullptr) return text;
    std::rewind(file_);
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, fileno(stdout));
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

struct LogSink {
  std::mutex mutex;
  std::vector<std::string> texts;
  static void Callback(const char* text, void* user) {
    LogSink* self = static_cast<LogSink*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->texts.push_back(text);
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& t : texts)
      if (t == text) return true;
    return false;
  }
};

using LogCallback = RtmpScriptedTest;

TEST_F(LogCallback, TextsReachTheCallbackAndNotStandardOutput) {
  LogSink sink;
  StdoutCapture capture;
  ASSERT_TRUE(capture.Ok());
  EXPECT_EQ(TVK_SetLogCallback(&LogSink::Callback, &sink), 1);

  // The RTMP client's texts (standard output by default): releaseStream, and
  // the server's Set Chunk Size.
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));
  server_.Post([](RtmpScriptServer::Session& s) { s.SendSetChunkSize(4096); });
  EXPECT_TRUE(WaitUntil([&] { return sink.Has("SetChunkSize to 4096 \n"); }, kStepWait));
  client_.reset();
  // The TS sender's text (the debugger channel by default).
  void* sender = TVK_CreateTSSender("127.0.0.1:9", 1);
  ASSERT_NE(sender, nullptr);
  TVK_DestroyTSSender(sender);

  EXPECT_EQ(TVK_SetLogCallback(nullptr, nullptr), 1);
  EXPECT_EQ(capture.Text(), "");
  EXPECT_TRUE(sink.Has("CRTMPClient::SendReleaseStream \n"));
  EXPECT_TRUE(sink.Has("CRtmpTranServer:OnReqSetChunkSize nSize = 16\n"));
  EXPECT_TRUE(sink.Has("Init - bHasAudio = 1\n"));
}

TEST(LogCallbackDefault, NullRestoresStandardOutput) {
  TVK_Initialize();
  LogSink sink;
  TVK_SetLogCallback(&LogSink::Callback, &sink);
  TVK_SetLogCallback(nullptr, nullptr);
  StdoutCapture capture;
  ASSERT_TRUE(capture.Ok());
  RtmpScriptServer server;
  ASSERT_TRUE(server.Start());
  void* h =
      TVK_CreateRTMPClient(server.Url("live/cam1").c_str(), nullptr, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(server.WaitForCommand(0, "publish", kStepWait));
  TVK_DestroyRTMPClient(h);
  server.Stop();
  EXPECT_NE(capture.Text().find("CRTMPClient::SendReleaseStream \n"), std::string::npos);
  EXPECT_TRUE(sink.texts.empty());
  TVK_Uninitialize();
}

// Threads log all the time (each TS sender logs at creation) while the main
// thread installs and replaces callbacks; once a replacement has returned,
// the replaced callback's user data is gone and must never be used again.
TEST(LogCallbackRace, RemovedCallbackIsNeverCalledAfterRemovalReturns) {
  TVK_Initialize();
  struct Guarded {
    std::atomic<bool> alive{true};
    std::atomic<int> calls{0};
    std::atomic<int> afterRemoval{0};
    static void Callback(const char*, void* user) {
      Guarded* self = static_cast<Guarded*>(user);
      if (!self->alive.load()) self->afterRemoval.fetch_add(1);
      self->calls.fetch_add(1);
      std::this_thread::yield();  // widen the window
      if (!self->alive.load()) self->afterRemoval.fetch_add(1);
    }
  };
  // Between the guarded callbacks, one that keeps the texts off stderr.
  static void (*const Quiet)(const char*, void*) = [](const char*, void*) {};
  std::atomic<bool> stop(false);
  std::vector<std::thread> loggers;
  for (int t = 0; t < 3; ++t) {
    loggers.emplace_back([&stop] {
      while (!stop.load()) {
        void* sender = TVK_CreateTSSender("127.0.0.1:9", 0);
        TVK_DestroyTSSender(sender);
      }
    });
  }
  std::vector<Guarded> pairs(200);
  int totalCalls = 0;
  for (Guarded& g : pairs) {
    TVK_SetLogCallback(&Guarded::Callback, &g);
    while (g.calls.load() == 0) std::this_thread::yield();
    TVK_SetLogCallback(Quiet, nullptr);
    g.alive = false;
    totalCalls += g.calls.load();
  }
  stop = true;
  for (std::thread& t : loggers) t.join();
  TVK_SetLogCallback(nullptr, nullptr);
  for (const Guarded& g : pairs) EXPECT_EQ(g.afterRemoval.load(), 0);
  EXPECT_GE(totalCalls, 200);
  TVK_Uninitialize();
}

}  // namespace
}  // namespace tvktest
