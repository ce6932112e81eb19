#include "rtmp/Amf0Reader.h"

namespace {

constexpr unsigned char kAmfUndefined = 0x06;
constexpr unsigned char kAmfReference = 0x07;
constexpr unsigned char kAmfEcmaArray = 0x08;
constexpr unsigned char kAmfDate = 0x0B;
constexpr unsigned char kAmfUnsupported = 0x0D;
constexpr unsigned char kAmfXmlDocument = 0x0F;
constexpr unsigned char kAmfTypedObject = 0x10;

// The properties at data up to and including the end marker; 0 when they
// run past length.
size_t PropertiesSize(const char* data, size_t length, int depth) {
  size_t pos = 0;
  while (pos + 2 <= length) {
    const size_t nameLength = GetInt16BE(data + pos);
    pos += 2;
    if (nameLength > length - pos) return 0;
    pos += nameLength;
    if (pos >= length) return 0;
    if (nameLength == 0 && static_cast<unsigned char>(data[pos]) == AMF_OBJECT_END) return pos + 1;
    const size_t value = AmfValueSize(data + pos, length - pos, depth);
    if (value == 0) return 0;
    pos += value;
  }
  return 0;
}

// A fixed-size value of n bytes behind the marker.
size_t Fixed(size_t length, size_t n) { return length >= 1 + n ? 1 + n : 0; }

// A string whose length field has lengthBytes bytes.
size_t Counted(const char* data, size_t length, int lengthBytes) {
  if (length < 1 + static_cast<size_t>(lengthBytes)) return 0;
  const size_t n = lengthBytes == 2 ? GetInt16BE(data + 1) : GetInt32BE(data + 1);
  const size_t head = 1 + static_cast<size_t>(lengthBytes);
  return n <= length - head ? head + n : 0;
}

}  // namespace

size_t AmfValueSize(const char* data, size_t length, int depth) {
  if (data == nullptr || length == 0 || depth > kAmfMaxDepth) return 0;
  const unsigned char marker = static_cast<unsigned char>(data[0]);
  switch (marker) {
    case AMF_NUMBER:
      return Fixed(length, 8);
    case AMF_BOOLEAN:
      return Fixed(length, 1);
    case AMF_STRING:
      return Counted(data, length, 2);
    case AMF_LONG_STRING:
    case kAmfXmlDocument:
      return Counted(data, length, 4);
    case AMF_NULL:
    case kAmfUndefined:
    case kAmfUnsupported:
      return 1;
    case kAmfReference:
      return Fixed(length, 2);
    case kAmfDate:
      return Fixed(length, 8 + 2);  // milliseconds, time zone
    case AMF_OBJECT:
    case kAmfEcmaArray:
    case kAmfTypedObject: {
      const size_t offset = amf_detail::PropertiesOffset(data, length);
      if (offset == 0) return 0;
      const size_t body = PropertiesSize(data + offset, length - offset, depth + 1);
      return body == 0 ? 0 : offset + body;
    }
    case AMF_STRICT_ARRAY: {
      if (length < 5) return 0;
      // Every element takes at least a byte, so the count cannot outrun the
      // bytes: the loop ends at the buffer's end whatever it says.
      const uint32_t count = GetInt32BE(data + 1);
      size_t pos = 5;
      for (uint32_t i = 0; i < count; ++i) {
        const size_t element = AmfValueSize(data + pos, length - pos, depth + 1);
        if (element == 0) return 0;
        pos += element;
      }
      return pos;
    }
    default:
      return 0;  // AMF3, movie clip, record set and unassigned markers
  }
}

size_t amf_detail::PropertiesOffset(const char* data, size_t length) {
  if (data == nullptr || length == 0) return 0;
  switch (static_cast<unsigned char>(data[0])) {
    case AMF_OBJECT:
      return 1;
    case kAmfEcmaArray:
      return length >= 5 ? 5 : 0;  // the count is a hint only
    case kAmfTypedObject: {
      const size_t name = Counted(data, length, 2);  // the class name
      return name == 0 ? 0 : name;
    }
    default:
      return 0;
  }
}

bool ReadAmfNumberValue(const char* data, size_t length, double* value) {
  if (data == nullptr || length < 9 || static_cast<unsigned char>(data[0]) != AMF_NUMBER) {
    return false;
  }
  *value = GetAmfNumber(data + 1);
  return true;
}

bool ReadAmfStringValue(const char* data, size_t length, AmfText* text) {
  if (data == nullptr || length < 3 || static_cast<unsigned char>(data[0]) != AMF_STRING) {
    return false;
  }
  const size_t n = GetInt16BE(data + 1);
  if (n > length - 3) return false;
  *text = AmfText{data + 3, static_cast<int32_t>(n)};
  return true;
}
