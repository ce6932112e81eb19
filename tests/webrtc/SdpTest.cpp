// The offer as an answerer reads it, and answers as WHIP servers write them:
// ICE-lite with candidates of every kind, a rejected section, broken texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webrtc/SdpAnswer.h"
#include "webrtc/SdpOffer.h"

namespace {

// Thirty-two colon-separated hex pairs, so the offer carries a 32-byte digest; the first pair 0A
// and the last F9 are the bytes checked after reading it back.
const char kFingerprint[] =
    "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:"
    "E8:F9";

// A valid base set of offer parameters; each refusal case below changes one field of a fresh copy,
// so a failure points at that field alone.
SdpOfferParams Params() {
  SdpOfferParams p;
  p.iceUfrag = "Ufr4";
  p.icePwd = "abcdefghijklmnopqrstu+/v";
  p.fingerprint = kFingerprint;
  p.cname = "tavik-1234";
  p.sessionId = 1234567890123ull;
  // This is written in decimal in the ssrc attribute, as the 3735928559 searched for below.
  p.videoSsrc = 0xDEADBEEF;
  p.audioSsrc = 42;
  return p;
}

TEST(SdpOffer, ReadsBackAsOneBundledSendOnlySession) {
  // The offer is read back with the answer parser, so the same reader checks what the writer
  // produced, field by field.
  const std::string offer = BuildSdpOffer(Params());
  ASSERT_FALSE(offer.empty());
  // No header-extension lines are written at all.
  EXPECT_EQ(offer.find("extmap"), std::string::npos);
  EXPECT_NE(offer.find("a=ssrc:3735928559 cname:tavik-1234\r\n"), std::string::npos);
  EXPECT_NE(offer.find("a=ssrc:42 cname:tavik-1234\r\n"), std::string::npos);
  SdpAnswer read;
  std::string error;
  ASSERT_TRUE(ReadSdpAnswer(offer.data(), offer.size(), read, error)) << error;
  EXPECT_EQ(read.iceUfrag, "Ufr4");
  EXPECT_EQ(read.icePwd, "abcdefghijklmnopqrstu+/v");
  EXPECT_EQ(read.fingerprintAlgorithm, "sha-256");
  ASSERT_EQ(read.fingerprint.size(), 32u);
  EXPECT_EQ(read.fingerprint[0], 0x0A);
  EXPECT_EQ(read.fingerprint[31], 0xF9);
  // Actpass: the offer leaves the DTLS role to the answerer.
  EXPECT_EQ(read.setup, SdpSetup::kActpass);
  EXPECT_TRUE(read.rtcpMux);
  // Both sections, mids "0" and "1", share one bundle.
  EXPECT_EQ(read.bundleMids, (std::vector<std::string>{"0", "1"}));
  ASSERT_EQ(read.media.size(), 2u);
  const SdpMedia& video = read.media[0];
  EXPECT_EQ(video.kind, "video");
  EXPECT_EQ(video.protocol, "UDP/TLS/RTP/SAVPF");
  EXPECT_EQ(video.mid, "0");
  EXPECT_EQ(video.direction, "sendonly");
  ASSERT_EQ(video.codecs.size(), 1u);
  const SdpCodec& h264 = video.codecs[0];
  EXPECT_EQ(h264.payloadType, 96);
  EXPECT_EQ(h264.encoding, "H264");
  EXPECT_EQ(h264.clockRate, 90000u);
  // The offer asks for NACK, PLI and FIR on H264; the answer test below shows FIR is only set when
  // its rtcp-fb line is present.
  EXPECT_TRUE(h264.nack && h264.nackPli && h264.ccmFir);
  EXPECT_NE(h264.fmtp.find("packetization-mode=1"), std::string::npos);
  EXPECT_NE(h264.fmtp.find("profile-level-id=42e01f"), std::string::npos);
  const SdpMedia& audio = read.media[1];
  EXPECT_EQ(audio.kind, "audio");
  EXPECT_EQ(audio.mid, "1");
  // FindSdpCodec looks a payload type up within one section and gives nullptr when it is absent,
  // so it is asserted before being dereferenced.
  ASSERT_NE(FindSdpCodec(audio, 111), nullptr);
  EXPECT_EQ(FindSdpCodec(audio, 111)->encoding, "opus");
  EXPECT_EQ(FindSdpCodec(audio, 111)->clockRate, 48000u);
  // The channel count comes from the third field of "opus/48000/2".
  EXPECT_EQ(FindSdpCodec(audio, 111)->channels, 2);
}

// BuildSdpOffer signals refusal by returning an empty string, not an error text, so each case only
// states whether text came out. The limits seen here: a 3-character ufrag is refused while 4
// passes, a 21-character password is refused while 24 passes, and a payload type of 34 or one
// shared by both media is refused.
TEST(SdpOffer, RefusesParametersThatWouldBreakIt) {
  struct Case {
    const char* name;
    // A captureless lambda converts to this plain function pointer, which keeps the table a simple
    // aggregate.
    void (*change)(SdpOfferParams&);
    bool valid;
  } cases[] = {
      {"video only", [](SdpOfferParams& p) { p.audio = false; }, true},
      {"audio only", [](SdpOfferParams& p) { p.video = false; }, true},
      {"neither", [](SdpOfferParams& p) { p.video = p.audio = false; }, false},
      {"short ufrag", [](SdpOfferParams& p) { p.iceUfrag = "abc"; }, false},
      {"CRLF in ufrag", [](SdpOfferParams& p) { p.iceUfrag = "ab\r\nm=x"; }, false},
      {"short password", [](SdpOfferParams& p) { p.icePwd = "abcdefghijklmnopqrstu"; }, false},
      {"sha-1 sized fingerprint", [](SdpOfferParams& p) { p.fingerprint = "AB:CD"; }, false},
      {"space in cname", [](SdpOfferParams& p) { p.cname = "a b"; }, false},
      {"static payload type", [](SdpOfferParams& p) { p.videoPayloadType = 34; }, false},
      {"same payload types", [](SdpOfferParams& p) { p.audioPayloadType = 96; }, false},
      {"profile not hex", [](SdpOfferParams& p) { p.profileLevelId = "42e01g"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for every case, so changes never pile up from one case to the next.
    SdpOfferParams p = Params();
    c.change(p);
    const std::string offer = BuildSdpOffer(p);
    EXPECT_EQ(!offer.empty(), c.valid);
    if (c.valid) {
      SdpAnswer read;
      std::string error;
      ASSERT_TRUE(ReadSdpAnswer(offer.data(), offer.size(), read, error)) << error;
      // Only single-media offers are valid here, and the remaining section is always mid "0" and
      // alone in the bundle, whether it is video or audio.
      EXPECT_EQ(read.media.size(), 1u);
      EXPECT_EQ(read.bundleMids, std::vector<std::string>{"0"});
    }
  }
}

// An ICE-lite answer. Of its eight candidates only the first three are kept. The others are a TCP
// one, a component-2 one, one with a .local host name, one with port 0 and one with a link-local
// address carrying a zone. Payload type 104 has an rtpmap but is not on the m-line. The audio
// section has port 0.
const char kAnswer[] =
    "v=0\r\n"
    "o=- 1 1 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=ice-lite\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102 103\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:srv1\r\n"
    "a=ice-pwd:serverpasswordserverpassword\r\n"
    "a=fingerprint:SHA-256 " "0a:1b:2c:3d:4e:5f:60:71:82:93:a4:b5:c6:d7:e8:f9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9\r\n"
    "a=setup:passive\r\n"
    "a=mid:0\r\n"
    "a=recvonly\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:102 H264/90000\r\n"
    "a=rtpmap:103 rtx/90000\r\n"
    "a=rtpmap:104 VP8/90000\r\n"
    "a=fmtp:102 packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=rtcp-fb:102 nack\r\n"
    "a=rtcp-fb:102 nack pli\r\n"
    "a=rtcp-fb:* transport-cc\r\n"
    "a=candidate:1 1 UDP 2130706431 127.0.0.1 40000 typ host\r\n"
    "a=candidate:2 1 udp 2130706175 ::1 40001 typ host generation 0\r\n"
    "a=candidate:3 1 UDP 1694498815 203.0.113.9 40002 typ srflx raddr 127.0.0.1 rport 40000\r\n"
    "a=candidate:4 1 TCP 1518280447 127.0.0.1 443 typ host tcptype passive\r\n"
    "a=candidate:5 2 UDP 2130706430 127.0.0.1 40003 typ host\r\n"
    "a=candidate:6 1 UDP 2130706431 4f6d3c1a-1234.local 40004 typ host\r\n"
    "a=candidate:7 1 UDP 2130706431 127.0.0.1 0 typ host\r\n"
    "a=candidate:8 1 UDP 2130706431 fe80::1%eth0 40005 typ host\r\n"
    "a=end-of-candidates\r\n"
    "m=audio 0 UDP/TLS/RTP/SAVPF 111\r\n"
    "a=mid:1\r\n"
    "a=rtpmap:111 opus/48000/2\r\n";

TEST(SdpAnswer, ReadsAnIceLiteAnswer) {
  SdpAnswer a;
  std::string error;
  // sizeof counts the terminating NUL, so one byte is taken off.
  ASSERT_TRUE(ReadSdpAnswer(kAnswer, sizeof(kAnswer) - 1, a, error)) << error;
  EXPECT_TRUE(a.iceLite);
  EXPECT_EQ(a.iceUfrag, "srv1");
  EXPECT_EQ(a.icePwd, "serverpasswordserverpassword");
  // The answer writes "SHA-256" and mixes upper- and lower-case hex in the digest; the algorithm
  // comes back lower-cased and every byte still parses.
  EXPECT_EQ(a.fingerprintAlgorithm, "sha-256");
  ASSERT_EQ(a.fingerprint.size(), 32u);
  EXPECT_EQ(a.fingerprint[0], 0x0A);
  EXPECT_EQ(a.setup, SdpSetup::kPassive);
  EXPECT_TRUE(a.rtcpMux);
  // Three candidates remain: UDP, component 1, numeric address and non-zero port. Candidate 2's
  // lower-case "udp" is accepted as well.
  ASSERT_EQ(a.candidates.size(), 3u);
  struct Expected {
    const char* address;
    int family;
    uint16_t port;
    SdpCandidate::Type type;
    uint32_t priority;
  } expected[] = {
      {"127.0.0.1", 4, 40000, SdpCandidate::Type::kHost, 2130706431u},
      {"::1", 6, 40001, SdpCandidate::Type::kHost, 2130706175u},
      {"203.0.113.9", 4, 40002, SdpCandidate::Type::kServerReflexive, 1694498815u},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.candidates[i].address, expected[i].address);
    EXPECT_EQ(a.candidates[i].family, expected[i].family);
    EXPECT_EQ(a.candidates[i].port, expected[i].port);
    EXPECT_EQ(a.candidates[i].type, expected[i].type);
    EXPECT_EQ(a.candidates[i].priority, expected[i].priority);
  }
  ASSERT_EQ(a.media.size(), 2u);
  const SdpMedia& video = a.media[0];
  EXPECT_FALSE(video.rejected);
  EXPECT_EQ(video.direction, "recvonly");
  // Only payload types 102 and 103 from the m-line become codecs; the rtpmap for 104 is dropped.
  ASSERT_EQ(video.codecs.size(), 2u);  // 104 is not on the m-line
  const SdpCodec* h264 = FindSdpCodec(video, 102);
  ASSERT_NE(h264, nullptr);
  EXPECT_EQ(h264->encoding, "H264");
  // transport-cc comes from the "*" wildcard rtcp-fb line, which applies to every codec in the
  // section, 103 included.
  EXPECT_TRUE(h264->nack && h264->nackPli && h264->transportCc);
  EXPECT_FALSE(h264->ccmFir);
  EXPECT_EQ(h264->fmtp, "packetization-mode=1;profile-level-id=42e01f");
  EXPECT_TRUE(FindSdpCodec(video, 103)->transportCc);
  EXPECT_EQ(FindSdpCodec(video, 104), nullptr);
  // Port 0 marks the audio section rejected, yet its kind is still reported.
  EXPECT_TRUE(a.media[1].rejected);
  EXPECT_EQ(a.media[1].kind, "audio");
  // The same answer with bare LF line ends reads the same.
  std::string lf(kAnswer);
  // Each find starts again from the beginning, so every '\r' is removed and only bare LF line ends
  // remain.
  for (size_t at = lf.find('\r'); at != std::string::npos; at = lf.find('\r')) lf.erase(at, 1);
  SdpAnswer b;
  ASSERT_TRUE(ReadSdpAnswer(lf.data(), lf.size(), b, error)) << error;
  EXPECT_EQ(b.candidates.size(), 3u);
  EXPECT_EQ(b.media[0].codecs.size(), 2u);
}

// Each broken answer is matched to its exact error text, so a changed message wording fails here
// too.
TEST(SdpAnswer, RefusesBrokenAnswers) {
  const std::string good(kAnswer);
  auto without = [&](const std::string& line) {
    std::string s = good;
    // The helpers edit only the first match and assume it exists; "E8:F9\r\n" first occurs at the
    // end of the fingerprint line, because the digest's first half is written in lower case.
    s.erase(s.find(line), line.size());
    return s;
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"empty", "", "empty answer"},
      {"HTML", "<html>", "not an SDP line"},
      {"no version first", "s=-\r\nv=0\r\n", "does not start with v=0"},
      {"no media", "v=0\r\na=ice-ufrag:abcd\r\n", "no media section"},
      {"no ufrag", without("a=ice-ufrag:srv1\r\n"), "no ICE credentials"},
      {"no password", without("a=ice-pwd:serverpasswordserverpassword\r\n"), "no ICE credentials"},
      {"unknown hash", replaced("SHA-256", "md5"), "no usable DTLS fingerprint"},
      {"digest too short", replaced("E8:F9\r\n", "E8\r\n"), "no usable DTLS fingerprint"},
      {"digest not hex", replaced("E8:F9\r\n", "E8:FG\r\n"), "no usable DTLS fingerprint"},
      {"port out of range", replaced("m=video 9 ", "m=video 70000 "), "malformed m= line"},
      {"too long", std::string(kSdpMaxLength + 1, 'a'), "answer longer than 64 KiB"},
      {"too many sections", "v=0\r\n" + [] {
         // Seventeen m= lines in one answer, one more than the reader accepts.
         std::string s;
         for (int i = 0; i < 17; ++i) s += "m=video 9 RTP/AVP 96\r\n";
         return s;
       }(), "too many media sections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SdpAnswer a;
    std::string error;
    // A failed read has to leave its reason in the error string.
    EXPECT_FALSE(ReadSdpAnswer(c.text.data(), c.text.size(), a, error));
    EXPECT_EQ(error, c.error);
  }
}

// Hostile counts are cut at their limits rather than read without end.
TEST(SdpAnswer, BoundsCandidatesAndCodecs) {
  // kAnswer with 300 extra payload types on the video m-line and 200 extra candidate lines
  // appended at its end.
  std::string s(kAnswer);
  std::string many;
  for (int i = 0; i < 200; ++i) {
    // i % 250 keeps the last octet valid; each line is a well-formed UDP host candidate, so only
    // the count limit can drop it.
    many += "a=candidate:x 1 udp 1 10.0.0." + std::to_string(i % 250) + " 5000 typ host\r\n";
  }
  std::string formats;
  for (int i = 0; i < 300; ++i) formats += " " + std::to_string(i % 128);
  // 9 is the length of "102 103\r\n"; the extra formats, values 0 to 127 repeating, go just before
  // its line end.
  s.replace(s.find("102 103\r\n"), 9, "102 103" + formats + "\r\n");
  s += many;
  SdpAnswer a;
  std::string error;
  ASSERT_TRUE(ReadSdpAnswer(s.data(), s.size(), a, error)) << error;
  // The read still succeeds; candidates and codecs are cut at their limits instead of failing the
  // answer.
  EXPECT_EQ(a.candidates.size(), kSdpMaxCandidates);
  EXPECT_EQ(a.media[0].codecs.size(), kSdpMaxCodecsPerMedia);
}

}  // namespace
