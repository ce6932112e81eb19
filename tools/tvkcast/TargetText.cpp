#include "TargetText.h"

#include <cctype>

namespace tvkcast {

namespace {

bool ParseNumber(const std::string& text, long maxValue, long& value) {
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
  if (!ParseNumber(text, 65535, value) || value == 0) return false;
  port = static_cast<int>(value);
  return true;
}

// ADDRESS:PORT, both required.
bool ParseEndpoint(const std::string& text, Endpoint& endpoint, std::string& error) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    error = "'" + text + "' has no ':PORT'";
    return false;
  }
  endpoint.address = text.substr(0, colon);
  if (!IsDottedIPv4(endpoint.address)) {
    error =
        "'" + endpoint.address + "' is not a dotted IPv4 address (host names are not looked up)";
    return false;
  }
  if (!ParsePort(text.substr(colon + 1), endpoint.port)) {
    error = "'" + text.substr(colon + 1) + "' is not a port number (1-65535)";
    return false;
  }
  return true;
}

}  // namespace

bool IsDottedIPv4(const std::string& text) {
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = (part < 3) ? text.find('.', start) : text.size();
    if (dot == std::string::npos) return false;
    const std::string number = text.substr(start, dot - start);
    long value = 0;
    if (number.size() > 3 || !ParseNumber(number, 255, value)) return false;
    start = dot + 1;
  }
  return true;
}

bool ParseRtmpUrl(const std::string& text, RtmpUrl& url, std::string& error) {
  const std::string scheme = "rtmp://";
  error = "bad RTMP URL '" + text + "': ";
  if (text.size() > kMaxTextLength) {
    error += "longer than " + std::to_string(kMaxTextLength) + " characters";
    return false;
  }
  if (text.compare(0, scheme.size(), scheme) != 0) {
    error += "expected rtmp://ADDRESS:PORT/APP/STREAM";
    return false;
  }
  const size_t hostStart = scheme.size();
  const size_t appSlash = text.find('/', hostStart);
  const size_t streamSlash =
      (appSlash == std::string::npos) ? std::string::npos : text.find('/', appSlash + 1);
  if (streamSlash == std::string::npos) {
    error += "expected rtmp://ADDRESS:PORT/APP/STREAM (application or stream name missing)";
    return false;
  }
  std::string detail;
  if (!ParseEndpoint(text.substr(hostStart, appSlash - hostStart), url.server, detail)) {
    error += detail;
    return false;
  }
  url.app = text.substr(appSlash + 1, streamSlash - appSlash - 1);
  url.stream = text.substr(streamSlash + 1);
  if (url.app.empty() || url.stream.empty()) {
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
  const size_t slashes = text.find("//");
  if (slashes == std::string::npos) {
    error += "expected SCHEME://ADDRESS:PORT";
    return false;
  }
  const size_t hostStart = slashes + 2;
  const size_t hostEnd = text.find('/', hostStart);
  std::string detail;
  if (!ParseEndpoint(text.substr(hostStart, hostEnd == std::string::npos ? std::string::npos
                                                                         : hostEnd - hostStart),
                     endpoint, detail)) {
    error += detail;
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
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') {
      error += "'" + host + "' is not a host name or address";
      return false;
    }
  }
  int port = 0;
  if (colon != std::string::npos && !ParsePort(hostPort.substr(colon + 1), port)) {
    error += "'" + hostPort.substr(colon + 1) + "' is not a port number (1-65535)";
    return false;
  }
  error.clear();
  return true;
}

bool ParseDestinations(const std::string& text, std::vector<Destination>& destinations,
                       std::string& error) {
  destinations.clear();
  error = "bad destination list '" + text + "': ";
  if (text.size() > kMaxDestinationTextLength) {
    error += "longer than " + std::to_string(kMaxDestinationTextLength) + " characters";
    return false;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    if (!entry.empty() && entry[0] == 'M') entry.erase(0, 1);  // optional multicast mark
    Destination destination;
    std::string detail;
    if (!ParseEndpoint(entry, destination.endpoint, detail)) {
      error += detail + " (expected [M]ADDRESS:PORT, entries separated by ';')";
      return false;
    }
    const int firstOctet = std::stoi(destination.endpoint.address);
    destination.multicast = firstOctet >= 224 && firstOctet <= 239;
    destinations.push_back(destination);
    start = end + 1;
  }
  if (destinations.empty()) {
    error += "no destination (expected [M]ADDRESS:PORT, entries separated by ';')";
    return false;
  }
  error.clear();
  return true;
}

}  // namespace tvkcast
