/*
 * Builds the offer text for a sendonly session carrying an H.264 video section, an Opus audio
 * section, or both, bundled together. Every input is checked first, and any bad one yields an
 * empty string rather than a partial offer. Lines appends each piece to the output string. The two
 * sections share the same transport block and differ in mid, payload type, codec lines and SSRC.
 */
#include "webrtc/SdpOffer.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

// The ICE character set: ASCII letters, digits, + and /.
bool IsIceChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool ValidIce(std::string_view s, size_t minLength) {
  // The caller passes the minimum: 4 characters for the ufrag and 22 for the pwd. Both may have at
  // most 256.
  if (s.size() < minLength || s.size() > 256) return false;
  for (char c : s) {
    if (!IsIceChar(c)) return false;
  }
  return true;
}

// "XX:XX:..." with exactly pairs hex pairs.
bool ValidFingerprint(std::string_view s, size_t pairs) {
  // 32 pairs take 95 characters: two hex digits per byte and a colon between bytes, none at the
  // end.
  if (s.size() != pairs * 3 - 1) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i % 3 == 2 ? s[i] != ':' : !IsHex(s[i])) return false;
  }
  return true;
}

bool ValidCname(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  for (char c : s) {
    // Control characters, space and DEL are refused, so the CNAME stays a single token on its
    // a=ssrc line.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  }
  return true;
}

bool ValidProfileLevelId(std::string_view s) {
  if (s.size() != 6) return false;
  for (char c : s) {
    if (!IsHex(c)) return false;
  }
  return true;
}

class Lines {
 public:
  // Holds a reference to the caller's string, which must outlive it. Numbers are written in
  // decimal.
  explicit Lines(std::string& out) : m_out(out) {}
  Lines& operator<<(std::string_view s) {
    m_out.append(s.data(), s.size());
    return *this;
  }
  Lines& operator<<(uint64_t n) {
    m_out += std::to_string(n);
    return *this;
  }
 private:
  std::string& m_out;
};

// What both media sections share: transport, ICE, DTLS, direction.
void TransportLines(Lines& l, const SdpOfferParams& p, const char* mid) {
  // Each section repeats the same ICE credentials and SHA-256 fingerprint. It offers actpass so
  // the answer picks the DTLS role, and asks for RTCP muxed on the RTP port, with reduced-size
  // RTCP.
  l << "c=IN IP4 0.0.0.0" << kCrLf;
  l << "a=rtcp:9 IN IP4 0.0.0.0" << kCrLf;
  l << "a=ice-ufrag:" << p.iceUfrag << kCrLf;
  l << "a=ice-pwd:" << p.icePwd << kCrLf;
  l << "a=fingerprint:sha-256 " << p.fingerprint << kCrLf;
  l << "a=setup:actpass" << kCrLf;
  l << "a=mid:" << std::string_view(mid) << kCrLf;
  l << "a=sendonly" << kCrLf;
  l << "a=rtcp-mux" << kCrLf;
  l << "a=rtcp-rsize" << kCrLf;
}

void SsrcLine(Lines& l, uint32_t ssrc, std::string_view cname) {
  l << "a=ssrc:" << uint64_t{ssrc} << " cname:" << cname << kCrLf;
}

}  // namespace

std::string BuildSdpOffer(const SdpOfferParams& p) {
  // Payload types must lie in 96 to 127 and must differ when both sections are present. The
  // fingerprint must have 32 pairs, matching the sha-256 written on each section.
  if (!ValidIce(p.iceUfrag, 4) || !ValidIce(p.icePwd, 22) || !ValidFingerprint(p.fingerprint, 32) ||
      !ValidCname(p.cname) || (!p.video && !p.audio) ||
      (p.video && (p.videoPayloadType < 96 || p.videoPayloadType > 127 ||
                   !ValidProfileLevelId(p.profileLevelId))) ||
      (p.audio && (p.audioPayloadType < 96 || p.audioPayloadType > 127)) ||
      (p.video && p.audio && p.videoPayloadType == p.audioPayloadType)) {
    return std::string();
  }
  // Mids follow section order: video is 0 when present, so audio is 1 beside video and 0 alone.
  const char* videoMid = "0";
  const char* audioMid = p.video ? "1" : "0";
  std::string out;
  out.reserve(1536);
  Lines l(out);
  l << "v=0" << kCrLf;
  l << "o=- " << p.sessionId << " 2 IN IP4 127.0.0.1" << kCrLf;
  l << "s=-" << kCrLf;
  l << "t=0 0" << kCrLf;
  // The BUNDLE group lists the mids of the sections below, in the order they are written.
  l << "a=group:BUNDLE";
  if (p.video) l << " " << std::string_view(videoMid);
  if (p.audio) l << " " << std::string_view(audioMid);
  l << kCrLf;
  if (p.video) {
    const uint64_t pt = p.videoPayloadType;
    l << "m=video 9 UDP/TLS/RTP/SAVPF " << pt << kCrLf;
    TransportLines(l, p, videoMid);
    l << "a=rtpmap:" << pt << " H264/90000" << kCrLf;
    l << "a=rtcp-fb:" << pt << " nack" << kCrLf;
    l << "a=rtcp-fb:" << pt << " nack pli" << kCrLf;
    l << "a=rtcp-fb:" << pt << " ccm fir" << kCrLf;
    l << "a=fmtp:" << pt << " level-asymmetry-allowed=1;packetization-mode=1;profile-level-id="
      << p.profileLevelId << kCrLf;
    // Both sections share one CNAME, each with its own SSRC.
    SsrcLine(l, p.videoSsrc, p.cname);
  }
  if (p.audio) {
    const uint64_t pt = p.audioPayloadType;
    l << "m=audio 9 UDP/TLS/RTP/SAVPF " << pt << kCrLf;
    TransportLines(l, p, audioMid);
    l << "a=rtpmap:" << pt << " opus/48000/2" << kCrLf;
    l << "a=fmtp:" << pt << " minptime=10;useinbandfec=1" << kCrLf;
    SsrcLine(l, p.audioSsrc, p.cname);
  }
  return out;
}
