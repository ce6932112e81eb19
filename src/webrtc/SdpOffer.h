// The SDP offer a WHIP publisher posts: one BUNDLE group of a send-only H.264
// video and Opus audio section over one ICE/DTLS transport with rtcp-mux,
// the DTLS role left to the answerer (actpass), NACK/PLI/FIR feedback, and no
// header extensions.
#ifndef TVK_WEBRTC_SDPOFFER_H
#define TVK_WEBRTC_SDPOFFER_H

#include <cstdint>
#include <string>
#include <string_view>

struct SdpOfferParams {
  std::string_view iceUfrag;     // 4-256 ice-chars (letters, digits, '+', '/')
  std::string_view icePwd;       // 22-256 ice-chars
  std::string_view fingerprint;  // SHA-256 of our DTLS certificate, "AB:CD:..." (32 pairs)
  std::string_view cname;        // RTCP CNAME, 1-255 printable characters without spaces
  uint64_t sessionId = 0;        // o= line; random per session
  bool video = true;
  uint32_t videoSsrc = 0;
  uint8_t videoPayloadType = 96;          // dynamic: 96-127
  std::string_view profileLevelId = "42e01f";  // six hex digits
  bool audio = true;
  uint32_t audioSsrc = 0;
  uint8_t audioPayloadType = 111;
};

// The offer text (CRLF line ends), or an empty string when a parameter is out
// of range or would break the text (a CR or LF in a value, for instance).
std::string BuildSdpOffer(const SdpOfferParams& params);

#endif  // TVK_WEBRTC_SDPOFFER_H
