// Reading the WHIP server's SDP answer: ICE credentials and lite mode, UDP
// candidates, the DTLS fingerprint and role, and per media section the payload
// types and feedback accepted, or its rejection (port 0). Outside text, read
// with every length and count bounded.
#ifndef TVK_WEBRTC_SDPANSWER_H
#define TVK_WEBRTC_SDPANSWER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class SdpSetup { kNone, kActive, kPassive, kActpass, kHoldconn };

struct SdpCandidate {
  enum class Type { kHost, kServerReflexive, kPeerReflexive, kRelay };
  std::string foundation;
  uint32_t priority = 0;
  int family = 0;       // 4 or 6
  std::string address;  // numeric, as written
  uint16_t port = 0;
  Type type = Type::kHost;
};

struct SdpCodec {
  uint8_t payloadType = 0;
  std::string encoding;  // as in rtpmap ("H264", "opus"); empty without one
  uint32_t clockRate = 0;
  int channels = 0;      // audio; 0 when not given
  std::string fmtp;      // the parameters after "a=fmtp:PT "
  bool nack = false;
  bool nackPli = false;
  bool ccmFir = false;
  bool transportCc = false;
  bool remb = false;
};

struct SdpMedia {
  std::string kind;     // "video", "audio", ...
  uint16_t port = 0;
  bool rejected = false;  // port 0: the answerer refused this section
  std::string protocol;
  std::string mid;
  std::string direction;  // recvonly, sendrecv, ...; empty when not given
  std::vector<SdpCodec> codecs;  // in the m-line's order
};

struct SdpAnswer {
  std::string iceUfrag;
  std::string icePwd;
  bool iceLite = false;
  std::string fingerprintAlgorithm;  // lower case, "sha-256"
  std::vector<uint8_t> fingerprint;  // the digest's bytes
  SdpSetup setup = SdpSetup::kNone;
  bool rtcpMux = false;
  std::vector<std::string> bundleMids;
  std::vector<SdpCandidate> candidates;  // UDP, component 1, numeric addresses only
  std::vector<SdpMedia> media;
};

constexpr size_t kSdpMaxLength = 64 * 1024;
constexpr size_t kSdpMaxMedia = 16;
constexpr size_t kSdpMaxCandidates = 64;
constexpr size_t kSdpMaxCodecsPerMedia = 64;

// Reads an answer. False, with the reason in error, when the text is too
// long, not SDP, or lacks what a session needs (ICE credentials, a known
// fingerprint, a media section). Candidates beyond the limit, over TCP, for
// RTCP's own component or with host names are skipped.
bool ReadSdpAnswer(const char* text, size_t length, SdpAnswer& answer, std::string& error);

// The codec of a media section by payload type, or null.
const SdpCodec* FindSdpCodec(const SdpMedia& media, uint8_t payloadType);

#endif  // TVK_WEBRTC_SDPANSWER_H
