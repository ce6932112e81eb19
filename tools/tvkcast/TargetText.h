// Checks of the URLs given on the command line, stricter than the library's
// classic calls, which silently drop what they cannot use. (Destination lists
// are read by the library's extended create, which says what is wrong.)
#ifndef TVKCAST_TARGETTEXT_H
#define TVKCAST_TARGETTEXT_H

#include <string>
#include <vector>

namespace tvkcast {

// The library keeps URLs, user names and passwords in 260-byte buffers.
const size_t kMaxTextLength = 259;

struct Endpoint {
  std::string address;  // dotted IPv4; a probe's may also be a name or IPv6
  int port = 0;
  bool ipv6 = false;  // address is an IPv6 literal (given in brackets)
};

struct RtmpUrl {
  bool tls = false;    // rtmps://
  std::string host;    // name, dotted IPv4 or IPv6 (without brackets)
  int port = 0;        // given, else 1935 (rtmp) or 443 (rtmps)
  std::string app;     // with its instance when the path has three or more parts
  std::string stream;  // query text included
};

// a.b.c.d with four decimal numbers 0..255.
bool IsDottedIPv4(const std::string& text);

// rtmp[s]://HOST[:PORT]/APP[/INSTANCE]/STREAM[?QUERY]; HOST a name, a dotted
// IPv4 address or [IPv6].
bool ParseRtmpUrl(const std::string& text, RtmpUrl& url, std::string& error);
// SCHEME://HOST:PORT[/...]; HOST a name, a dotted IPv4 address or [IPv6].
bool ParseProbeUrl(const std::string& text, Endpoint& endpoint, std::string& error);
// [SCHEME://]HOST[:PORT][/PATH]; HOST may be a name.
bool CheckUpgradeUrl(const std::string& text, std::string& error);

}  // namespace tvkcast

#endif  // TVKCAST_TARGETTEXT_H
