#include "upgrade/UpgradeReply.h"

#include <json/json.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

const char kHeaderEnd[] = "\r\n\r\n";
const char kLengthField[] = "content-length";

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Position of the first "\r\n\r\n" in data, or -1.
int FindHeaderEnd(const char* data, int length) {
  for (int i = 0; i + 4 <= length; ++i) {
    if (std::memcmp(data + i, kHeaderEnd, 4) == 0) {
      return i;
    }
  }
  return -1;
}

// Reads the value of a "Content-Length" field line [line, end). Returns 1 and
// the value, 0 when the line is another field, -1 when the value is not a
// plain decimal number.
int ReadLengthField(const char* line, const char* end, long long* value) {
  const size_t nameLen = sizeof(kLengthField) - 1;
  if (end - line < static_cast<long>(nameLen)) {
    return 0;
  }
  for (size_t i = 0; i < nameLen; ++i) {
    if (Lower(line[i]) != kLengthField[i]) {
      return 0;
    }
  }
  const char* p = line + nameLen;
  while (p < end && IsSpace(*p)) {
    ++p;
  }
  if (p == end || *p != ':') {
    return 0;
  }
  ++p;
  while (p < end && IsSpace(*p)) {
    ++p;
  }
  long long n = 0;
  int digits = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) {
    n = n * 10 + (*p - '0');
    if (n > INT_MAX) {
      return -1;
    }
  }
  while (p < end && IsSpace(*p)) {
    ++p;
  }
  if (digits == 0 || p != end) {
    return -1;
  }
  *value = n;
  return 1;
}

std::unique_ptr<Json::CharReader> MakeReader() {
  // Comments allowed, any root value, trailing text ignored.
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["strictRoot"] = false;
  builder["failIfExtra"] = false;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// Replies are a few levels deep. JsonCpp throws once nesting passes its own
// stack limit, whatever the reader settings, so deeper text is refused here
// before it gets there. Brackets inside strings and comments do not count.
constexpr int kMaxJsonDepth = 64;

bool NestsWithin(const char* text, size_t length, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (!inString && c == '/' && i + 1 < length && (text[i + 1] == '/' || text[i + 1] == '*')) {
      const char* close = text[i + 1] == '/' ? "\n" : "*/";
      const char* found = std::strstr(text + i + 2, close);
      if (found == nullptr) {
        break;  // the comment runs to the end
      }
      i = static_cast<size_t>(found - text) + std::strlen(close) - 1;
    } else if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) {
        return false;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

bool ParseJson(const char* text, Json::Value* root) {
  const size_t length = std::strlen(text);
  if (!NestsWithin(text, length, kMaxJsonDepth)) {
    return false;
  }
  // Text that cannot be parsed is simply not JSON, however the reader fails.
  try {
    std::unique_ptr<Json::CharReader> reader = MakeReader();
    std::string errors;
    return reader->parse(text, text + length, root, &errors);
  } catch (...) {
    return false;
  }
}

// Truth of a value: true, a non-zero number, a non-empty string, array or object.
bool IsTrue(const Json::Value& value) {
  switch (value.type()) {
    case Json::booleanValue:
      return value.asBool();
    case Json::intValue:
      return value.asLargestInt() != 0;
    case Json::uintValue:
      return value.asLargestUInt() != 0;
    case Json::realValue:
      return value.asDouble() != 0.0;
    case Json::stringValue:
      return value.asCString()[0] != '\0';
    case Json::arrayValue:
    case Json::objectValue:
      return value.size() != 0;
    default:
      return false;
  }
}

// atoi without undefined behaviour on overflow: the value clamped to int.
int ToInt(const char* text) {
  const long n = std::strtol(text, nullptr, 10);
  return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

// Copies a string member of length <= maxLength into out; false otherwise.
bool CopyString(const Json::Value& object, const char* name, char* out, size_t maxLength) {
  const Json::Value& value = object.get(name, Json::Value());
  if (!value.isString()) {
    return false;
  }
  const char* text = value.asCString();
  const size_t n = std::strlen(text);
  if (n > maxLength) {
    return false;
  }
  std::memcpy(out, text, n + 1);
  return true;
}

// Splits "major.minor[.build...]" at dots as strtok does (leading and repeated
// dots skipped); the build is the number after the dot that ends the minor.
bool SplitVersion(char* text, unsigned short version[3]) {
  char* p = text;
  char* pieces[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k) {
    while (*p == '.') {
      ++p;
    }
    if (*p == '\0') {
      return false;
    }
    pieces[k] = p;
    while (*p != '\0' && *p != '.') {
      ++p;
    }
    if (*p == '.') {
      *p++ = '\0';
    }
  }
  version[0] = static_cast<unsigned short>(ToInt(pieces[0]));
  version[1] = static_cast<unsigned short>(ToInt(pieces[1]));
  version[2] = static_cast<unsigned short>(ToInt(p));
  return true;
}

}  // namespace

int FindUpgradeHttpReply(const char* data, int length, UpgradeHttpReply* reply) {
  reply->bHeaderComplete = false;
  if (data == nullptr || length <= 0) {
    return kUpgradeReplyIncomplete;
  }
  const int headerEnd = FindHeaderEnd(data, length);
  if (headerEnd < 0) {
    return kUpgradeReplyIncomplete;
  }
  const int bodyOffset = headerEnd + 4;
  bool bHasLength = false;
  long long contentLength = 0;
  // Field lines follow the status line; each ends with "\r\n".
  const char* headerStop = data + headerEnd + 2;
  const char* line = static_cast<const char*>(std::memchr(data, '\n', headerEnd + 2));
  line = line != nullptr ? line + 1 : headerStop;
  while (line < headerStop) {
    const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', headerStop - line));
    if (lineEnd == nullptr) {
      lineEnd = headerStop;
    }
    const char* valueEnd = lineEnd > line && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
    long long value = 0;
    const int found = ReadLengthField(line, valueEnd, &value);
    if (found < 0 || (found > 0 && bHasLength && value != contentLength)) {
      return kUpgradeReplyMalformed;
    }
    if (found > 0) {
      bHasLength = true;
      contentLength = value;
    }
    line = lineEnd + 1;
  }
  reply->bHeaderComplete = true;
  reply->nBodyOffset = bodyOffset;
  reply->nBodyLength = bHasLength ? static_cast<int>(contentLength) : length - bodyOffset;
  reply->bHasLength = bHasLength;
  return bHasLength && contentLength > length - bodyOffset ? kUpgradeReplyIncomplete
                                                           : kUpgradeReplyComplete;
}

int ExtractUpgradeApiText(const char* body, char* apiText) {
  Json::Value root;
  if (!ParseJson(body, &root)) {
    return kUpgradeApiNotJson;
  }
  if (!root.isObject() || !CopyString(root, "api", apiText, kUpgradeApiTextSize - 1)) {
    return kUpgradeApiRejected;
  }
  return kUpgradeApiFound;
}

int ParseUpgradeReply(const char* plainJson, tag_TVK_UPGRADE_RECEIVE_INFO* record) {
  Json::Value root;
  if (!ParseJson(plainJson, &root) || !root.isObject()) {
    return 0;
  }
  const Json::Value& result = root.get("result_versions", Json::Value());
  if (result.isNull() || !IsTrue(result)) {
    return 0;
  }
  std::memset(record, 0, sizeof(*record));
  const Json::Value& version = root.get("version", Json::Value());
  if (!version.isObject()) {
    return 0;
  }
  char szVersion[32];
  if (!CopyString(version, "softwareVersion", szVersion, sizeof(szVersion) - 1) ||
      !SplitVersion(szVersion, record->softwareVersion)) {
    return 0;
  }
  if (!CopyString(version, "urlConn", record->urlConn, sizeof(record->urlConn) - 1) ||
      !CopyString(version, "addTime", record->addTime, sizeof(record->addTime) - 1)) {
    return 0;
  }
  return 1;
}
