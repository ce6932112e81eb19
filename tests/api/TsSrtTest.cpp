// srt:// destinations between two senders of this library in one process:
// one listens, the other calls. No outside peer is needed, so this runs
// under wine as well (the DLL's libsrt over its OpenSSL).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "support/RtmpTestMedia.h"
#include "support/SrtTestSupport.h"
#include "support/UdpReceiver.h"
#include "tavik.h"

namespace {

using tvktest::FreeUdpPort;
using Events = tvktest::SrtEvents;

// Delegates to tvktest::WaitUntil with a 10,000 ms default; connection state and events change
// after the create call has returned, so the tests wait for a condition instead of checking it at
// once, and a false result means the time ran out.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  return tvktest::WaitUntil(done, timeoutMs);
}

TVK_SRT_STATS SrtStats(void* sender, unsigned index = 0) {
  return tvktest::SrtStatsOf(sender, index);
}

// The record is zeroed and its cbSize set so the library knows how much it may fill; a failed
// query is flagged but the zeroed record is still returned so the test can go on.
TVK_TS_STATS TsStats(void* sender) {
  TVK_TS_STATS s;
  std::memset(&s, 0, sizeof(s));
  s.cbSize = sizeof(s);
  EXPECT_EQ(1, TVK_GetTSStats(sender, &s));
  return s;
}

int StateOf(void* sender, unsigned index = 0) {
  return SrtStats(sender, index).state;
}

// Each test gets a free UDP port in SetUp, and Listener and Caller both build URLs on that one
// port, so a listener and a caller made in the same test find each other.
class TsSrt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, TVK_Initialize());
    port_ = FreeUdpPort();
    ASSERT_NE(0, port_);
    // A build without libsrt says so at create; nothing else here applies.
    TVK_TS_CREATE_ERROR error = {};
    error.cbSize = sizeof(error);
    // The probe listener binds the port only to learn whether SRT is built in, and is destroyed at
    // once so the test's own listener can bind the same port.
    void* probe = Make("srt://127.0.0.1:" + std::to_string(port_) + "?mode=listener", nullptr,
                       nullptr, &error);
    // Only the no-SRT code skips; any other create failure fails the setup with the library's
    // text.
    if (probe == nullptr && error.code == TVK_TS_ERROR_NO_SRT) {
      GTEST_SKIP() << "built without SRT: " << error.text;
    }
    ASSERT_NE(nullptr, probe) << error.text;
    TVK_DestroyTSSender(probe);
  }
  void TearDown() override { TVK_Uninitialize(); }

  // The callback is installed only when an Events object is given, and that object travels as
  // userData to Events::OnEvent; the SRT record and the error record are optional, and a null
  // return means the create failed.
  static void* Make(const std::string& destinations, Events* events,
                    const TVK_SRT_OPTIONS* srt = nullptr, TVK_TS_CREATE_ERROR* error = nullptr) {
    TVK_TS_OPTIONS options;
    std::memset(&options, 0, sizeof(options));
    options.cbSize = sizeof(options);
    options.callback = events != nullptr ? &Events::OnEvent : nullptr;
    options.userData = events;
    options.srt = srt;
    options.error = error;
    return TVK_CreateTSSenderEx(destinations.c_str(), 1, &options);
  }

  // The query is appended as it stands, so it must begin with '&'.
  std::string Listener(const std::string& query = "") const {
    return "srt://127.0.0.1:" + std::to_string(port_) + "?mode=listener" + query;
  }
  // With no mode the URL makes a caller; conntimeo=1000 bounds each connect attempt to one second
  // so a caller made before its listener retries soon enough for the wait.
  std::string Caller(const std::string& query = "") const {
    return "srt://127.0.0.1:" + std::to_string(port_) + "?conntimeo=1000" + query;
  }

  // Both time fields of the frame info get the same t, and the record goes to the library as raw
  // bytes with its size; the library's result is returned, 1 on success as the tests expect.
  static int Write(void* sender, const tvktest::Bytes& frame, bool video, bool key, long long t) {
    TVK_FRAME_INFO info = {key ? 1 : 0, 0, t, t};
    return TVK_WriteTSData(sender, video ? 1 : 0, frame.data(), static_cast<int>(frame.size()),
                           reinterpret_cast<const unsigned char*>(&info), sizeof(info));
  }

  unsigned short port_ = 0;
};

TEST_F(TsSrt, ListenerAndCallerConnectAndSayHowTheLinkIs) {
  Events listenerEvents;
  Events callerEvents;
  // The plain UDP receiver makes the caller a two-destination sender, UDP at index 0 and SRT at
  // index 1, which the index checks below depend on.
  tvktest::UdpReceiver udp;
  ASSERT_TRUE(udp.Open());
  void* listener = Make(Listener("&latency=250"), &listenerEvents);
  ASSERT_NE(nullptr, listener);
  EXPECT_EQ(TVK_SRT_STATE_LISTENING, StateOf(listener));
  void* caller = Make(udp.Endpoint() + ";" + Caller("&latency=200"), &callerEvents);
  ASSERT_NE(nullptr, caller);
  // Each side sees the connection on its own, so both are waited for.
  ASSERT_TRUE(WaitFor([&] { return StateOf(caller, 1) == TVK_SRT_STATE_CONNECTED; }));
  ASSERT_TRUE(WaitFor([&] { return StateOf(listener) == TVK_SRT_STATE_CONNECTED; }));
  EXPECT_EQ(1u, callerEvents.Count(TVK_EVENT_SRT_CONNECTED));
  EXPECT_TRUE(WaitFor([&] { return listenerEvents.Count(TVK_EVENT_SRT_CONNECTED) == 1; }));
  // connections counts the connections made so far, here one; the negotiated latency is 250
  // because the listener asked 250 and the caller 200.
  const TVK_SRT_STATS connected = SrtStats(caller, 1);
  EXPECT_EQ(1u, connected.connections);
  EXPECT_EQ(250u, connected.latencyMs);  // the larger of the two sides
  EXPECT_EQ(TVK_SRT_ERROR_NONE, connected.lastError);

  // The key frame, then the rest: whole frames in 1,316-byte messages.
  for (int i = 0; i < 25; ++i) {
    const bool key = i == 0;
    // Video timestamps step by 3600 per frame and each audio frame follows its video frame at
    // +100.
    EXPECT_EQ(
        1, Write(caller,
                 key ? tvktest::SyntheticKeyFrame(i, 5000) : tvktest::SyntheticDeltaFrame(i, 3000),
                 true, key, 3600LL * i));
    EXPECT_EQ(1, Write(caller, tvktest::SyntheticAdtsFrame(i), false, false, 3600LL * i + 100));
  }
  const TVK_TS_STATS ts = TsStats(caller);
  ASSERT_EQ(2u, ts.destinationCount);
  // 25 video plus 25 audio frames went in, so more than 50 datagrams shows that frames were split
  // into several messages and none was held back.
  EXPECT_GT(ts.destinations[1].datagramsSent, 25u * 2);
  EXPECT_EQ(0u, ts.destinations[1].datagramsRefused);
  // The snapshot ts counts datagrams handed to the destination; the SRT layer's packetsSent can
  // lag behind, so the test waits for it to catch up.
  EXPECT_TRUE(
      WaitFor([&] { return SrtStats(caller, 1).packetsSent >= ts.destinations[1].datagramsSent; }));
  EXPECT_EQ(0u, SrtStats(caller, 1).framesDropped);

  // Not an SRT destination, past the end, or no record: no figures.
  TVK_SRT_STATS s;
  std::memset(&s, 0, sizeof(s));
  s.cbSize = sizeof(s);
  // Index 0 is the UDP destination, which has no SRT figures.
  EXPECT_EQ(0, TVK_GetSRTStats(caller, 0, &s));
  EXPECT_EQ(0, TVK_GetSRTStats(caller, 2, &s));
  EXPECT_EQ(0, TVK_GetSRTStats(caller, 1, nullptr));
  EXPECT_EQ(0, TVK_GetSRTStats(nullptr, 1, &s));
  // A cbSize of 2 is too small even for the record's head, so the call refuses it instead of
  // filling part of it.
  s.cbSize = 2;
  EXPECT_EQ(0, TVK_GetSRTStats(caller, 1, &s));
  // A short record gets only what fits.
  TVK_SRT_STATS shortStats;
  // The 0x55 filler marks every byte the call leaves untouched.
  std::memset(&shortStats, 0x55, sizeof(shortStats));
  // The size ends just before lastError, so state is filled while lastError keeps the filler
  // 0x55555555.
  shortStats.cbSize = static_cast<unsigned int>(offsetof(TVK_SRT_STATS, lastError));
  EXPECT_EQ(1, TVK_GetSRTStats(caller, 1, &shortStats));
  EXPECT_EQ(TVK_SRT_STATE_CONNECTED, shortStats.state);
  EXPECT_EQ(0x55555555, shortStats.lastError);

  TVK_DestroyTSSender(caller);
  // Losing its caller sends the listener back to LISTENING, ready for another caller, with
  // PEER_LOST as the reason.
  EXPECT_TRUE(WaitFor([&] { return listenerEvents.Count(TVK_EVENT_SRT_DISCONNECTED) == 1; }));
  EXPECT_TRUE(WaitFor([&] { return StateOf(listener) == TVK_SRT_STATE_LISTENING; }));
  EXPECT_EQ(TVK_SRT_ERROR_PEER_LOST, SrtStats(listener).lastError);
  TVK_DestroyTSSender(listener);
}

// Before the connection, and after it until a key frame, whole frames are
// dropped and counted; the first frame sent is a key frame.
TEST_F(TsSrt, FramesWaitForTheConnectionAndItsFirstKeyFrame) {
  Events events;
  void* caller = Make(Caller(), &events);
  ASSERT_NE(nullptr, caller);
  // With nobody listening, the write still returns 1, but the destination refuses the frame: one
  // refused, one dropped, nothing sent.
  EXPECT_EQ(1, Write(caller, tvktest::SyntheticKeyFrame(0), true, true, 0));
  TVK_TS_STATS ts = TsStats(caller);
  EXPECT_EQ(0u, ts.destinations[0].datagramsSent);
  EXPECT_EQ(1u, ts.destinations[0].datagramsRefused);
  EXPECT_EQ(1u, SrtStats(caller).framesDropped);

  // The listener comes after the caller; the caller's next attempt finds it.
  void* listener = Make(Listener(), nullptr);
  ASSERT_NE(nullptr, listener);
  ASSERT_TRUE(WaitFor([&] { return StateOf(caller) == TVK_SRT_STATE_CONNECTED; }));
  // Connected but still waiting for a key frame, the delta frame and the audio frame are both
  // dropped, raising the count from 1 to 3, and nothing is sent yet.
  EXPECT_EQ(1, Write(caller, tvktest::SyntheticDeltaFrame(1), true, false, 3600));
  EXPECT_EQ(1, Write(caller, tvktest::SyntheticAdtsFrame(1), false, false, 3700));
  EXPECT_EQ(3u, SrtStats(caller).framesDropped);
  EXPECT_EQ(0u, TsStats(caller).destinations[0].datagramsSent);
  // A key frame the host did not flag is known by its IDR slice.
  EXPECT_EQ(1, Write(caller, tvktest::SyntheticKeyFrame(2), true, false, 7200));
  // Once the key frame has gone out, a delta frame passes too; the dropped count stays at 3 and
  // the refused count stays equal to it.
  EXPECT_EQ(1, Write(caller, tvktest::SyntheticDeltaFrame(3), true, false, 10800));
  EXPECT_EQ(3u, SrtStats(caller).framesDropped);
  ts = TsStats(caller);
  EXPECT_GE(ts.destinations[0].datagramsSent, 2u);
  EXPECT_EQ(3u, ts.destinations[0].datagramsRefused);
  TVK_DestroyTSSender(caller);
  TVK_DestroyTSSender(listener);
}

TEST_F(TsSrt, CallerReconnectsWhenTheListenerComesBack) {
  Events events;
  TVK_SRT_OPTIONS srt;
  std::memset(&srt, 0, sizeof(srt));
  srt.cbSize = sizeof(srt);
  // A 50 ms first wait capped at 200 ms, with 300 ms attempts, keeps several reconnect rounds
  // inside one WaitFor budget.
  srt.reconnectWaitMs = 50;
  srt.reconnectMaxWaitMs = 200;
  srt.connectTimeoutMs = 300;
  void* listener = Make(Listener(), nullptr);
  ASSERT_NE(nullptr, listener);
  void* caller = Make("srt://127.0.0.1:" + std::to_string(port_), &events, &srt);
  ASSERT_NE(nullptr, caller);
  ASSERT_TRUE(WaitFor([&] { return StateOf(caller) == TVK_SRT_STATE_CONNECTED; }));

  TVK_DestroyTSSender(listener);  // closes the connection: the caller hears it at once
  ASSERT_TRUE(WaitFor([&] { return events.Count(TVK_EVENT_SRT_DISCONNECTED) == 1; }));
  EXPECT_EQ(TVK_SRT_ERROR_PEER_LOST, SrtStats(caller).lastError);
  // Nobody there for a while: attempts fail and back off.
  ASSERT_TRUE(WaitFor([&] { return events.Count(TVK_EVENT_SRT_CONNECT_FAILED) >= 1; }));
  EXPECT_GE(events.Count(TVK_EVENT_SRT_RECONNECTING), 1u);
  EXPECT_EQ(TVK_SRT_ERROR_TIMEOUT, SrtStats(caller).lastError);

  // A new listener on the same port lets the next attempt succeed; the connections count goes to
  // 2, and with reconnectMaxAttempts left at zero the caller has not given up.
  listener = Make(Listener(), nullptr);
  ASSERT_NE(nullptr, listener);
  ASSERT_TRUE(WaitFor([&] { return events.Count(TVK_EVENT_SRT_CONNECTED) == 2; }));
  const TVK_SRT_STATS s = SrtStats(caller);
  EXPECT_EQ(TVK_SRT_STATE_CONNECTED, s.state);
  EXPECT_EQ(2u, s.connections);
  EXPECT_EQ(0u, events.Count(TVK_EVENT_SRT_GAVE_UP));
  TVK_DestroyTSSender(caller);
  TVK_DestroyTSSender(listener);
}

TEST_F(TsSrt, CallerGivesUpAfterItsLastAttempt) {
  struct Case {
    int maxAttempts;
    unsigned failures;  // the first attempt and the retries
  };
  // maxAttempts 2 gives the first attempt plus two retries, so 3 failures and 2 RECONNECTING
  // events; -1 gives one attempt, 1 failure and no reconnect.
  for (const Case& c : {Case{2, 3}, Case{-1, 1}}) {
    SCOPED_TRACE(c.maxAttempts);
    Events events;
    TVK_SRT_OPTIONS srt;
    std::memset(&srt, 0, sizeof(srt));
    srt.cbSize = sizeof(srt);
    srt.reconnectWaitMs = 20;
    srt.connectTimeoutMs = 200;
    srt.reconnectMaxAttempts = c.maxAttempts;
    // Nobody listens on port_ since SetUp destroyed its probe, so every attempt times out.
    void* caller = Make("srt://127.0.0.1:" + std::to_string(port_), &events, &srt);
    ASSERT_NE(nullptr, caller);
    ASSERT_TRUE(WaitFor([&] { return events.Count(TVK_EVENT_SRT_GAVE_UP) == 1; }));
    EXPECT_EQ(c.failures, events.Count(TVK_EVENT_SRT_CONNECT_FAILED));
    EXPECT_EQ(c.failures - 1, events.Count(TVK_EVENT_SRT_RECONNECTING));
    const TVK_SRT_STATS s = SrtStats(caller);
    // After giving up the caller is STOPPED and keeps its last error; it never connected.
    EXPECT_EQ(TVK_SRT_STATE_STOPPED, s.state);
    EXPECT_EQ(TVK_SRT_ERROR_TIMEOUT, s.lastError);
    EXPECT_EQ(0u, s.connections);
    TVK_DestroyTSSender(caller);
  }
}

// Callers take host names (each address of the name in turn: localhost may
// give ::1 first, where nobody listens) and IPv6 literals.
TEST_F(TsSrt, CallersReachNamesAndIPv6Listeners) {
  struct Case {
    const char* listenOn;
    const char* callTo;
  };
  for (const Case& c : {Case{"127.0.0.1", "localhost"}, Case{"[::1]", "[::1]"}}) {
    SCOPED_TRACE(c.callTo);
    const std::string port = std::to_string(port_);
    void* listener =
        Make("srt://" + std::string(c.listenOn) + ":" + port + "?mode=listener", nullptr);
    // A host without IPv6 loopback cannot listen on [::1]; that case is skipped with a note rather
    // than failed.
    if (listener == nullptr) {
      std::printf("no listener on %s here: case skipped\n", c.listenOn);
      continue;
    }
    void* caller = Make("srt://" + std::string(c.callTo) + ":" + port + "?conntimeo=500", nullptr);
    ASSERT_NE(nullptr, caller);
    EXPECT_TRUE(WaitFor([&] { return StateOf(caller) == TVK_SRT_STATE_CONNECTED; }))
        << SrtStats(caller).lastErrorText;
    TVK_DestroyTSSender(caller);
    TVK_DestroyTSSender(listener);
  }
}

// Rendezvous: both sides send to each other, each from its own port (two
// hosts would use one port on both; here the two sides share the host).
TEST_F(TsSrt, RendezvousPeersMeet) {
  const std::string a_port = std::to_string(port_);
  const std::string b_port = std::to_string(FreeUdpPort());
  void* a = Make("srt://127.0.0.1:" + b_port + "?mode=rendezvous&localport=" + a_port, nullptr);
  void* b = Make("srt://127.0.0.1:" + a_port + "?mode=rendezvous&localport=" + b_port, nullptr);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_TRUE(WaitFor([&] { return StateOf(a) == TVK_SRT_STATE_CONNECTED; }))
      << SrtStats(a).lastErrorText;
  EXPECT_TRUE(WaitFor([&] { return StateOf(b) == TVK_SRT_STATE_CONNECTED; }))
      << SrtStats(b).lastErrorText;
  TVK_DestroyTSSender(a);
  TVK_DestroyTSSender(b);
}

TEST_F(TsSrt, APassphraseMismatchIsRefusedWithItsReason) {
  struct Case {
    const char* listener;
    const char* caller;
  };
  // The cases are: wrong passphrase, listener encrypted but caller not, caller encrypted but
  // listener not.
  const Case cases[] = {
      {"&passphrase=the-right-one&pbkeylen=32", "&passphrase=the-wrong-one"},
      {"&passphrase=the-right-one", ""},
      {"", "&passphrase=the-right-one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listener) + " / " + c.caller);
    Events events;
    TVK_SRT_OPTIONS srt;
    std::memset(&srt, 0, sizeof(srt));
    srt.cbSize = sizeof(srt);
    // -1 allows one attempt only, so GAVE_UP marks the end of the single refused attempt.
    srt.reconnectMaxAttempts = -1;
    void* listener = Make(Listener(c.listener), nullptr);
    ASSERT_NE(nullptr, listener);
    void* caller = Make(Caller(c.caller), &events, &srt);
    ASSERT_NE(nullptr, caller);
    ASSERT_TRUE(WaitFor([&] { return events.Count(TVK_EVENT_SRT_GAVE_UP) == 1; }));
    EXPECT_EQ(1u, events.Count(TVK_EVENT_SRT_REJECTED));
    EXPECT_EQ(0u, events.Count(TVK_EVENT_SRT_CONNECTED));
    const TVK_SRT_STATS s = SrtStats(caller);
    EXPECT_EQ(TVK_SRT_ERROR_PASSPHRASE, s.lastError);
    EXPECT_NE(nullptr, std::strstr(s.lastErrorText, "passphrase")) << s.lastErrorText;
    // The text names the cause but must not carry the passphrase itself; "right" appears only in
    // the listener's passphrase.
    EXPECT_EQ(nullptr, std::strstr(s.lastErrorText, "right")) << s.lastErrorText;
    TVK_DestroyTSSender(caller);
    TVK_DestroyTSSender(listener);
  }
  // With the same passphrase (and key length from either side) they connect.
  void* listener = Make(Listener("&passphrase=the-right-one&pbkeylen=24"), nullptr);
  void* caller = Make(Caller("&passphrase=the-right-one"), nullptr);
  ASSERT_NE(nullptr, listener);
  ASSERT_NE(nullptr, caller);
  EXPECT_TRUE(WaitFor([&] { return StateOf(caller) == TVK_SRT_STATE_CONNECTED; }));
  TVK_DestroyTSSender(caller);
  TVK_DestroyTSSender(listener);
}

TEST_F(TsSrt, AListenerTakesOneCallerAtATime) {
  void* listener = Make(Listener(), nullptr);
  ASSERT_NE(nullptr, listener);
  void* first = Make(Caller(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return StateOf(listener) == TVK_SRT_STATE_CONNECTED; }));
  Events events;
  TVK_SRT_OPTIONS srt;
  std::memset(&srt, 0, sizeof(srt));
  srt.cbSize = sizeof(srt);
  // One attempt only, so the refusal ends in GAVE_UP instead of retries.
  srt.reconnectMaxAttempts = -1;
  void* second = Make(Caller(), &events, &srt);
  ASSERT_TRUE(WaitFor([&] { return events.Count(TVK_EVENT_SRT_GAVE_UP) == 1; }));
  const TVK_SRT_STATS s = SrtStats(second);
  EXPECT_EQ(TVK_SRT_ERROR_REJECTED, s.lastError);
  // The listener refuses the second caller with this reject reason while the first keeps its
  // connection.
  EXPECT_EQ(1402, s.lastRejectReason);
  EXPECT_EQ(TVK_SRT_STATE_CONNECTED, StateOf(first));
  TVK_DestroyTSSender(second);
  TVK_DestroyTSSender(first);
  TVK_DestroyTSSender(listener);
}

TEST_F(TsSrt, AListenersPortInUseFailsTheCreate) {
  void* listener = Make(Listener(), nullptr);
  ASSERT_NE(nullptr, listener);
  TVK_TS_CREATE_ERROR error;
  std::memset(&error, 0, sizeof(error));
  error.cbSize = sizeof(error);
  // The UDP entry is fine, but the listener entry cannot bind the port the first listener holds,
  // so the whole create fails; entry counts from 1, giving 2 for the second entry.
  EXPECT_EQ(nullptr, Make("127.0.0.1:9;" + Listener(), nullptr, nullptr, &error));
  EXPECT_EQ(TVK_TS_ERROR_SYSTEM, error.code);
  EXPECT_EQ(2, error.entry);
  EXPECT_NE(nullptr, std::strstr(error.text, "cannot listen on port")) << error.text;
  TVK_DestroyTSSender(listener);
}

TEST_F(TsSrt, RecordDefaultsAreCheckedAndTheQueryWins) {
  TVK_SRT_OPTIONS srt;
  std::memset(&srt, 0, sizeof(srt));
  srt.cbSize = sizeof(srt);
  srt.passphrase = "short";
  TVK_TS_CREATE_ERROR error;
  std::memset(&error, 0, sizeof(error));
  error.cbSize = sizeof(error);
  EXPECT_EQ(nullptr, Make("127.0.0.1:9", nullptr, &srt, &error));
  EXPECT_EQ(TVK_TS_ERROR_OPTION, error.code);
  EXPECT_NE(nullptr, std::strstr(error.text, "passphrase")) << error.text;

  // A listener whose record says "encrypt" and whose query says "do not":
  // a caller without a passphrase gets in.
  srt.passphrase = "record-passphrase";
  srt.latencyMs = 400;
  // The empty passphrase in the query overrides the record's, so the listener does not encrypt;
  // the record's latency, which the query leaves alone, still reaches the caller as 400.
  void* listener = Make(Listener("&passphrase="), nullptr, &srt);
  ASSERT_NE(nullptr, listener);
  void* caller = Make(Caller(), nullptr);
  ASSERT_NE(nullptr, caller);
  ASSERT_TRUE(WaitFor([&] { return StateOf(caller) == TVK_SRT_STATE_CONNECTED; }));
  EXPECT_EQ(400u, SrtStats(caller).latencyMs);
  TVK_DestroyTSSender(caller);
  TVK_DestroyTSSender(listener);
}

}  // namespace
