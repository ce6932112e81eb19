/*
 * Reads a sender's destination list in two ways. ParseTSDestinations scans leniently, keeping
 * entries until the first one it cannot read, and ParseTSDestinationText bounds a zero-terminated
 * text before handing it on. ParseTSDestinationList splits on ';', trims each piece and passes it
 * to a CListReader. The reader picks ReadUdp or ReadSrt by scheme, and the first failure goes
 * through Fail into the caller's TSDestinationError. The reader holds references to the defaults
 * and the error, so it lives only inside that call; ReadEntry sets m_nEntry before any Fail so
 * each message names its entry.
 */
#include "ts/DestinationText.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Character tests that work on plain char values without any locale, so no negative char ever
// reaches a <cctype> call.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// atoi over [p, end): blanks, sign, digits; saturates like the runtime's
// 32-bit conversion instead of overflowing.
int ReadInteger(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) {
    ++p;
  }
  bool bNegative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    bNegative = *p == '-';
    ++p;
  }
  long long value = 0;
  while (p < end && IsDigit(*p)) {
    // Once value passes INT_MAX, later digits are consumed but not added, so long long cannot
    // overflow. For "99999999999", growth stops at 9999999999 and the result saturates to INT_MAX.
    // "-2147483648" reaches 2147483648, negates to exactly INT_MIN and is returned as is.
    if (value <= INT_MAX) {
      value = value * 10 + (*p - '0');
    }
    ++p;
  }
  if (bNegative) {
    value = -value;
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
  }
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

bool IsPort(int value) {
  return value >= 1 && value <= 65535;
}

// ---- The extended reading ----

const char kEntryForm[] = "expected [M]A.B.C.D:PORT, udp://A.B.C.D:PORT or srt://HOST:PORT?OPTIONS";

// A decimal number of at most nine digits, nothing else.
bool ReadDecimal(const std::string& text, long& value) {
  // Nine digits keep the value at most 999,999,999, which fits a 32-bit long and an int. Longer
  // text fails, so "1234567890" is refused rather than wrapped.
  if (text.empty() || text.size() > 9) {
    return false;
  }
  value = 0;
  for (char c : text) {
    if (!IsDigit(c)) {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  return true;
}

bool IsDottedIPv4(const std::string& text) {
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    // The fourth part runs to the end of the text, so "1.2.3.4.5" leaves "4.5" for it, and
    // ReadDecimal rejects that. An empty part, as in "1..2.3", fails the same way.
    const size_t dot = part < 3 ? text.find('.', start) : text.size();
    if (dot == std::string::npos) {
      return false;
    }
    const std::string number = text.substr(start, dot - start);
    long value = 0;
    // Limits each part to three digits; ReadDecimal alone would allow nine. Leading zeros pass, so
    // "010" reads as 10.
    if (number.size() > 3 || !ReadDecimal(number, value) || value > 255) {
      return false;
    }
    start = dot + 1;
  }
  return true;
}

bool IsHostName(const std::string& text) {
  // 253 characters is the longest DNS name. Only the character set is checked; label lengths and
  // placement of dots or hyphens are not.
  if (text.empty() || text.size() > 253) {
    return false;
  }
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) {
      return false;
    }
  }
  // Digits and dots only is a malformed address, not a name.
  return text.find_first_not_of("0123456789.") != std::string::npos;
}

bool IsIPv6Literal(const std::string& text) {
  // A loose test: at least one colon, hex digits, colons and dots only, and at most 45 characters
  // (the longest IPv6 text, with an embedded IPv4 tail). "::" passes.
  return text.size() >= 2 && text.size() <= 45 && text.find(':') != std::string::npos &&
         text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (text.size() < n) {
    return false;
  }
  // Only text is folded to lower case, so the prefix must be given in lower case.
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != prefix[i]) {
      return false;
    }
  }
  return true;
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes become bytes; "+" stays "+" (passphrases may hold one).
bool PercentDecode(const std::string& text, std::string& decoded) {
  decoded.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both hex digits must lie inside the text. For "ab%4" (size 4) at i = 2, 4 >= 4, so decoding
    // fails.
    if (i + 2 >= text.size()) {
      return false;
    }
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return false;
    }
    // "%00" puts a zero byte inside the decoded string.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

class CListReader {
 public:
  CListReader(const SrtLinkConfig& srtDefaults, TSDestinationError& error)
      : m_srtDefaults(srtDefaults), m_error(error) {}

  // One trimmed, non-empty entry.
  bool ReadEntry(const std::string& entry, int number, TSDestination& destination) {
    m_nEntry = number;
    if (StartsWithNoCase(entry, "srt://")) {
      return ReadSrt(entry.substr(6), destination);
    }
    std::string address = entry;
    if (StartsWithNoCase(entry, "udp://")) {
      address = entry.substr(6);
      // Any '?' or '/' anywhere after the scheme refuses the entry.
      if (address.find_first_of("?/") != std::string::npos) {
        return Fail(TSDestinationError::kUnreadable, "udp:// destinations take no path or options");
      }
    } else if (entry.find("://") != std::string::npos) {
      // Shows at most 16 characters of the unknown scheme.
      return Fail(TSDestinationError::kUnreadable,
                  "unknown scheme '" + entry.substr(0, std::min<size_t>(entry.find("://"), 16)) +
                      "' (" + kEntryForm + ")");
    } else if (entry[0] == 'M') {
      // entry is non-empty, so entry[0] exists. Only an upper-case 'M' is stripped.
      address = entry.substr(1);  // the multicast mark; the address says it anyway
    }
    return ReadUdp(address, destination);
  }

  // Public so ParseTSDestinationList can report list-wide faults. Before any entry is read,
  // m_nEntry is 0, so the text gets no "entry N:" prefix and error.entry stays 0.
  bool Fail(int code, const std::string& why) {
    m_error.code = code;
    m_error.entry = m_nEntry;
    m_error.text = m_nEntry != 0 ? "entry " + std::to_string(m_nEntry) + ": " + why : why;
    return false;
  }

 private:
  bool ReadPort(const std::string& text, unsigned short& port) {
    long value = 0;
    if (text.empty()) {
      return Fail(TSDestinationError::kUnreadable, std::string("no port (") + kEntryForm + ")");
    }
    // Runs before ReadDecimal, so text that is not a number gets a different message from one out
    // of range. The ',' hint covers lists written with commas.
    if (text.find_first_not_of("0123456789") != std::string::npos) {
      const std::string why = "port '" + text.substr(0, 32) + "' is not a number";
      return Fail(TSDestinationError::kUnreadable, text.find(',') != std::string::npos
                                                       ? why + " (entries are separated by ';')"
                                                       : why);
    }
    // More than nine digits, or 0, are reported as out of range; for example "1234567890" fails
    // ReadDecimal and gives kPort.
    if (!ReadDecimal(text, value) || !IsPort(static_cast<int>(value))) {
      return Fail(TSDestinationError::kPort, "port " + text.substr(0, 32) + " is outside 1-65535");
    }
    port = static_cast<unsigned short>(value);
    return true;
  }

  bool ReadUdp(const std::string& address, TSDestination& destination) {
    // Checked before the colon search, so "[::1]:5000" gets the IPv6 hint instead of the IPv4
    // message.
    if (!address.empty() && address[0] == '[') {
      return Fail(TSDestinationError::kUnreadable,
                  "UDP destinations take a dotted IPv4 address; IPv6 works with srt://");
    }
    const size_t colon = address.find(':');
    if (colon == std::string::npos) {
      return Fail(TSDestinationError::kUnreadable, std::string("no ':PORT' (") + kEntryForm + ")");
    }
    const std::string host = address.substr(0, colon);
    if (!IsDottedIPv4(host)) {
      return Fail(TSDestinationError::kUnreadable,
                  "'" + host.substr(0, 64) +
                      "' is not a dotted IPv4 address (UDP destinations are not looked up; "
                      "host names work with srt://)");
    }
    // kind and host are set before ReadPort may fail; on false the caller drops the whole
    // destination.
    destination.kind = TSDestination::kUdp;
    destination.host = host;
    return ReadPort(address.substr(colon + 1), destination.port);
  }

  bool ReadSrt(const std::string& rest, TSDestination& destination) {
    // With no '?', substr(0, npos) takes all of rest as the authority.
    const size_t query = rest.find('?');
    const std::string authority = rest.substr(0, query);
    if (authority.find('/') != std::string::npos) {
      return Fail(TSDestinationError::kUnreadable, "srt:// destinations take no path");
    }
    std::string host;
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
      const size_t close = authority.find(']');
      if (close == std::string::npos) {
        return Fail(TSDestinationError::kUnreadable, "IPv6 address without a closing ']'");
      }
      // close is at least 1 here. "[]" yields an empty host, which IsIPv6Literal refuses (size
      // below 2).
      host = authority.substr(1, close - 1);
      if (!IsIPv6Literal(host)) {
        return Fail(TSDestinationError::kUnreadable,
                    "'" + host.substr(0, 64) + "' is not an IPv6 address");
      }
      if (close + 1 >= authority.size() || authority[close + 1] != ':') {
        return Fail(TSDestinationError::kUnreadable, "no ':PORT' after the IPv6 address");
      }
      portText = authority.substr(close + 2);
    } else {
      const size_t colon = authority.find(':');
      if (colon == std::string::npos) {
        return Fail(TSDestinationError::kUnreadable, "no ':PORT' (expected srt://HOST:PORT)");
      }
      host = authority.substr(0, colon);
      portText = authority.substr(colon + 1);
      // An empty host is let through here; whether it is allowed depends on the mode, which is
      // checked after the options.
      if (!host.empty() && !IsDottedIPv4(host) && !IsHostName(host)) {
        return Fail(TSDestinationError::kUnreadable,
                    "'" + host.substr(0, 64) + "' is not a host name or address");
      }
    }
    destination.kind = TSDestination::kSrt;
    // Defaults are copied first, then the authority's host and port, then the query options, so a
    // query value overrides a default.
    destination.srt = m_srtDefaults;
    if (!ReadPort(portText, destination.port)) {
      return false;
    }
    destination.host = host;
    destination.srt.host = host;
    destination.srt.port = destination.port;
    if (query != std::string::npos && !ReadSrtOptions(rest.substr(query + 1), destination.srt)) {
      return false;
    }
    // Runs after every option is applied, so it sees the final combination; a non-null result is
    // the message.
    const char* invalid = destination.srt.Check();
    if (invalid != nullptr) {
      return Fail(TSDestinationError::kOption, invalid);
    }
    // Mode may come from the defaults or from the query, so these checks must follow
    // ReadSrtOptions.
    if (destination.srt.mode != SrtLinkConfig::kListener && host.empty()) {
      return Fail(TSDestinationError::kUnreadable, "no host to connect to (srt://HOST:PORT)");
    }
    // IsHostName is false for an empty host, a dotted IPv4 address and an IPv6 literal (the
    // colon), so a listener accepts exactly those.
    if (destination.srt.mode == SrtLinkConfig::kListener && IsHostName(host)) {
      return Fail(TSDestinationError::kOption,
                  "a listener takes an address to listen on (or none), not a host name");
    }
    return true;
  }

  bool ReadSrtOptions(const std::string& query, SrtLinkConfig& srt) {
    size_t start = 0;
    // The `<=` visits the piece after a final '&', which is empty and skipped, as is an empty
    // query.
    while (start <= query.size()) {
      size_t end = query.find('&', start);
      if (end == std::string::npos) {
        end = query.size();
      }
      const std::string pair = query.substr(start, end - start);
      start = end + 1;
      if (pair.empty()) {
        continue;
      }
      const size_t equals = pair.find('=');
      const std::string key = pair.substr(0, equals);
      std::string value;
      // "key" without '=' fails, but "key=" gives an empty value. That is accepted for passphrase
      // and streamid and refused by the numeric keys.
      if (equals == std::string::npos || !PercentDecode(pair.substr(equals + 1), value)) {
        return Fail(TSDestinationError::kOption,
                    "option '" + key.substr(0, 32) + "' needs a value (KEY=VALUE, %XX escapes)");
      }
      if (!ApplySrtOption(key, value, srt)) {
        return false;
      }
    }
    return true;
  }

  bool ApplySrtOption(const std::string& key, const std::string& value, SrtLinkConfig& srt) {
    // Keys are case-sensitive. A repeated key overrides the earlier value.
    if (key == "passphrase") {
      srt.passphrase = value;
      return true;
    }
    if (key == "streamid") {
      srt.streamId = value;
      return true;
    }
    if (key == "mode") {
      if (value == "caller" || value == "client") {
        srt.mode = SrtLinkConfig::kCaller;
      } else if (value == "listener" || value == "server") {
        srt.mode = SrtLinkConfig::kListener;
      } else if (value == "rendezvous") {
        srt.mode = SrtLinkConfig::kRendezvous;
      } else {
        return Fail(TSDestinationError::kOption, "mode must be caller, listener or rendezvous");
      }
      return true;
    }
    // The value is parsed before the key is known, so an unknown key is reported ahead of a
    // non-numeric value. "latency=abc" fails with "needs a decimal number".
    long number = 0;
    const bool isNumber = ReadDecimal(value, number);
    if (key == "latency") {
      srt.latencyMs = static_cast<int>(number);
    } else if (key == "pbkeylen") {
      srt.keyLength = static_cast<int>(number);
    } else if (key == "conntimeo" || key == "connect_timeout") {
      srt.connectTimeoutMs = static_cast<unsigned>(number);
    } else if (key == "payloadsize" || key == "payload_size") {
      srt.payloadSize = static_cast<int>(number);
    } else if (key == "localport") {
      // localport=0 or 70000 fails with kPort here; a non-numeric value fails further down.
      if (isNumber && !IsPort(static_cast<int>(number))) {
        return Fail(TSDestinationError::kPort, "localport " + value + " is outside 1-65535");
      }
      srt.localPort = static_cast<unsigned short>(number);
    } else {
      return Fail(TSDestinationError::kOption, "unknown option '" + key.substr(0, 32) + "'");
    }
    if (!isNumber) {
      return Fail(TSDestinationError::kOption, "option '" + key + "' needs a decimal number");
    }
    return true;
  }

  const SrtLinkConfig& m_srtDefaults;
  TSDestinationError& m_error;
  int m_nEntry = 0;
};

}  // namespace

int ParseTSDestinations(const char* text, size_t length, std::vector<TSDestinationEntry>& entries) {
  if (text == nullptr) {
    return 0;
  }
  // The scan stops at the first zero byte within length.
  const void* pZero = std::memchr(text, '\0', length);
  const char* end = pZero != nullptr ? static_cast<const char*>(pZero) : text + length;
  int found = 0;
  const char* p = text;
  for (;;) {
    if (p >= end) {
      break;
    }
    // An 'M' is skipped only where an entry starts.
    if (*p == 'M') {
      ++p;
    }
    if (p >= end) {
      break;
    }
    // The colon may lie in a later entry. In "a;b:5" the host is "a;b"; the host text is never
    // checked.
    const char* colon = static_cast<const char*>(std::memchr(p, ':', end - p));
    if (colon == nullptr) {
      break;
    }
    size_t hostLength = static_cast<size_t>(colon - p);
    // szHost holds 32 bytes, so a host of at most 31 characters leaves room for the terminator.
    if (hostLength >= sizeof(TSDestinationEntry{}.szHost)) {
      break;
    }
    // A port that would wrap modulo 2^16 names a port nobody asked for.
    const int port = ReadInteger(colon + 1, end);
    // ReadInteger stops at the first non-digit, so "5000;x" and "5000abc" both give 5000. Port 0
    // or 70000 ends the scan, and entries already appended stay.
    if (!IsPort(port)) {
      break;
    }
    TSDestinationEntry entry;
    std::memcpy(entry.szHost, p, hostLength);
    entry.szHost[hostLength] = '\0';
    entry.port = static_cast<unsigned short>(port);
    entries.push_back(entry);
    ++found;
    // The next entry starts after the first ";" behind this entry's start,
    // not behind the colon: a colon found in a later entry does not swallow it.
    const char* semicolon = static_cast<const char*>(std::memchr(p, ';', end - p));
    if (semicolon == nullptr) {
      break;
    }
    p = semicolon + 1;
  }
  return found;
}

int ParseTSDestinationText(const char* text, std::vector<TSDestinationEntry>& entries) {
  if (text == nullptr) {
    return 0;
  }
  // At most 1024 bytes are examined. A text with no zero byte among them is refused whole.
  size_t length = strnlen(text, kTSDestinationTextMax + 1);
  if (length > kTSDestinationTextMax) {
    return 0;
  }
  return ParseTSDestinations(text, length, entries);
}

bool ParseTSDestinationList(const char* text, size_t length, const SrtLinkConfig& srtDefaults,
                            std::vector<TSDestination>& destinations, TSDestinationError& error) {
  // Outputs are reset first, so a failed call leaves no destinations and an error that is not
  // kNone.
  destinations.clear();
  error = TSDestinationError();
  CListReader reader(srtDefaults, error);
  if (text == nullptr) {
    return reader.Fail(TSDestinationError::kUnreadable, "no destination list");
  }
  const void* pZero = std::memchr(text, '\0', length);
  const size_t size =
      pZero != nullptr ? static_cast<size_t>(static_cast<const char*>(pZero) - text) : length;
  // Size counts only up to the first zero byte, so a long buffer with an early terminator passes.
  if (size > kTSDestinationListMax) {
    return reader.Fail(TSDestinationError::kUnreadable,
                       "the destination list is longer than 4095 characters");
  }
  const std::string list(text, size);
  int number = 0;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) {
      end = list.size();
    }
    size_t first = start;
    size_t last = end;
    start = end + 1;
    while (first < last && IsBlank(list[first])) ++first;
    while (last > first && IsBlank(list[last - 1])) --last;
    if (first == last) {
      continue;
    }
    ++number;
    TSDestination destination;
    // The first bad entry fails the whole list; Fail has already filled error.
    if (!reader.ReadEntry(list.substr(first, last - first), number, destination)) {
      destinations.clear();
      return false;
    }
    destinations.push_back(destination);
  }
  // Reached only when every piece was blank, for example "" or " ; ".
  if (destinations.empty()) {
    return reader.Fail(TSDestinationError::kUnreadable,
                       std::string("no destination (") + kEntryForm + ", separated by ';')");
  }
  return true;
}
