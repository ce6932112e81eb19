// Bounded walking of AMF0 values in a server's replies: the size of any
// value (nested objects and arrays included), the properties of an object,
// and the number and string values read from them. Every step checks its
// length against what is left; nesting is bounded, so hostile input costs
// one linear pass at most.
#ifndef TVK_RTMP_AMF0READER_H
#define TVK_RTMP_AMF0READER_H

#include <cstddef>

#include "rtmp/Amf0.h"

// Deepest nesting of objects and arrays stepped over.
constexpr int kAmfMaxDepth = 32;

// The bytes of the AMF0 value at data, its marker included; 0 when it runs
// past length, nests deeper than kAmfMaxDepth or has a marker that cannot be
// stepped over (AMF3, the reserved ones).
size_t AmfValueSize(const char* data, size_t length, int depth = 0);

// One property of an object: its name and its value (marker included).
struct AmfProperty {
  AmfText name;
  const char* value;
  size_t valueSize;
};

// Calls visit(const AmfProperty&) for each property of the object or ECMA
// array whose value (marker included) is at data. False when it is neither or
// is malformed; the properties visited until then stay visited.
template <class Visit>
bool ForEachAmfProperty(const char* data, size_t length, Visit&& visit);

// The number or string value at data (marker included); false when it is
// another type or cut short.
bool ReadAmfNumberValue(const char* data, size_t length, double* value);
bool ReadAmfStringValue(const char* data, size_t length, AmfText* text);

namespace amf_detail {
// Where an object's properties begin (behind the marker, and an ECMA
// array's count); 0 when the value is not an object.
size_t PropertiesOffset(const char* data, size_t length);
}  // namespace amf_detail

template <class Visit>
bool ForEachAmfProperty(const char* data, size_t length, Visit&& visit) {
  size_t pos = amf_detail::PropertiesOffset(data, length);
  if (pos == 0) return false;
  while (pos + 2 <= length) {
    const size_t nameLength = GetInt16BE(data + pos);
    pos += 2;
    if (nameLength > length - pos) return false;
    const AmfText name{data + pos, static_cast<int32_t>(nameLength)};
    pos += nameLength;
    if (pos >= length) return false;
    if (nameLength == 0 && static_cast<unsigned char>(data[pos]) == AMF_OBJECT_END) return true;
    const size_t valueSize = AmfValueSize(data + pos, length - pos, 1);
    if (valueSize == 0) return false;
    visit(AmfProperty{name, data + pos, valueSize});
    pos += valueSize;
  }
  return false;
}

#endif  // TVK_RTMP_AMF0READER_H
