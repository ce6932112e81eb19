#include "ts/DestinationText.h"

#include <climits>
#include <cstring>

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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
  while (p < end && *p >= '0' && *p <= '9') {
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

}  // namespace

int ParseTSDestinations(const char* text, size_t length, std::vector<TSDestinationEntry>& entries) {
  if (text == nullptr) {
    return 0;
  }
  const void* pZero = std::memchr(text, '\0', length);
  const char* end = pZero != nullptr ? static_cast<const char*>(pZero) : text + length;
  int found = 0;
  const char* p = text;
  for (;;) {
    if (p >= end) {
      break;
    }
    if (*p == 'M') {
      ++p;
    }
    if (p >= end) {
      break;
    }
    const char* colon = static_cast<const char*>(std::memchr(p, ':', end - p));
    if (colon == nullptr) {
      break;
    }
    size_t hostLength = static_cast<size_t>(colon - p);
    if (hostLength >= sizeof(TSDestinationEntry{}.szHost)) {
      break;
    }
    TSDestinationEntry entry;
    std::memcpy(entry.szHost, p, hostLength);
    entry.szHost[hostLength] = '\0';
    entry.port = static_cast<unsigned short>(static_cast<unsigned>(ReadInteger(colon + 1, end)));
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
  size_t length = strnlen(text, kTSDestinationTextMax + 1);
  if (length > kTSDestinationTextMax) {
    return 0;
  }
  return ParseTSDestinations(text, length, entries);
}
