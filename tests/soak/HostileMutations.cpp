// Randomly mutated server bytes against the client, for a bounded time, meant
// for the sanitizer build: the scripted RTMP server answers the publish
// sequence with a normal reply mutated at one step (or injects mutated control
// messages while media flows), at times behind a hostile message of the kinds
// the hostile-server tests use, and the reference upgrade server answers with a
// mutated reply (the plain JSON, the scrambled body or the whole HTTP text).
// A TLS peer in front of the RTMP server breaks the session mid-publish while
// TCP stays open (close notification, fatal alert, corrupt record), stalls
// after the client hello or after its handshake, or refuses the hello.
// A case passes when the client neither crashes nor hangs: a sanitizer report
// aborts the process, and every destroy must return within a hang guard; a
// TLS case also fails when the client never notices the session is gone.
//
// Replies are kept below 1,800 bytes with fewer than 800 '[' and '{': JSON
// nesting deeper than the parser's stack limit is a separate, known case, and
// these runs must not depend on how it is handled.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "soak/Soak.h"
#include "support/RtmpChunkReader.h"
#include "support/RtmpClientFixture.h"
#include "support/RtmpScriptServer.h"
#include "support/TlsScriptServer.h"
#include "support/UpgradeServer.h"
#include "tavik.h"

namespace tvksoak {
namespace {

using tvktest::AmfValue;
using tvktest::Bytes;
using tvktest::RtmpMessage;
using tvktest::RtmpScriptServer;
using tvktest::TlsScriptServer;
using Session = RtmpScriptServer::Session;

const unsigned kDestroyGuardMs = 20000;  // a hang guard, not a timing check
// A TLS case's attempt limit, and how long the client may take beyond it (or
// after a break) to say that the session is gone: hang guards, not timings.
const unsigned kTlsAttemptMs = 1000;
const unsigned kNoticeGuardMs = 5000;
const size_t kMaxReply = 1800;
const size_t kMaxBrackets = 800;

Bytes BE(uint32_t v, int n) {
  Bytes out;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

// Byte-level mutations, a few per case.
template <class Buffer>
void Mutate(Buffer* b, Random& r, size_t maxSize) {
  static const uint8_t kInteresting[] = {0x00, 0x01, 0x02, 0x03, 0x05, 0x7F, 0x80,
                                         0xC3, 0xFE, 0xFF, 0x3F, 0x40, 0x41, '"', '}'};
  static const uint32_t kWide[] = {0, 1, 127, 128, 65535, 65536, 0xFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
  const int count = 1 + static_cast<int>(r.Below(8));
  for (int n = 0; n < count; ++n) {
    const size_t size = b->size();
    const size_t pos = size ? r.Below(static_cast<uint32_t>(size)) : 0;
    switch (r.Below(8)) {
      case 0:
        if (size) (*b)[pos] = static_cast<char>((*b)[pos] ^ (1u << r.Below(8)));
        break;
      case 1:
        if (size) (*b)[pos] = static_cast<char>(r.Below(256));
        break;
      case 2:
        if (size) (*b)[pos] = static_cast<char>(kInteresting[r.Below(sizeof kInteresting)]);
        break;
      case 3: {
        const size_t len = 1 + r.Below(16);
        for (size_t i = 0; i < len; ++i)
          b->insert(b->begin() + static_cast<long>(pos), static_cast<char>(r.Below(256)));
        break;
      }
      case 4:
        if (size) b->erase(b->begin() + static_cast<long>(pos),
                           b->begin() + static_cast<long>(std::min(size, pos + 1 + r.Below(32))));
        break;
      case 5:
        if (size) {
          const size_t from = r.Below(static_cast<uint32_t>(size));
          const size_t len = std::min<size_t>(size - from, 1 + r.Below(64));
          Buffer copy(b->begin() + static_cast<long>(from), b->begin() + static_cast<long>(from + len));
          b->insert(b->begin() + static_cast<long>(pos), copy.begin(), copy.end());
        }
        break;
      case 6: {
        const uint32_t v = kWide[r.Below(sizeof kWide / sizeof kWide[0])];
        const int width = 3 + static_cast<int>(r.Below(2));
        for (int i = 0; i < width && pos + i < size; ++i)
          (*b)[pos + i] = static_cast<char>(v >> (8 * (width - 1 - i)));
        break;
      }
      default:
        if (size > 1) b->resize(pos);
        break;
    }
  }
  if (b->size() > maxSize) b->resize(maxSize);
}

// ----------------------------------------------------------------------------
// RTMP

enum RtmpStep { kAtConnect, kAtCreateStream, kAtPublish, kWhilePublishing, kStepCount };

Bytes Command(uint32_t csid, const std::vector<AmfValue>& values, uint32_t chunkSize) {
  return tvktest::EncodeRtmpMessage(csid, tvktest::kRtmpCommand, 0, 0, tvktest::AmfEncodeAll(values),
                                    chunkSize);
}

Bytes StatusCommand(const std::string& code, uint32_t chunkSize) {
  return Command(5, {AmfValue::String("onStatus"), AmfValue::Number(0), AmfValue::Null(),
                     AmfValue::Object({{"level", AmfValue::String("status")},
                                       {"code", AmfValue::String(code)},
                                       {"description", AmfValue::String("soak")}})},
                 chunkSize);
}

// The reply a standard server gives at a step, before mutation; *chunkSize is
// the chunk size it announces for later messages (128 when none).
Bytes NormalReply(RtmpStep step, bool auth, Random& r, uint32_t* chunkSize) {
  Bytes out;
  uint32_t& chunk = *chunkSize;
  chunk = 128;
  switch (step) {
    case kAtConnect:
      Append(&out, tvktest::EncodeRtmpMessage(2, tvktest::kRtmpWindowAckSize, 0, 0, BE(2500000, 4), chunk));
      Append(&out, tvktest::EncodeRtmpMessage(2, tvktest::kRtmpSetPeerBandwidth, 0, 0,
                                              {0x00, 0x26, 0x25, 0xA0, 0x02}, chunk));
      if (r.OneIn(2)) {
        // Sizes every reader takes today; 65535 and up are left to mutation, which
        // a control case does not depend on.
        static const uint32_t kSizes[] = {1, 128, 4096, 60000};
        chunk = kSizes[r.Below(4)];
        Append(&out, tvktest::EncodeRtmpMessage(2, tvktest::kRtmpSetChunkSize, 0, 0, BE(chunk, 4), 128));
      }
      if (auth) {
        const char* descriptions[] = {
            "[ AccessManager.Reject ] : [ code=403 need auth; authmod=adobe ] : ",
            ("[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=needauth&user=bob&salt=AbCdEf"
             "&challenge=QwErTy&opaque=ZxCv"),
            "[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=authfailed&opaque=x"};
        Append(&out, Command(3, {AmfValue::String("_error"), AmfValue::Number(1), AmfValue::Null(),
                                 AmfValue::Object({{"level", AmfValue::String("error")},
                                                   {"code", AmfValue::String("NetConnection.Connect.Rejected")},
                                                   {"description", AmfValue::String(descriptions[r.Below(3)])}})},
                             chunk));
      } else {
        Append(&out, Command(3, {AmfValue::String("_result"), AmfValue::Number(1),
                                 AmfValue::Object({{"fmsVer", AmfValue::String("FMS/3,5,7,7009")},
                                                   {"capabilities", AmfValue::Number(31)}}),
                                 AmfValue::Object({{"level", AmfValue::String("status")},
                                                   {"code", AmfValue::String("NetConnection.Connect.Success")},
                                                   {"objectEncoding", AmfValue::Number(0)}})},
                             chunk));
      }
      break;
    case kAtCreateStream:
      Append(&out, Command(3, {AmfValue::String("_result"), AmfValue::Number(4), AmfValue::Null(),
                               AmfValue::Number(1 + r.Below(9))},
                           chunk));
      break;
    case kAtPublish:
      Append(&out, StatusCommand("NetStream.Publish.Start", chunk));
      break;
    default:
      // Control and status traffic a server sends while media flows.
      Append(&out, tvktest::EncodeRtmpMessage(2, tvktest::kRtmpAck, 0, 0, BE(r.Next(), 4), chunk));
      Append(&out, tvktest::EncodeRtmpMessage(2, tvktest::kRtmpUserControl, 0, 0,
                                              {0x00, 0x06, 0x00, 0x00, 0x01, 0x00}, chunk));
      Append(&out, StatusCommand(r.OneIn(2) ? "NetStream.Publish.BadName" : "NetStream.Play.Reset", chunk));
      Append(&out, Command(3, {AmfValue::String("onFCPublish"), AmfValue::Number(0), AmfValue::Null()}, chunk));
      break;
  }
  return out;
}

// Hostile messages of the kinds the hostile-server tests send (oversized and
// buffer-sized messages, lengths that never complete, absurd chunk sizes,
// truncated AMF, empty messages, chunks on unknown streams, noise), as
// material for mutation in front of a reply.
Bytes HostileMessage(Random& r) {
  const size_t kReassembly = 262144;  // the client's reassembly buffer
  auto padded = [](size_t bodySize) {
    Bytes body = tvktest::AmfEncodeAll({AmfValue::String("_result"), AmfValue::Number(99), AmfValue::Null()});
    const size_t pad = bodySize - body.size() - 5;
    body.push_back(0x0C);  // AMF long string
    Append(&body, BE(static_cast<uint32_t>(pad), 4));
    body.resize(bodySize, 'x');
    return tvktest::EncodeRtmpMessage(3, tvktest::kRtmpCommand, 0, 0, body, 128);
  };
  Bytes noise(1 + r.Below(4096));
  for (uint8_t& b : noise) b = static_cast<uint8_t>(r.Next());
  Bytes out;
  switch (r.Below(9)) {
    case 0: return padded(kReassembly - 12 + r.Below(3));  // fills the buffer, or one byte over
    case 1: return padded(300000);
    case 2:
      out = {0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, tvktest::kRtmpCommand, 0, 0, 0, 0};
      Append(&out, noise);
      return out;
    case 3: {
      static const uint32_t kSizes[] = {0, 0x7FFFFFFF, 0xFFFFFFFF, 65536, 0x80000000u};
      return tvktest::EncodeRtmpMessage(2, tvktest::kRtmpSetChunkSize, 0, 0, BE(kSizes[r.Below(5)], 4), 128);
    }
    case 4: {
      Bytes amf = tvktest::AmfEncodeAll({AmfValue::String(r.OneIn(2) ? "_error" : "onStatus"), AmfValue::Number(1),
                                         AmfValue::Null(),
                                         AmfValue::Object({{"code", AmfValue::String("NetConnection.Connect.Rejected")},
                                                           {"description", AmfValue::String("?reason=needauth&salt=")}})});
      amf.resize(r.Below(static_cast<uint32_t>(amf.size())));  // cut anywhere
      return tvktest::EncodeRtmpMessage(3, tvktest::kRtmpCommand, 0, 0, amf, 128);
    }
    case 5:
      for (int i = 0; i < 50; ++i) Append(&out, {0x03, 0, 0, 0, 0, 0, 0, tvktest::kRtmpCommand, 0, 0, 0, 0});
      return out;
    case 6: return Bytes(40, 0xC9);
    case 7:
      out = {0x4A, 0, 0, 1, 0, 0, 5, tvktest::kRtmpCommand};
      Append(&out, tvktest::AmfEncodeAll({AmfValue::String("hi")}));
      return out;
    default: return noise;
  }
}

bool StepMatches(RtmpStep step, const RtmpMessage& m) {
  switch (step) {
    case kAtConnect: return m.IsCommand("connect");
    case kAtCreateStream: return m.IsCommand("createStream");
    case kAtPublish: return m.IsCommand("publish");
    default: return m.type == tvktest::kRtmpVideo;
  }
}

struct RtmpOutcome {
  bool published = false;
  bool hung = false;
};

// A control case sends the normal replies unmutated and must reach publishing:
// it shows the harness itself works.
RtmpOutcome RunRtmpCase(RtmpScriptServer& server, uint64_t seed, bool control) {
  Random r(seed);
  const RtmpStep step = static_cast<RtmpStep>(r.Below(kStepCount));
  const bool auth = !control && step == kAtConnect && r.OneIn(3);
  const bool closeAfter = !control && r.OneIn(2);
  uint32_t chunkSize = 128;
  Bytes bytes = NormalReply(step, auth, r, &chunkSize);
  if (!control) Mutate(&bytes, r, 65536);
  if (!control && r.OneIn(4)) {
    Bytes hostile = HostileMessage(r);
    if (r.OneIn(2)) Mutate(&hostile, r, 400000);
    hostile.insert(hostile.end(), bytes.begin(), bytes.end());
    bytes.swap(hostile);
  }
  auto injected = std::make_shared<std::atomic<bool>>(false);
  server.SetHandshakeVersion(!control && r.OneIn(16) ? static_cast<uint8_t>(r.Below(256)) : 3);
  server.SetRandomPieces(!control && r.OneIn(4) ? r.Next() | 1 : 0);
  server.SetHandler([=](Session& s, const RtmpMessage& m) {
    if (StepMatches(step, m) && !injected->exchange(true)) {
      s.SendRaw(bytes);
      // Later replies keep to the chunk size the unmutated bytes announced.
      s.SetOutChunkSize(chunkSize);
      if (closeAfter) s.Close();
      if (step != kWhilePublishing) return;
    }
    RtmpScriptServer::AcceptPublish(s, m);
  });

  tvktest::RtmpEventLog events;
  const std::string url = server.Url("live/cam1");
  void* h = TVK_CreateRTMPClient(url.c_str(), auth ? "bob" : nullptr, auth ? "secret" : nullptr, 0,
                                 tvktest::RtmpEventLog::Callback, &events);
  RtmpOutcome outcome;
  if (h == nullptr) return outcome;
  TVK_SetRTMPVideoFormat(h, 640, 360, 400000, 50);
  TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
  if (!control && r.OneIn(3)) TVK_SetRTMPAutoReconnect(h, 20);
  const Bytes key = tvktest::SyntheticKeyFrame(0);
  const Bytes delta = tvktest::SyntheticDeltaFrame(1);
  const Bytes audio = tvktest::SyntheticAdtsFrame(1);
  const uint64_t end = NowMs() + (control ? 10000 : 150 + r.Below(250));
  int n = 0;
  while (NowMs() < end) {
    const int accepted = tvktest::WriteVideo(h, n % 25 == 0 ? key : delta, n % 25 == 0);
    outcome.published |= accepted == 1;
    tvktest::WriteAudio(h, audio);
    n += accepted;
    if (control && outcome.published) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  outcome.hung = !tvktest::DestroyWithin(h, kDestroyGuardMs);
  return outcome;
}

// ----------------------------------------------------------------------------
// TLS

enum TlsHostility {
  kBreakCloseNotify,
  kBreakAlert,
  kBreakCorrupt,
  kStallHello,
  kStallHandshake,
  kRefuseHello,
  kHostilityCount,
};

struct TlsOutcome {
  bool published = false;
  bool silent = false;  // the client never said that the session was gone
  bool hung = false;
};

// A control case relays the publish untouched and must reach publishing.
TlsOutcome RunTlsCase(RtmpScriptServer& server, uint64_t seed, bool control) {
  Random r(seed);
  const TlsHostility hostility = static_cast<TlsHostility>(r.Below(kHostilityCount));
  server.SetHandshakeVersion(3);
  server.SetRandomPieces(0);
  server.SetHandler(RtmpScriptServer::AcceptPublish);
  TlsScriptServer::Mode mode = TlsScriptServer::kRelay;
  if (!control && hostility == kStallHello) mode = TlsScriptServer::kStallAfterHello;
  if (!control && hostility == kStallHandshake) mode = TlsScriptServer::kStallAfterHandshake;
  if (!control && hostility == kRefuseHello) mode = TlsScriptServer::kRefuseHello;
  TlsOutcome outcome;
  TlsScriptServer tls;
  if (!tls.Start(mode, server.Port())) return outcome;

  tvktest::RtmpEventLog events;
  TVK_RTMP_OPTIONS options;
  std::memset(&options, 0, sizeof options);
  options.cbSize = sizeof options;
  options.certPolicy = TVK_CERT_NO_VERIFY;
  options.connectTimeoutMs = kTlsAttemptMs;
  options.reconnectWaitMs = !control && r.OneIn(3) ? 20 : 0;
  const std::string url = tls.Url("live/cam1");
  void* h = TVK_CreateRTMPClientEx(url.c_str(), &options, tvktest::RtmpEventLog::Callback, &events);
  if (h == nullptr) return outcome;
  TVK_SetRTMPVideoFormat(h, 640, 360, 400000, 50);
  TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
  auto ends = [&] {
    return events.Count(TVK_EVENT_DISCONNECTED) + events.Count(TVK_EVENT_DISCONNECTED_ERROR) +
           events.Count(TVK_EVENT_CONNECT_FAILED);
  };
  const Bytes key = tvktest::SyntheticKeyFrame(0);
  const Bytes delta = tvktest::SyntheticDeltaFrame(1);
  const bool breaks = !control && hostility <= kBreakCorrupt;
  if (control || breaks) {
    const uint64_t publishEnd = NowMs() + 10000;
    while (NowMs() < publishEnd && !outcome.published) {
      outcome.published = tvktest::WriteVideo(h, key, true) == 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (breaks && outcome.published) {
    // Media for a while, then the break; the client must end the connection.
    const uint64_t breakAt = NowMs() + r.Below(200);
    for (int n = 1; NowMs() < breakAt; ++n) {
      tvktest::WriteVideo(h, n % 25 == 0 ? key : delta, n % 25 == 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int before = ends();
    tls.Break(hostility == kBreakCloseNotify ? TlsScriptServer::kCloseNotify
              : hostility == kBreakAlert     ? TlsScriptServer::kFatalAlert
                                             : TlsScriptServer::kCorruptRecord);
    outcome.silent = !tvktest::WaitUntil([&] { return ends() > before; }, kNoticeGuardMs);
  } else if (!control && !breaks) {
    // The attempt ends at its limit (a stall) or at once (a refused hello).
    outcome.silent = !tvktest::WaitUntil([&] { return ends() > 0; }, kTlsAttemptMs + kNoticeGuardMs);
  }
  outcome.hung = !tvktest::DestroyWithin(h, kDestroyGuardMs);
  tls.Stop();
  return outcome;
}

// ----------------------------------------------------------------------------
// Upgrade

size_t Brackets(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '[') + std::count(s.begin(), s.end(), '{'));
}

struct UpgradeEvents {
  std::atomic<int> results{0}, connected{0}, closed{0}, failed{0};
  static void OnEvent(TVK_EVENT e, void* user) {
    UpgradeEvents* self = static_cast<UpgradeEvents*>(user);
    if (e == TVK_EVENT_CONNECTED) ++self->connected;
    if (e == TVK_EVENT_DISCONNECTED || e == TVK_EVENT_DISCONNECTED_ERROR) ++self->closed;
    if (e == TVK_EVENT_CONNECT_FAILED) ++self->failed;
  }
  static void OnResult(tag_TVK_UPGRADE_RECEIVE_INFO* const info, void* user) {
    // Touch the record: a result built from mutated text must still be whole.
    volatile size_t n = strnlen(info->urlConn, sizeof info->urlConn) + strnlen(info->addTime, sizeof info->addTime);
    (void)n;
    ++static_cast<UpgradeEvents*>(user)->results;
  }
};

DWORD WINAPI DestroyUpgradeThread(LPVOID handle) {
  TVK_DestroyUpgradeClient(handle);
  return 0;
}

struct UpgradeOutcome {
  bool result = false;
  bool hung = false;
};

// A control case sends the reply unmutated and must give a result.
UpgradeOutcome RunUpgradeCase(tvktest::UpgradeServer& server, uint64_t seed, bool control) {
  Random r(seed);
  tvktest::UpgradeReplyPlan plan;
  const std::string plain =
      tvktest::UpgradeReplyJson("2.5.17", "http://updates.invalid/setup.exe", "2026-12-16 08:00:00");
  plan.plainJson = plain;
  const int variant = static_cast<int>(r.Below(3));
  for (int attempt = 0; attempt < 8 && !control; ++attempt) {
    plan = tvktest::UpgradeReplyPlan();
    std::string text;
    if (variant == 0) {
      plan.plainJson = plain;
      Mutate(&plan.plainJson, r, kMaxReply / 4);
      text = plan.plainJson;
    } else {
      const std::string body = "{\"api\":\"" + tvktest::UpgradeScramble(plain, "1234") + "\"}";
      if (variant == 1) {
        plan.body = body;
        Mutate(&plan.body, r, kMaxReply);
        if (plan.body.empty()) plan.body = " ";
        text = plan.body;
      } else {
        plan.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body;
        Mutate(&plan.raw, r, kMaxReply);
        if (plan.raw.empty()) plan.raw = "\r\n";
        text = plan.raw;
      }
    }
    if (Brackets(text) < kMaxBrackets && text.size() <= kMaxReply) break;
    plan = tvktest::UpgradeReplyPlan();
    plan.plainJson = plain;
  }
  if (!control) {
    plan.contentLength = !r.OneIn(4);
    if (r.OneIn(8)) plan.declaredLength = static_cast<long>(r.Below(4000));
    plan.closeAfter = r.OneIn(2);
    if (r.OneIn(8)) plan.delivery = tvktest::UpgradeReplyPlan::kHeaderThenBody;
  }
  server.SetReply(plan);

  UpgradeEvents events;
  UpgradeOutcome outcome;
  void* h = TVK_CreateUpgradeClient(server.Url().c_str(), 0, UpgradeEvents::OnEvent, &events);
  if (h == nullptr) return outcome;
  // The request goes out once the connection stands.
  const uint64_t connectEnd = NowMs() + 5000;
  while (NowMs() < connectEnd && events.connected == 0 && events.failed == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  tag_TVK_UPGRADE_SEND_INFO info = {};
  info.nameId = 5;
  std::strcpy(info.deviceId, "SOAK-DEVICE");
  info.softwareVersion[0] = 2;
  TVK_SendUpgradeData(h, &info, UpgradeEvents::OnResult, &events);
  const uint64_t end = NowMs() + (control ? 5000 : 300);
  while (NowMs() < end && events.results == 0 && events.closed == 0 && events.failed == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  outcome.result = events.results > 0;
  HANDLE thread = CreateThread(nullptr, 0, DestroyUpgradeThread, h, 0, nullptr);
  outcome.hung = thread == nullptr || WaitForSingleObject(thread, kDestroyGuardMs) != WAIT_OBJECT_0;
  if (thread != nullptr && !outcome.hung) CloseHandle(thread);
  return outcome;
}

void NoteProgress(const std::string& file, const char* kind, uint64_t seed, bool control) {
  if (file.empty()) return;
  if (FILE* f = std::fopen(file.c_str(), "w")) {
    std::fprintf(f, "%s case, seed %llu%s\n", kind, static_cast<unsigned long long>(seed),
                 control ? " (control)" : "");
    std::fclose(f);
  }
}

}  // namespace

int RunHostile(const HostileOptions& o) {
  TVK_Initialize();
  if (!o.replayKind.empty()) {
    // One case again, from the seed a report named.
    RtmpScriptServer rtmp;
    tvktest::UpgradeServer upgrade;
    if (!rtmp.Start() || !upgrade.IsOpen()) return 1;
    bool ok;
    if (o.replayKind == "RTMP") {
      const RtmpOutcome out = RunRtmpCase(rtmp, o.seed, o.replayControl);
      std::fprintf(stderr, "published %d, hung %d\n", out.published, out.hung);
      ok = !out.hung && (!o.replayControl || out.published);
    } else if (o.replayKind == "TLS") {
      const TlsOutcome out = RunTlsCase(rtmp, o.seed, o.replayControl);
      std::fprintf(stderr, "published %d, silent %d, hung %d\n", out.published, out.silent,
                   out.hung);
      ok = !out.hung && !out.silent && (!o.replayControl || out.published);
    } else {
      const UpgradeOutcome out = RunUpgradeCase(upgrade, o.seed, o.replayControl);
      std::fprintf(stderr, "result %d, hung %d\n", out.result, out.hung);
      ok = !out.hung && (!o.replayControl || out.result);
    }
    rtmp.Stop();
    TVK_Uninitialize();
    return ok ? 0 : 1;
  }
  const uint64_t end = NowMs() + static_cast<uint64_t>(o.seconds) * 1000;
  long rtmpCases = 0, published = 0, upgradeCases = 0, results = 0, controlFailures = 0;
  long tlsCases = 0, tlsPublished = 0, tlsSilent = 0;
  std::string hang;
  std::unique_ptr<RtmpScriptServer> rtmp;
  std::unique_ptr<tvktest::UpgradeServer> upgrade;
  for (uint64_t i = 0; NowMs() < end && hang.empty(); ++i) {
    const uint64_t seed = o.seed * 1000003u + i;
    // Fresh servers now and then: they keep a record of every connection.
    if (i % 50 == 0) {
      if (rtmp) rtmp->Stop();
      rtmp.reset(new RtmpScriptServer);
      upgrade.reset(new tvktest::UpgradeServer);
      if (!rtmp->Start() || !upgrade->IsOpen())
        return Report("hostile servers, mutated bytes (ASan+UBSan)", 0, false, "servers did not start");
    }
    // RTMP, RTMP, upgrade, TLS in turn; one in ten of each kind is a control.
    const bool control = i % 40 < 4;
    // What every kind reports: a control that did not succeed, a hang.
    auto note = [&](const char* kind, bool succeeded, bool hung, const char* success) {
      if (control && !succeeded) {
        ++controlFailures;
        std::fprintf(stderr, "%s control case did not %s, seed %llu\n", kind, success,
                     static_cast<unsigned long long>(seed));
      }
      if (hung) hang = std::string(kind) + " destroy hung, seed " + std::to_string(seed);
    };
    if (i % 4 == 3) {
      NoteProgress(o.progressFile, "TLS", seed, control);
      const TlsOutcome out = RunTlsCase(*rtmp, seed, control);
      ++tlsCases;
      tlsPublished += out.published;
      note("TLS", out.published, out.hung, "publish");
      if (out.silent) {
        ++tlsSilent;
        std::fprintf(stderr, "TLS case left a dead session unnoticed, seed %llu\n",
                     static_cast<unsigned long long>(seed));
      }
    } else if (i % 4 != 2) {
      NoteProgress(o.progressFile, "RTMP", seed, control);
      const RtmpOutcome out = RunRtmpCase(*rtmp, seed, control);
      ++rtmpCases;
      published += out.published;
      note("RTMP", out.published, out.hung, "publish");
    } else {
      NoteProgress(o.progressFile, "upgrade", seed, control);
      const UpgradeOutcome out = RunUpgradeCase(*upgrade, seed, control);
      ++upgradeCases;
      results += out.result;
      note("upgrade", out.result, out.hung, "give its result");
    }
  }
  if (rtmp) rtmp->Stop();
  upgrade.reset();
  TVK_Uninitialize();
  NoteProgress(o.progressFile, "none (finished)", 0, false);
  char figures[600];
  std::snprintf(figures, sizeof figures,
                "seed %llu; RTMP %ld cases (%ld reached publishing), upgrade %ld cases (%ld gave a "
                "result), TLS %ld cases (%ld reached publishing; %ld sessions left dead "
                "unnoticed), one in ten of each unmutated as a control (%ld controls failed); no "
                "crash, no sanitizer report%s%s",
                static_cast<unsigned long long>(o.seed), rtmpCases, published, upgradeCases, results,
                tlsCases, tlsPublished, tlsSilent, controlFailures, hang.empty() ? "" : "; ",
                hang.c_str());
  return Report("hostile servers, mutated bytes (ASan+UBSan)", rtmpCases + upgradeCases + tlsCases,
                hang.empty() && controlFailures == 0 && tlsSilent == 0, figures);
}

}  // namespace tvksoak
