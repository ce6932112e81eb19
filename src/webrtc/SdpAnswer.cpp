/*
 * Parses SDP answer text line by line into an SdpAnswer, keeping every string and count within
 * fixed bounds. An m= line opens a new SdpMedia whose codec list comes from its format tokens.
 * Every a= line goes to the transport reader, and also to the latest media section once one
 * exists. So ICE, fingerprint and candidate attributes count at either level, while codec
 * attributes attach only to the section above them. The ICE credentials, fingerprint and BUNDLE
 * group keep their first usable value; setup takes the last. What a session needs is checked only
 * after the whole text is read.
 */
#include "webrtc/SdpAnswer.h"

#include <string_view>

namespace {

using Text = std::string_view;

bool StartsWith(Text s, Text prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Only ASCII capitals change; every other byte passes through as it is.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(Text a, Text b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The next space-separated token of s (consumed), or empty.
Text NextToken(Text& s) {
  // Only spaces separate tokens; a tab stays inside a token.
  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  size_t end = start;
  while (end < s.size() && s[end] != ' ') ++end;
  const Text token = s.substr(start, end - start);
  // The remainder keeps the space that ended the token, and the next call skips it. Once s is used
  // up, every call returns an empty token, which is what stops the loops below.
  s.remove_prefix(end);
  return token;
}

// A decimal number no larger than max.
bool ParseNumber(Text s, uint64_t max, uint64_t* value) {
  // Empty input is not a number. More than 20 digits cannot fit a uint64_t, so such input is
  // turned away before the loop.
  if (s.empty() || s.size() > 20) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // The test comes before multiplying, so it cannot overflow: n*10+d fits under max exactly when
    // n <= (max-d)/10. With max 255, n=25 and d=6 fail since 249/10 is 24, while d=5 gives 25 and
    // passes.
    if (n > (max - static_cast<uint64_t>(c - '0')) / 10) return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = n;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool ParseIpv4(Text s) {
  int parts = 0;
  while (true) {
    const size_t dot = s.find('.');
    uint64_t n = 0;
    // Each part is 1 to 3 digits worth at most 255, so 010 passes and 256 does not. substr(0,
    // npos) takes the rest for the last part.
    if (!ParseNumber(s.substr(0, dot), 255, &n) || s.substr(0, dot).size() > 3) return false;
    ++parts;
    if (dot == Text::npos) break;
    s.remove_prefix(dot + 1);
  }
  // Exactly four parts: 1.2.3 and 1.2.3.4.5 both fail, and an empty part, as in 1..2.3, fails in
  // ParseNumber.
  return parts == 4;
}

// Hex groups and colons, at most one "::", an IPv4 tail allowed; no zone.
bool ParseIpv6(Text s) {
  if (s.size() < 2 || s.size() > 45) return false;
  int groups = 0;
  bool compressed = false;
  size_t i = 0;
  // A leading "::" is taken here because the loop would otherwise meet an empty first group.
  if (StartsWith(s, "::")) {
    compressed = true;
    i = 2;
  }
  while (i < s.size()) {
    size_t end = i;
    while (end < s.size() && s[end] != ':') ++end;
    const Text group = s.substr(i, end - i);
    if (group.find('.') != Text::npos) {
      if (end != s.size() || !ParseIpv4(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    for (char c : group) {
      if (HexValue(c) < 0) return false;
    }
    ++groups;
    if (end == s.size()) break;
    // Two colons in a row mark the compressed run, and a second such run is rejected. A trailing
    // "::", as in 1::, ends the loop with compressed set.
    if (end + 1 < s.size() && s[end + 1] == ':') {
      if (compressed) return false;
      compressed = true;
      i = end + 2;
    } else {
      i = end + 1;
      if (i == s.size()) return false;  // a trailing single colon
    }
  }
  // With "::" at least one group is left out, so at most seven may be written; without it, exactly
  // eight.
  return compressed ? groups <= 7 : groups == 8;
}

// "XX:XX:..." into bytes.
bool ParseFingerprint(Text s, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // n bytes take 3n-1 characters, so the size must be 2 modulo 3, up to 64 bytes (191 characters).
  // A 32-byte digest is 95 characters.
  if (s.size() % 3 != 2 || s.size() > 3 * 64) return false;
  for (size_t i = 0; i < s.size(); i += 3) {
    const int hi = HexValue(s[i]);
    const int lo = HexValue(s[i + 1]);
    // Each pair except the last must be followed by a colon.
    if (hi < 0 || lo < 0 || (i + 2 < s.size() && s[i + 2] != ':')) return false;
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

// The name arrives already lower-cased. An unknown algorithm gives 0, which makes the fingerprint
// unusable.
size_t DigestSize(Text algorithm) {
  if (algorithm == "sha-1") return 20;
  if (algorithm == "sha-256") return 32;
  if (algorithm == "sha-384") return 48;
  if (algorithm == "sha-512") return 64;
  return 0;
}

// candidate:<foundation> <component> <transport> <priority> <address> <port> typ <type> ...
void ReadCandidate(Text value, SdpAnswer& answer) {
  // Once the limit is reached, further candidates are dropped without failing the answer.
  if (answer.candidates.size() >= kSdpMaxCandidates) return;
  SdpCandidate c;
  const Text foundation = NextToken(value);
  const Text component = NextToken(value);
  const Text transport = NextToken(value);
  const Text priority = NextToken(value);
  const Text address = NextToken(value);
  const Text port = NextToken(value);
  const Text typ = NextToken(value);
  const Text type = NextToken(value);
  uint64_t n = 0;
  // A missing field comes back as an empty token and fails here or in the parses below. The
  // transport name is matched in any case, the other keywords exactly. Fields after the type, such
  // as raddr, are not read.
  if (foundation.empty() || foundation.size() > 32 || component != "1" ||
      !EqualsNoCase(transport, "udp") || typ != "typ") {
    return;
  }
  if (!ParseNumber(priority, UINT32_MAX, &n)) return;
  c.priority = static_cast<uint32_t>(n);
  // Port 0 is refused as well as anything over 65535.
  if (!ParseNumber(port, 65535, &n) || n == 0) return;
  c.port = static_cast<uint16_t>(n);
  if (ParseIpv4(address)) {
    c.family = 4;
  } else if (ParseIpv6(address)) {
    c.family = 6;
  } else {
    return;  // a host name (mDNS) or garbage: nothing to send checks to
  }
  // An unknown candidate type drops the whole candidate.
  if (type == "host") {
    c.type = SdpCandidate::Type::kHost;
  } else if (type == "srflx") {
    c.type = SdpCandidate::Type::kServerReflexive;
  } else if (type == "prflx") {
    c.type = SdpCandidate::Type::kPeerReflexive;
  } else if (type == "relay") {
    c.type = SdpCandidate::Type::kRelay;
  } else {
    return;
  }
  c.foundation = std::string(foundation);
  c.address = std::string(address);
  answer.candidates.push_back(std::move(c));
}

// Attributes count only for payload types listed on the m-line, so rtpmap and fmtp never add a
// codec. If the m-line lists a type twice, the first entry gets them.
SdpCodec* CodecFor(SdpMedia& media, Text payloadType) {
  uint64_t pt = 0;
  if (!ParseNumber(payloadType, 127, &pt)) return nullptr;
  for (SdpCodec& c : media.codecs) {
    if (c.payloadType == pt) return &c;
  }
  return nullptr;  // attributes for a payload type the m-line does not list
}

// a=rtpmap:<pt> <encoding>/<clock>[/<channels>]
void ReadRtpmap(Text value, SdpMedia& media) {
  SdpCodec* codec = CodecFor(media, NextToken(value));
  const Text map = NextToken(value);
  if (!codec) return;
  const size_t slash = map.find('/');
  // The encoding name is 1 to 32 characters before the first slash. For example, opus/48000/2
  // gives clock 48000 and 2 channels, and H264/90000 leaves channels at 0. Nothing is written
  // until every part has parsed.
  if (slash == 0 || slash == Text::npos || slash > 32) return;
  Text rest = map.substr(slash + 1);
  const size_t slash2 = rest.find('/');
  uint64_t clock = 0, channels = 0;
  if (!ParseNumber(rest.substr(0, slash2), UINT32_MAX, &clock)) return;
  if (slash2 != Text::npos && !ParseNumber(rest.substr(slash2 + 1), 255, &channels)) return;
  codec->encoding = std::string(map.substr(0, slash));
  codec->clockRate = static_cast<uint32_t>(clock);
  codec->channels = static_cast<int>(channels);
}

void ReadFmtp(Text value, SdpMedia& media) {
  SdpCodec* codec = CodecFor(media, NextToken(value));
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  // Everything after the payload type is kept as one string. A value over 1024 characters is
  // dropped, not cut.
  if (codec && value.size() <= 1024) codec->fmtp = std::string(value);
}

// Each matching type and parameter sets one flag, and no flag is ever cleared, so repeated and
// wildcard lines add up. nack with any other parameter sets nothing, and transport-cc and
// goog-remb ignore the parameter.
void SetFeedback(SdpCodec& codec, Text type, Text parameter) {
  if (type == "nack" && parameter.empty()) codec.nack = true;
  if (type == "nack" && parameter == "pli") codec.nackPli = true;
  if (type == "ccm" && parameter == "fir") codec.ccmFir = true;
  if (type == "transport-cc") codec.transportCc = true;
  if (type == "goog-remb") codec.remb = true;
}

// a=rtcp-fb:<pt or *> <type> [<parameter>]
void ReadRtcpFeedback(Text value, SdpMedia& media) {
  const Text pt = NextToken(value);
  const Text type = NextToken(value);
  const Text parameter = NextToken(value);
  // A * reaches only the codecs already listed on this section's m-line.
  if (pt == "*") {
    for (SdpCodec& c : media.codecs) SetFeedback(c, type, parameter);
  } else if (SdpCodec* codec = CodecFor(media, pt)) {
    SetFeedback(*codec, type, parameter);
  }
}

// m=<kind> <port> <protocol> <format>...
bool ReadMediaLine(Text value, SdpMedia& media, std::string& error) {
  // For example, m=video 9 UDP/TLS/RTP/SAVPF 96 97 gives port 9 and the codecs 96 and 97, in that
  // order.
  const Text kind = NextToken(value);
  const Text port = NextToken(value);
  const Text protocol = NextToken(value);
  uint64_t n = 0;
  // "port/count" is legal SDP; only the port counts here.
  if (kind.empty() || kind.size() > 32 || !ParseNumber(port.substr(0, port.find('/')), 65535, &n) ||
      protocol.empty() || protocol.size() > 64) {
    error = "malformed m= line";
    return false;
  }
  media.kind = std::string(kind);
  media.port = static_cast<uint16_t>(n);
  media.rejected = n == 0;
  media.protocol = std::string(protocol);
  for (Text format = NextToken(value); !format.empty(); format = NextToken(value)) {
    uint64_t pt = 0;
    if (!ParseNumber(format, 127, &pt)) continue;  // not RTP (e.g. webrtc-datachannel)
    // Formats beyond the limit end the list; the section is still accepted.
    if (media.codecs.size() >= kSdpMaxCodecsPerMedia) break;
    SdpCodec codec;
    codec.payloadType = static_cast<uint8_t>(pt);
    media.codecs.push_back(codec);
  }
  return true;
}

// Attributes that may stand at session or media level.
void ReadTransportAttribute(Text name, Text value, SdpAnswer& answer) {
  // A ufrag or pwd longer than 256 characters is ignored, so a later line at either level can
  // still fill it.
  if (name == "ice-ufrag" && answer.iceUfrag.empty() && value.size() <= 256) {
    answer.iceUfrag = std::string(value);
  } else if (name == "ice-pwd" && answer.icePwd.empty() && value.size() <= 256) {
    answer.icePwd = std::string(value);
  } else if (name == "ice-lite") {
    answer.iceLite = true;
  } else if (name == "fingerprint" && answer.fingerprint.empty()) {
    // The algorithm is lower-cased, so SHA-256 is accepted. The digest is kept only if its byte
    // count matches the algorithm's, e.g. 32 for sha-256; otherwise a later fingerprint line may
    // still be taken.
    Text rest = value;
    std::string algorithm(NextToken(rest));
    for (char& c : algorithm) c = Lower(c);
    std::vector<uint8_t> bytes;
    const size_t expected = DigestSize(algorithm);
    if (expected != 0 && ParseFingerprint(NextToken(rest), bytes) && bytes.size() == expected) {
      answer.fingerprintAlgorithm = std::move(algorithm);
      answer.fingerprint = std::move(bytes);
    }
  } else if (name == "setup") {
    // An unknown value keeps the earlier setting, and a later setup line overrides an earlier one.
    if (value == "active") answer.setup = SdpSetup::kActive;
    if (value == "passive") answer.setup = SdpSetup::kPassive;
    if (value == "actpass") answer.setup = SdpSetup::kActpass;
    if (value == "holdconn") answer.setup = SdpSetup::kHoldconn;
  } else if (name == "rtcp-mux") {
    answer.rtcpMux = true;
  } else if (name == "candidate") {
    ReadCandidate(value, answer);
  } else if (name == "group" && StartsWith(value, "BUNDLE") && answer.bundleMids.empty()) {
    // Drops the word BUNDLE. Each following token is a mid, cut to 64 characters, and at most
    // kSdpMaxMedia are kept.
    value.remove_prefix(6);
    for (Text mid = NextToken(value); !mid.empty() && answer.bundleMids.size() < kSdpMaxMedia;
         mid = NextToken(value)) {
      answer.bundleMids.emplace_back(mid.substr(0, 64));
    }
  }
}

void ReadMediaAttribute(Text name, Text value, SdpMedia& media) {
  // The mid is cut to 64 characters, and the last direction attribute in a section wins.
  if (name == "mid") {
    media.mid = std::string(value.substr(0, 64));
  } else if (name == "rtpmap") {
    ReadRtpmap(value, media);
  } else if (name == "fmtp") {
    ReadFmtp(value, media);
  } else if (name == "rtcp-fb") {
    ReadRtcpFeedback(value, media);
  } else if (name == "sendrecv" || name == "sendonly" || name == "recvonly" || name == "inactive") {
    media.direction = std::string(name);
  }
}

}  // namespace

bool ReadSdpAnswer(const char* text, size_t length, SdpAnswer& answer, std::string& error) {
  // The answer is reset first; after a failure it may still hold what was read before the error.
  answer = SdpAnswer();
  error.clear();
  if (length > kSdpMaxLength) {
    error = "answer longer than 64 KiB";
    return false;
  }
  Text rest(text, length);
  bool first = true;
  while (!rest.empty()) {
    // A line ends at \n with an optional \r before it, and the last line need not end with a
    // newline.
    const size_t newline = rest.find('\n');
    Text line = rest.substr(0, newline);
    rest.remove_prefix(newline == Text::npos ? rest.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;  // tolerated, as many servers end with a blank line
    // Each non-blank line needs a type character followed by =.
    if (line.size() < 2 || line[1] != '=') {
      error = "not an SDP line";
      return false;
    }
    if (first && line != "v=0") {
      error = "does not start with v=0";
      return false;
    }
    first = false;
    const char type = line[0];
    const Text value = line.substr(2);
    if (type == 'm') {
      // Too many media sections fail the whole answer, unlike surplus candidates or codecs, which
      // are only skipped.
      if (answer.media.size() >= kSdpMaxMedia) {
        error = "too many media sections";
        return false;
      }
      SdpMedia media;
      if (!ReadMediaLine(value, media, error)) return false;
      answer.media.push_back(std::move(media));
      continue;
    }
    // Other line types, such as o=, s=, c= and t=, are not read.
    if (type != 'a') continue;
    const size_t colon = value.find(':');
    const Text name = value.substr(0, colon);
    // An attribute without a colon, such as a=rtcp-mux, gets an empty value.
    const Text attributeValue = colon == Text::npos ? Text() : value.substr(colon + 1);
    ReadTransportAttribute(name, attributeValue, answer);
    // Attributes before the first m= line reach only the transport reader.
    if (!answer.media.empty()) ReadMediaAttribute(name, attributeValue, answer.media.back());
  }
  // The checks run in this order, so error names the first missing piece. If first is still true,
  // no non-blank line was seen.
  if (first) {
    error = "empty answer";
  } else if (answer.media.empty()) {
    error = "no media section";
  } else if (answer.iceUfrag.empty() || answer.icePwd.empty()) {
    error = "no ICE credentials";
  } else if (answer.fingerprint.empty()) {
    error = "no usable DTLS fingerprint";
  }
  return error.empty();
}

const SdpCodec* FindSdpCodec(const SdpMedia& media, uint8_t payloadType) {
  for (const SdpCodec& c : media.codecs) {
    // The search follows m-line order, so a repeated payload type returns its first entry.
    if (c.payloadType == payloadType) return &c;
  }
  return nullptr;
}
