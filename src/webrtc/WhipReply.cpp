/*
 * Parses the HTTP reply to a WHIP request as its bytes arrive. ReadWhipReply leaves framing to
 * FindUpgradeHttpReply, enforces header and body size caps and reads the status line. From the
 * fields it takes Location (made absolute by ResolveWhipLocation), Content-Type, ETag and Link;
 * Link items with rel ice-server become WhipIceServer entries. The body ends at Content-Length or,
 * without one, at connection close, so callers call again with more data while the result is
 * kIncomplete.
 */
#include "webrtc/WhipReply.h"

#include "upgrade/UpgradeReply.h"

namespace {

using Text = std::string_view;

// ASCII only; other bytes pass unchanged, so names compare case-insensitively only in their ASCII
// letters.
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

Text Trim(Text s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Tab is 0x09, so a value with an inner tab is dropped by ReadWhipReply even though Trim removes
// outer ones.
bool HasControl(Text s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// "HTTP/1.x NNN reason"
bool ReadStatusLine(Text line, int* status) {
  // The minor version at index 7 is not checked; digits at 9..11 must be followed by the end or a
  // space: "HTTP/1.1 201 Created" yields 201.
  if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[8] != ' ') return false;
  int n = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    n = n * 10 + (line[i] - '0');
  }
  if (line.size() > 12 && line[12] != ' ') return false;
  *status = n;
  // A code below 100 is still stored in *status but makes the line malformed.
  return n >= 100;
}

// Splits a header value at commas outside quotes and angle brackets.
template <typename Each>
void ForEachListItem(Text value, Each each) {
  bool quoted = false, bracketed = false;
  size_t start = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    // A virtual comma past the end flushes the last item; empty items, as from ",,", are passed on
    // too and ReadLink drops them.
    const char c = i < value.size() ? value[i] : ',';
    if (quoted) {
      // Inside quotes a backslash skips the next character, so an escaped quote does not end the
      // string.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      // Commas inside <...> belong to the URI and do not split.
      bracketed = true;
    } else if (c == '>') {
      bracketed = false;
    } else if (c == ',' && !bracketed) {
      each(Trim(value.substr(start, i - start)));
      start = i + 1;
    }
  }
}

// A parameter value, unquoted (backslash escapes undone).
std::string Unquote(Text v) {
  v = Trim(v);
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  std::string out;
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    // A backslash right before the closing quote is kept as a character; elsewhere it is dropped
    // and the next character kept: "a\"b" gives a"b.
    if (v[i] == '\\' && i + 2 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

// <uri>; rel="ice-server"; username="..."; credential="..."
void ReadLink(Text item, std::vector<WhipIceServer>& servers) {
  // Items not starting with '<', and every item once kWhipMaxIceServers entries are collected, are
  // ignored.
  if (item.empty() || item.front() != '<' || servers.size() >= kWhipMaxIceServers) return;
  const size_t close = item.find('>');
  if (close == Text::npos) return;
  WhipIceServer server;
  server.url = std::string(Trim(item.substr(1, close - 1)));
  bool iceServer = false;
  Text params = item.substr(close + 1);
  while (!params.empty()) {
    // The next ";", outside quotes.
    size_t end = 0;
    bool quoted = false;
    for (; end < params.size(); ++end) {
      if (quoted && params[end] == '\\') {
        ++end;
      } else if (params[end] == '"') {
        quoted = !quoted;
      } else if (!quoted && params[end] == ';') {
        break;
      }
    }
    const Text param = Trim(params.substr(0, end));
    params.remove_prefix(end < params.size() ? end + 1 : params.size());
    const size_t equals = param.find('=');
    if (equals == Text::npos) continue;
    const Text name = Trim(param.substr(0, equals));
    const std::string value = Unquote(param.substr(equals + 1));
    // Padding the value with spaces matches whole tokens only: "ice-server other" matches,
    // "ice-servers" does not. A later rel parameter overrides an earlier one.
    if (EqualsNoCase(name, "rel")) {
      // rel may list several relation types.
      iceServer = (" " + value + " ").find(" ice-server ") != std::string::npos;
    } else if (EqualsNoCase(name, "username")) {
      server.username = value;
    } else if (EqualsNoCase(name, "credential")) {
      server.credential = value;
    }
  }
  // Username and credential are kept only with a non-empty URL whose rel named ice-server.
  if (iceServer && !server.url.empty()) servers.push_back(std::move(server));
}

// RFC 3986 5.2.4, on a path that starts with '/'.
std::string RemoveDotSegments(Text path) {
  std::string out;
  while (!path.empty()) {
    // "/a/b/../c" builds out "/a", then "/a/b"; "/../" trims it back to "/a" leaving path "/c", so
    // the result is "/a/c".
    if (path.compare(0, 3, "/./") == 0) {
      path.remove_prefix(2);
    } else if (path == "/.") {
      path = "/";
    } else if (path.compare(0, 4, "/../") == 0 || path == "/..") {
      // "/.." alone becomes "/", otherwise the prefix is dropped keeping the next slash; out loses
      // its last segment, or stays empty at the root.
      path = path.size() == 3 ? Text("/") : path.substr(3);
      const size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else {
      const size_t next = path.find('/', 1);
      out.append(path.substr(0, next));
      path.remove_prefix(next == Text::npos ? path.size() : next);
    }
  }
  return out;
}

}  // namespace

// Returns an empty string when endpointUrl lacks a non-empty scheme before "://".
std::string ResolveWhipLocation(std::string_view endpointUrl, std::string_view location) {
  const size_t schemeEnd = endpointUrl.find("://");
  if (schemeEnd == Text::npos || schemeEnd == 0) return std::string();
  location = Trim(location);
  // An absolute URL: a scheme of letters (and + - .) before ':'.
  const size_t colon = location.find(':');
  // A letter-led scheme before the first colon makes the location absolute, returned verbatim; in
  // "res/1:x" the '/' fails the test, so it is resolved as relative.
  if (colon != Text::npos && colon > 0) {
    bool scheme = true;
    for (size_t i = 0; i < colon; ++i) {
      const char c = Lower(location[i]);
      scheme = scheme && ((c >= 'a' && c <= 'z') || (i > 0 && ((c >= '0' && c <= '9') ||
                                                               c == '+' || c == '-' || c == '.')));
    }
    if (scheme) return std::string(location);
  }
  const Text scheme = endpointUrl.substr(0, schemeEnd);
  if (location.compare(0, 2, "//") == 0) return std::string(scheme) + ":" + std::string(location);
  const size_t authorityStart = schemeEnd + 3;
  size_t pathStart = endpointUrl.find_first_of("/?#", authorityStart);
  if (pathStart == Text::npos) pathStart = endpointUrl.size();
  const std::string origin(endpointUrl.substr(0, pathStart));
  if (location.empty()) return std::string(endpointUrl);
  // The location's query (if any) stays as it is; only its path is resolved.
  const size_t queryAt = location.find_first_of("?#");
  const Text locationPath = location.substr(0, queryAt);
  const Text locationQuery = queryAt == Text::npos ? Text() : location.substr(queryAt);
  std::string path;
  if (!locationPath.empty() && locationPath.front() == '/') {
    path = std::string(locationPath);
  } else {
    Text base = endpointUrl.substr(pathStart);
    base = base.substr(0, base.find_first_of("?#"));
    const size_t lastSlash = base.rfind('/');
    path = (lastSlash == Text::npos ? std::string("/") : std::string(base.substr(0, lastSlash + 1))) +
           std::string(locationPath);
  }
  return origin + RemoveDotSegments(path) + std::string(locationQuery);
}

WhipReplyRead ReadWhipReply(const char* data, size_t length, bool connectionClosed,
                            std::string_view endpointUrl, WhipReply& reply, std::string& error) {
  reply = WhipReply();
  error.clear();
  // Framing sees at most limit bytes, while the header checks below judge by the full length.
  const size_t limit = kWhipMaxHeaderBytes + kWhipMaxBodyBytes;
  UpgradeHttpReply framing{};
  const int found =
      FindUpgradeHttpReply(data, static_cast<int>(length < limit ? length : limit), &framing);
  if (found == kUpgradeReplyMalformed) {
    error = "malformed Content-Length";
    return WhipReplyRead::kMalformed;
  }
  // Before the blank line arrives: too many bytes or a closed connection fail, otherwise wait for
  // more data.
  if (!framing.bHeaderComplete) {
    if (length >= kWhipMaxHeaderBytes) {
      error = "reply header longer than 16 KiB";
      return WhipReplyRead::kMalformed;
    }
    if (connectionClosed) {
      error = "connection closed inside the reply header";
      return WhipReplyRead::kMalformed;
    }
    return WhipReplyRead::kIncomplete;
  }
  // A header can complete within the clamped bytes yet still exceed the header cap.
  if (static_cast<size_t>(framing.nBodyOffset) > kWhipMaxHeaderBytes) {
    error = "reply header longer than 16 KiB";
    return WhipReplyRead::kMalformed;
  }
  if (framing.bHasLength && static_cast<size_t>(framing.nBodyLength) > kWhipMaxBodyBytes) {
    error = "reply body longer than 64 KiB";
    return WhipReplyRead::kMalformed;
  }

  // Spans the header up to the body, blank line included; the loop stops at the first empty line.
  Text header(data, static_cast<size_t>(framing.nBodyOffset));
  bool first = true;
  while (!header.empty()) {
    const size_t end = header.find("\r\n");
    const Text line = header.substr(0, end);
    header.remove_prefix(end == Text::npos ? header.size() : end + 2);
    if (first) {
      first = false;
      if (!ReadStatusLine(line, &reply.status)) {
        error = "malformed status line";
        return WhipReplyRead::kMalformed;
      }
      continue;
    }
    if (line.empty()) break;
    const size_t colon = line.find(':');
    // Lines without a colon, or starting with one, are skipped rather than failing the reply.
    if (colon == Text::npos || colon == 0) continue;  // not a field: ignored
    const Text name = line.substr(0, colon);
    const Text value = Trim(line.substr(colon + 1));
    if (HasControl(value)) continue;
    // The first Location wins; Content-Type and ETag take their last occurrence, and every Link
    // header adds its items.
    if (EqualsNoCase(name, "location") && reply.location.empty()) {
      reply.location = ResolveWhipLocation(endpointUrl, value);
    } else if (EqualsNoCase(name, "content-type")) {
      // Parameters after ';' are dropped and the type lowercased: "Application/SDP; charset=x"
      // gives "application/sdp".
      const Text type = Trim(value.substr(0, value.find(';')));
      reply.contentType.clear();
      for (char c : type) reply.contentType += Lower(c);
    } else if (EqualsNoCase(name, "etag")) {
      reply.etag = std::string(value);
    } else if (EqualsNoCase(name, "link")) {
      ForEachListItem(value, [&](Text item) { ReadLink(item, reply.iceServers); });
    }
  }

  reply.bodyOffset = static_cast<size_t>(framing.nBodyOffset);
  if (framing.bHasLength) {
    // With Content-Length, wait until the framing reports the reply complete; a close before that
    // is malformed.
    if (found != kUpgradeReplyComplete) {
      if (connectionClosed) {
        error = "connection closed inside the reply body";
        return WhipReplyRead::kMalformed;
      }
      return WhipReplyRead::kIncomplete;
    }
    reply.bodyLength = static_cast<size_t>(framing.nBodyLength);
    return WhipReplyRead::kComplete;
  }
  // Without Content-Length the body runs to connection close, and is refused once it passes the
  // cap, even before the close.
  if (length - reply.bodyOffset > kWhipMaxBodyBytes) {
    error = "reply body longer than 64 KiB";
    return WhipReplyRead::kMalformed;
  }
  if (!connectionClosed) return WhipReplyRead::kIncomplete;
  reply.bodyLength = length - reply.bodyOffset;
  return WhipReplyRead::kComplete;
}
