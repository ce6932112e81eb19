/*
 * Checks command-line URL text by hand and splits it into host, port and path parts, with an error
 * text that names the offending piece. Small helpers parse bounded decimal numbers and ports and
 * classify host strings, and the three public checks build on them. Each public check sets error
 * to a prefix first and clears it only on success, so false always comes with a full message,
 * while the output struct may be partly filled.
 */
#include "TargetText.h"

#include <cctype>

namespace tvkcast {

namespace {

bool ParseNumber(const std::string& text, long maxValue, long& value) {
  // Empty text and more than 10 characters fail before any digit is read; signs and spaces fail as
  // non-digits.
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  return value <= maxValue;
}

bool ParsePort(const std::string& text, int& port) {
  long value = 0;
  // Port 0 is refused, so the accepted range is 1..65535.
  if (!ParseNumber(text, 65535, value) || value == 0) return false;
  port = static_cast<int>(value);
  return true;
}

// A host name: letters, digits, '-', '.' and '_', not a malformed dotted address.
bool IsHostName(const std::string& text) {
  // Text of only digits and dots, such as "1.2.3", is not taken as a name, so it has to pass
  // IsDottedIPv4 instead.
  const bool digitsAndDots = text.find_first_not_of("0123456789.") == std::string::npos;
  return !text.empty() &&
         text.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
             "0123456789-._") == std::string::npos &&
         !digitsAndDots;
}

// Hex digits, colons and (for a trailing IPv4 part) dots, with a colon.
bool LooksLikeIPv6(const std::string& text) {
  return text.find(':') != std::string::npos &&
         text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
}

}  // namespace

bool IsDottedIPv4(const std::string& text) {
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    // The first three parts end at a dot and the fourth at the end of the text, so "1.2.3.4.5"
    // fails because its last part "4.5" is no number.
    const size_t dot = (part < 3) ? text.find('.', start) : text.size();
    if (dot == std::string::npos) return false;
    const std::string number = text.substr(start, dot - start);
    long value = 0;
    // More than three digits fails even when the value fits, so "0001" is refused; an empty part
    // such as in "1..2.3" fails in ParseNumber.
    if (number.size() > 3 || !ParseNumber(number, 255, value)) return false;
    start = dot + 1;
  }
  return true;
}

bool ParseRtmpUrl(const std::string& text, RtmpUrl& url, std::string& error) {
  const char* kForm = "expected rtmp[s]://HOST[:PORT]/APP/STREAM";
  error = "bad RTMP URL '" + text + "': ";
  if (text.size() > kMaxTextLength) {
    error += "longer than " + std::to_string(kMaxTextLength) + " characters";
    return false;
  }
  size_t hostStart = 0;
  // The port default below depends on the tls flag set here.
  if (text.compare(0, 8, "rtmps://") == 0) {
    url.tls = true;
    hostStart = 8;
  } else if (text.compare(0, 7, "rtmp://") == 0) {
    url.tls = false;
    hostStart = 7;
  } else {
    error += kForm;
    return false;
  }
  const size_t appSlash = text.find('/', hostStart);
  const size_t queryStart = text.find('?', hostStart);
  const size_t pathEnd = queryStart == std::string::npos ? text.size() : queryStart;
  if (appSlash == std::string::npos || appSlash > pathEnd) {
    error += std::string(kForm) + " (application or stream name missing)";
    return false;
  }
  // Host, then an optional port.
  const std::string authority = text.substr(hostStart, appSlash - hostStart);
  std::string portText;
  bool hasPort = false;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) {
      error += "'" + authority + "' has no closing ']'";
      return false;
    }
    // The brackets are dropped from the stored host; inside them only hex digits, colons and dots
    // are accepted, with at least one colon.
    url.host = authority.substr(1, close - 1);
    if (url.host.find(':') == std::string::npos ||
        url.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
      error += "'" + url.host + "' is not an IPv6 address";
      return false;
    }
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') {
        error += "'" + authority + "': expected ':PORT' after ']'";
        return false;
      }
      hasPort = true;
      // Text after "]:" is the port; an empty one fails in ParsePort.
      portText = authority.substr(close + 2);
    }
  } else {
    const size_t colon = authority.find(':');
    // Without brackets the first colon ends the host.
    url.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
    const bool digitsAndDots = url.host.find_first_not_of("0123456789.") == std::string::npos;
    if (url.host.empty() ||
        url.host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789-._") != std::string::npos ||
        (digitsAndDots && !IsDottedIPv4(url.host))) {
      error += "'" + url.host + "' is neither a host name nor a dotted IPv4 address";
      return false;
    }
  }
  // The default is set before the check, so an absent port leaves 1935 for rtmp and 443 for rtmps.
  url.port = url.tls ? 443 : 1935;
  if (hasPort && !ParsePort(portText, url.port)) {
    error += "'" + portText + "' is not a port number (1-65535)";
    return false;
  }
  // APP/STREAM, or APP/INSTANCE/STREAM when the path has three or more parts.
  const size_t firstSlash = text.find('/', appSlash + 1);
  if (firstSlash == std::string::npos || firstSlash >= pathEnd) {
    error += std::string(kForm) + " (application or stream name missing)";
    return false;
  }
  const size_t secondSlash = text.find('/', firstSlash + 1);
  // A further slash before any query makes the app two parts: "/live/inst/key" gives app
  // "live/inst" and stream "key", "/live/key" gives app "live" and stream "key", and "/a/b/c/d"
  // gives app "a/b" and stream "c/d".
  const size_t appEnd = secondSlash != std::string::npos && secondSlash < pathEnd ? secondSlash
                                                                                  : firstSlash;
  url.app = text.substr(appSlash + 1, appEnd - appSlash - 1);
  // The stream runs to the end of the text, so a query stays in it.
  url.stream = text.substr(appEnd + 1);
  // A trailing slash or "//" in the app means an empty part, as in "/live//key"; appEnd + 1 >=
  // pathEnd means no stream name before the query.
  if (url.app.empty() || url.app.back() == '/' || url.app.find("//") != std::string::npos ||
      appEnd + 1 >= pathEnd) {
    error += "the application and the stream name must not be empty";
    return false;
  }
  error.clear();
  return true;
}

bool ParseProbeUrl(const std::string& text, Endpoint& endpoint, std::string& error) {
  error = "bad URL '" + text + "': ";
  if (text.size() > kMaxTextLength) {
    error += "longer than " + std::to_string(kMaxTextLength) + " characters";
    return false;
  }
  // The scheme is not checked: everything after the first "//" up to '/', '?' or '#' is the
  // authority.
  const size_t slashes = text.find("//");
  if (slashes == std::string::npos) {
    error += "expected SCHEME://HOST:PORT";
    return false;
  }
  const size_t hostStart = slashes + 2;
  const size_t hostEnd = text.find_first_of("/?#", hostStart);
  const std::string authority = text.substr(
      hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  size_t colon = std::string::npos;
  endpoint.ipv6 = !authority.empty() && authority[0] == '[';
  if (endpoint.ipv6) {
    const size_t close = authority.find(']');
    if (close == std::string::npos) {
      error += "'" + authority + "' has no closing ']'";
      return false;
    }
    endpoint.address = authority.substr(1, close - 1);
    if (!LooksLikeIPv6(endpoint.address)) {
      error += "'" + endpoint.address + "' is not an IPv6 address";
      return false;
    }
    // A colon must follow the closing bracket at once, so "[::1]x:80" fails.
    colon = close + 1;
    if (colon >= authority.size() || authority[colon] != ':') {
      error += "'" + authority + "' has no ':PORT'";
      return false;
    }
  } else {
    colon = authority.find(':');
    endpoint.address = authority.substr(0, colon);
    if (!IsDottedIPv4(endpoint.address) && !IsHostName(endpoint.address)) {
      error += "'" + endpoint.address + "' is neither a host name nor a dotted IPv4 address";
      return false;
    }
    // Unlike an RTMP URL, a probe URL needs an explicit port.
    if (colon == std::string::npos) {
      error += "'" + authority + "' has no ':PORT'";
      return false;
    }
  }
  if (!ParsePort(authority.substr(colon + 1), endpoint.port)) {
    error += "'" + authority.substr(colon + 1) + "' is not a port number (1-65535)";
    return false;
  }
  error.clear();
  return true;
}

bool CheckUpgradeUrl(const std::string& text, std::string& error) {
  error = "bad upgrade server URL '" + text + "': ";
  if (text.empty() || text.size() > kMaxTextLength) {
    error += "expected [http://]HOST[:PORT]/PATH of at most " + std::to_string(kMaxTextLength) +
             " characters";
    return false;
  }
  const size_t slashes = text.find("//");
  // The scheme is optional: without "//" the host starts at the first character.
  const size_t hostStart = (slashes == std::string::npos) ? 0 : slashes + 2;
  const size_t pathStart = text.find('/', hostStart);
  const std::string hostPort = text.substr(
      hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  const size_t colon = hostPort.find(':');
  const std::string host = hostPort.substr(0, colon);
  if (host.empty()) {
    error += "no host";
    return false;
  }
  // Only letters, digits, '.' and '-' are allowed, so bracketed IPv6 and '_' fail here.
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') {
      error += "'" + host + "' is not a host name or address";
      return false;
    }
  }
  int port = 0;
  // The port is checked only when a colon is present, and the path is not examined.
  if (colon != std::string::npos && !ParsePort(hostPort.substr(colon + 1), port)) {
    error += "'" + hostPort.substr(colon + 1) + "' is not a port number (1-65535)";
    return false;
  }
  error.clear();
  return true;
}

}  // namespace tvkcast
