/*
 * Encodes AMF0 values and big-endian integers into caller buffers and reads them back. The Put
 * writers check room against end and return nullptr when a value does not fit; they also return
 * nullptr when given a null pos, so calls can be chained and only the final pointer checked. The
 * Write writers do no checking and rely on the caller's sizing. FindAmfStringProperty walks an
 * object body name by name, stepping over number and string values, until the wanted name appears.
 */
#include "rtmp/Amf0.h"

#include <cstring>

namespace {

// The length is taken as given, without measuring s; each constant below passes its literal's
// character count without the terminating NUL, such as 7 for "connect".
constexpr AmfText Lit(const char* s, int n) {
  return AmfText{s, n};
}

// The double's bit pattern is copied into an integer with memcpy and stored most significant byte
// first; the caller must have 8 bytes at pos.
char* StoreDoubleBE(char* pos, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  for (int i = 7; i >= 0; --i) {
    *pos++ = static_cast<char>(bits >> (i * 8));
  }
  return pos;
}

// A null pos fails the check, which is how one failed Put makes every later Put in a chain fail;
// need is a long long so a length plus its header cannot overflow int.
bool Room(const char* pos, const char* end, long long need) {
  return pos != nullptr && end - pos >= need;
}

}  // namespace

const AmfText kAmfConnect = Lit("connect", 7);
const AmfText kAmfApp = Lit("app", 3);
const AmfText kAmfType = Lit("type", 4);
const AmfText kAmfFlashVer = Lit("flashVer", 8);
const AmfText kAmfSwfUrl = Lit("swfUrl", 6);
const AmfText kAmfTcUrl = Lit("tcUrl", 5);
const AmfText kAmfCreateStream = Lit("createStream", 12);
const AmfText kAmfDeleteStream = Lit("deleteStream", 12);

AmfText AmfTextOf(const char* s) {
  return AmfText{s, static_cast<int32_t>(std::strlen(s))};
}

char* PutInt16BE(char* pos, const char* end, int v) {
  if (!Room(pos, end, 2)) return nullptr;
  pos[0] = static_cast<char>(v >> 8);
  pos[1] = static_cast<char>(v);
  return pos + 2;
}

char* PutInt24BE(char* pos, const char* end, int v) {
  if (!Room(pos, end, 3)) return nullptr;
  pos[0] = static_cast<char>(v >> 16);
  pos[1] = static_cast<char>(v >> 8);
  pos[2] = static_cast<char>(v);
  return pos + 3;
}

char* PutInt32BE(char* pos, const char* end, int v) {
  if (!Room(pos, end, 4)) return nullptr;
  const uint32_t u = static_cast<uint32_t>(v);
  pos[0] = static_cast<char>(u >> 24);
  pos[1] = static_cast<char>(u >> 16);
  pos[2] = static_cast<char>(u >> 8);
  pos[3] = static_cast<char>(u);
  return pos + 4;
}

char* PutAmfString(char* pos, const char* end, const AmfText& text) {
  // Both forms ask for length + 5 bytes of room, as peers of this format do.
  if (text.nLength < 0 || !Room(pos, end, static_cast<long long>(text.nLength) + 5)) {
    return nullptr;
  }
  // Lengths up to 65535 fit the 2-byte count of the short form; from 65536 the long-string marker
  // and a 4-byte count are used. "app" becomes the marker, 00 03 and the text: 6 bytes.
  if (text.nLength < 65536) {
    *pos++ = static_cast<char>(AMF_STRING);
    // The room check above already covers the count, so this inner Put cannot fail.
    pos = PutInt16BE(pos, end, text.nLength);
  } else {
    *pos++ = static_cast<char>(AMF_LONG_STRING);
    pos = PutInt32BE(pos, end, text.nLength);
  }
  std::memcpy(pos, text.pText, static_cast<size_t>(text.nLength));
  return pos + text.nLength;
}

char* PutAmfNumber(char* pos, const char* end, double d) {
  // The marker plus the 8-byte double.
  if (!Room(pos, end, 9)) return nullptr;
  *pos++ = static_cast<char>(AMF_NUMBER);
  return StoreDoubleBE(pos, d);
}

char* PutAmfName(char* pos, const char* end, const AmfText& name) {
  // A name carries only a 2-byte count, so longer names are refused.
  if (name.nLength < 0 || name.nLength > 0xFFFF ||
      !Room(pos, end, static_cast<long long>(name.nLength) + 2)) {
    return nullptr;
  }
  pos = PutInt16BE(pos, end, name.nLength);
  std::memcpy(pos, name.pText, static_cast<size_t>(name.nLength));
  return pos + name.nLength;
}

char* PutAmfNamedString(char* pos, const char* end, const AmfText& name, const AmfText& value) {
  // If the name does not fit, its nullptr makes PutAmfString fail too; when only the value is too
  // long, the name's bytes are already written.
  return PutAmfString(PutAmfName(pos, end, name), end, value);
}

char* WriteByte(char* pos, int b) {
  *pos = static_cast<char>(b);
  return pos + 1;
}

char* WriteInt16BE(char* pos, int v) {
  pos[0] = static_cast<char>(v >> 8);
  pos[1] = static_cast<char>(v);
  return pos + 2;
}

// Least significant byte first, unlike the other writers; the count is returned instead of a
// pointer, so callers advance pos by it.
int WriteInt32LE(char* pos, int v) {
  const uint32_t u = static_cast<uint32_t>(v);
  pos[0] = static_cast<char>(u);
  pos[1] = static_cast<char>(u >> 8);
  pos[2] = static_cast<char>(u >> 16);
  pos[3] = static_cast<char>(u >> 24);
  return 4;
}

char* WriteAmfName(char* pos, const char* s) {
  const size_t n = std::strlen(s);
  // Only the low 16 bits of the length are written, and the same number of bytes copied, so the
  // count always matches the text that follows.
  pos = WriteInt16BE(pos, static_cast<int>(n & 0xFFFF));
  std::memcpy(pos, s, n & 0xFFFF);
  return pos + (n & 0xFFFF);
}

char* WriteAmfNumber(char* pos, double d) {
  *pos++ = static_cast<char>(AMF_NUMBER);
  return StoreDoubleBE(pos, d);
}

char* WriteAmfBoolean(char* pos, int flag) {
  *pos++ = static_cast<char>(AMF_BOOLEAN);
  *pos++ = static_cast<char>(flag != 0 ? 1 : 0);
  return pos;
}

// Bytes are read as unsigned char so a byte of 0x80 or more is not sign-extended into the high
// bits.
unsigned GetInt16BE(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return (static_cast<unsigned>(u[0]) << 8) | u[1];
}

uint32_t GetInt24BE(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return (static_cast<uint32_t>(u[0]) << 16) | (static_cast<uint32_t>(u[1]) << 8) | u[2];
}

uint32_t GetInt32BE(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return (static_cast<uint32_t>(u[0]) << 24) | (static_cast<uint32_t>(u[1]) << 16) |
         (static_cast<uint32_t>(u[2]) << 8) | u[3];
}

double GetAmfNumber(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    // Reverses StoreDoubleBE: the first byte becomes the most significant of the 64 bits.
    bits = (bits << 8) | u[i];
  }
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// On a match, returns 1 and points *ppValue into data (no copy) with its length; otherwise returns
// 0 and leaves both outputs untouched. pos is a long long so adding a 16-bit length cannot
// overflow.
int FindAmfStringProperty(const char* data, int length, const AmfText& name, const char** ppValue,
                          int* pValueLength) {
  if (data == nullptr || length <= 0) return 0;
  long long pos = 0;
  while (pos < length) {
    if (pos + 2 > length) return 0;
    const long long n = GetInt16BE(data + pos);
    pos += 2;
    // The check pos + n <= length keeps memcmp inside the buffer before any bytes are compared.
    if (n == name.nLength && pos + n <= length && std::memcmp(data + pos, name.pText, n) == 0) {
      // The value's marker is taken to be a string without looking at it.
      pos += n + 1;
      if (pos + 2 > length) return 0;
      const long long valueLength = GetInt16BE(data + pos);
      pos += 2;
      // For 00 05 "tcUrl" 02 00 03 "abc": the name matches at 2, pos skips to 8, the length 3 is
      // read and the value is data + 10, with 10 + 3 fitting the 13 bytes.
      if (pos + valueLength > length) return 0;
      *ppValue = data + pos;
      *pValueLength = static_cast<int>(valueLength);
      return 1;
    }
    pos += n;
    // A name that ends the buffer has no value marker to read.
    if (pos >= length) return 0;
    const unsigned char marker = static_cast<unsigned char>(data[pos]);
    if (marker == AMF_NUMBER) {
      // A number is its marker plus 8 bytes.
      pos += 9;
    } else if (marker == AMF_STRING) {
      if (pos + 3 > length) return 0;
      // A string is its marker, a 2-byte count and the text; only the count is checked here, and a
      // text running past the end stops the loop at the while test, returning 0.
      pos += 3 + GetInt16BE(data + pos + 1);
    }
    // Any other marker is not stepped over: the walk reads it as the start of
    // the next name, as the replies searched here hold only numbers and strings
    // before the wanted property.
  }
  return 0;
}
