// Reading the WHIP endpoint's reply to the offer POST: status, Location
// (resolved against the endpoint URL), Content-Type, ETag and the ICE servers
// of its Link headers (rel="ice-server", RFC 9725 4.6). The HTTP framing is
// the upgrade check's reader (FindUpgradeHttpReply); this reads the fields.
#ifndef TVK_WEBRTC_WHIPREPLY_H
#define TVK_WEBRTC_WHIPREPLY_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct WhipIceServer {
  std::string url;  // stun:, turn: or turns: URI as given
  std::string username;
  std::string credential;
};

struct WhipReply {
  int status = 0;
  std::string location;     // absolute; empty when the reply has none
  std::string contentType;  // media type only, lower case, no parameters
  std::string etag;
  std::vector<WhipIceServer> iceServers;
  size_t bodyOffset = 0;
  size_t bodyLength = 0;
};

enum class WhipReplyRead {
  kIncomplete,  // more bytes needed
  kComplete,
  kMalformed,   // error says why
};

constexpr size_t kWhipMaxHeaderBytes = 16 * 1024;
constexpr size_t kWhipMaxBodyBytes = 64 * 1024;
constexpr size_t kWhipMaxIceServers = 16;

// Reads one reply at the start of data. Without a Content-Length the body
// runs to the end of the connection: complete once connectionClosed.
WhipReplyRead ReadWhipReply(const char* data, size_t length, bool connectionClosed,
                            std::string_view endpointUrl, WhipReply& reply, std::string& error);

// Resolves a Location value against the endpoint URL (RFC 3986 5.2): absolute
// URLs as they are, "//host/..." with the endpoint's scheme, "/path" on its
// authority, anything else beside the endpoint's last path segment, with
// "." and ".." segments removed. Empty when the endpoint is not absolute.
std::string ResolveWhipLocation(std::string_view endpointUrl, std::string_view location);

#endif  // TVK_WEBRTC_WHIPREPLY_H
