// A small, independent AMF0 codec for the test servers: values as a tree,
// encoding, and a bounded decoder that rejects truncated or malformed bytes.
#ifndef TVK_TESTS_SUPPORT_RTMPAMF_H
#define TVK_TESTS_SUPPORT_RTMPAMF_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tvktest {

using Bytes = std::vector<uint8_t>;

struct AmfValue {
  enum Kind { kNumber, kBoolean, kString, kObject, kNull, kUndefined, kEcmaArray, kStrictArray };
  using Property = std::pair<std::string, AmfValue>;

  Kind kind = kNull;
  double number = 0;
  bool boolean = false;
  std::string string;
  std::vector<Property> properties;  // object and ECMA array, in wire order
  std::vector<AmfValue> elements;    // strict array

  static AmfValue Number(double d);
  static AmfValue Boolean(bool b);
  static AmfValue String(const std::string& s);
  static AmfValue Null();
  static AmfValue Undefined();
  static AmfValue Object(std::vector<Property> props);

  bool IsString() const { return kind == kString; }
  bool IsNumber() const { return kind == kNumber; }
  // Property lookup in an object or ECMA array; null when absent.
  const AmfValue* Find(const std::string& name) const;
  // The string value of a property, or "" when absent or not a string.
  std::string Text(const std::string& name) const;
};

// Appends the AMF0 encoding (strings of 65,536 bytes or more as long strings).
void AmfEncode(const AmfValue& value, Bytes* out);
Bytes AmfEncodeAll(const std::vector<AmfValue>& values);

// Decodes consecutive values until the end; false when the bytes end inside a
// value or hold an unknown marker (the values decoded before stay in *out).
bool AmfDecodeAll(const uint8_t* data, size_t length, std::vector<AmfValue>* out);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_RTMPAMF_H
