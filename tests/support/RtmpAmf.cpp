/*
 * Encodes AmfValue trees to AMF0 bytes and decodes them back with a bounds-checked cursor.
 * AmfEncode writes a marker byte and then the payload, recursing through PutProperties for objects
 * and ECMA arrays and directly for strict array elements. AmfDecodeAll calls Reader::Value
 * repeatedly until the input is used up. Every read checks the remaining length first, nesting is
 * capped at kMaxDepth, and an unknown marker makes decoding return false. Numbers travel as the
 * big-endian bit pattern of the double.
 */
#include "support/RtmpAmf.h"

#include <cstring>

namespace tvktest {
namespace {

// Marker bytes of the AMF0 types this codec handles; the reader rejects every other marker.
enum : uint8_t {
  kMarkerNumber = 0x00,
  kMarkerBoolean = 0x01,
  kMarkerString = 0x02,
  kMarkerObject = 0x03,
  kMarkerNull = 0x05,
  kMarkerUndefined = 0x06,
  kMarkerEcmaArray = 0x08,
  kMarkerObjectEnd = 0x09,
  kMarkerStrictArray = 0x0A,
  kMarkerLongString = 0x0C,
};

// The top value is depth 0 and each property or element adds one, so a value at depth 33 makes
// decoding fail.
const int kMaxDepth = 32;

void PutBE(Bytes* out, uint64_t v, int bytes) {
  // Writes the low `bytes` bytes of v, most significant first, e.g. v = 0x0102 with bytes = 2
  // gives 01 02.
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutName(Bytes* out, const std::string& s) {
  PutBE(out, s.size(), 2);
  out->insert(out->end(), s.begin(), s.end());
}

void PutProperties(Bytes* out, const std::vector<AmfValue::Property>& props) {
  for (const AmfValue::Property& p : props) {
    PutName(out, p.first);
    AmfEncode(p.second, out);
  }
  // An empty name followed by the end marker closes the list; the reader's Properties looks for
  // exactly this sequence.
  out->push_back(0);
  out->push_back(0);
  out->push_back(kMarkerObjectEnd);
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t length) : p_(data), end_(data + length) {}
  bool AtEnd() const { return p_ == end_; }

  bool Value(AmfValue* v, int depth) {
    // Depth is checked before the marker is consumed, so a value that is too deep fails without
    // advancing.
    if (depth > kMaxDepth || p_ == end_) return false;
    uint8_t marker = *p_++;
    switch (marker) {
      case kMarkerNumber: {
        uint64_t bits;
        if (!Uint(8, &bits)) return false;
        v->kind = AmfValue::kNumber;
        // The 64 bits are copied straight into the double, so NaN payloads and -0 round-trip
        // unchanged.
        std::memcpy(&v->number, &bits, 8);
        return true;
      }
      case kMarkerBoolean:
        if (p_ == end_) return false;
        v->kind = AmfValue::kBoolean;
        // Any nonzero byte reads as true.
        v->boolean = *p_++ != 0;
        return true;
      case kMarkerString:
        v->kind = AmfValue::kString;
        return Text(2, &v->string);
      case kMarkerLongString:
        v->kind = AmfValue::kString;
        return Text(4, &v->string);
      case kMarkerNull:
        v->kind = AmfValue::kNull;
        return true;
      case kMarkerUndefined:
        v->kind = AmfValue::kUndefined;
        return true;
      case kMarkerObject:
        v->kind = AmfValue::kObject;
        return Properties(v, depth);
      case kMarkerEcmaArray: {
        uint64_t count;
        if (!Uint(4, &count)) return false;
        v->kind = AmfValue::kEcmaArray;
        return Properties(v, depth);
      }
      case kMarkerStrictArray: {
        uint64_t count;
        if (!Uint(4, &count)) return false;
        v->kind = AmfValue::kStrictArray;
        // A large count in short input fails at the first missing element, since each element
        // needs at least its marker byte.
        for (uint64_t i = 0; i < count; ++i) {
          AmfValue e;
          if (!Value(&e, depth + 1)) return false;
          v->elements.push_back(e);
        }
        return true;
      }
      default:
        return false;
    }
  }

 private:
  bool Uint(int bytes, uint64_t* v) {
    if (end_ - p_ < bytes) return false;
    *v = 0;
    // Big-endian, e.g. bytes 00 05 give 5.
    for (int i = 0; i < bytes; ++i) *v = (*v << 8) | *p_++;
    return true;
  }

  bool Text(int lengthBytes, std::string* s) {
    uint64_t n;
    // The declared length is compared with the bytes left before copying, so a length past the end
    // fails instead of reading beyond the buffer.
    if (!Uint(lengthBytes, &n) || static_cast<uint64_t>(end_ - p_) < n) return false;
    s->assign(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
    p_ += n;
    return true;
  }

  bool Properties(AmfValue* v, int depth) {
    for (;;) {
      std::string name;
      if (!Text(2, &name)) return false;
      // An empty name ends the list only when the end marker follows; otherwise it is an ordinary
      // property name and its value is read.
      if (name.empty() && p_ != end_ && *p_ == kMarkerObjectEnd) {
        ++p_;
        return true;
      }
      AmfValue value;
      if (!Value(&value, depth + 1)) return false;
      // Duplicate names are kept in wire order.
      v->properties.emplace_back(name, value);
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

AmfValue AmfValue::Number(double d) {
  AmfValue v;
  v.kind = kNumber;
  v.number = d;
  return v;
}

AmfValue AmfValue::Boolean(bool b) {
  AmfValue v;
  v.kind = kBoolean;
  v.boolean = b;
  return v;
}

AmfValue AmfValue::String(const std::string& s) {
  AmfValue v;
  v.kind = kString;
  v.string = s;
  return v;
}

AmfValue AmfValue::Null() {
  // A default AmfValue already has kind kNull.
  return AmfValue();
}

AmfValue AmfValue::Undefined() {
  AmfValue v;
  v.kind = kUndefined;
  return v;
}

AmfValue AmfValue::Object(std::vector<Property> props) {
  AmfValue v;
  v.kind = kObject;
  v.properties = std::move(props);
  return v;
}

const AmfValue* AmfValue::Find(const std::string& name) const {
  for (const Property& p : properties)
    if (p.first == name) return &p.second;
  return nullptr;
}

std::string AmfValue::Text(const std::string& name) const {
  const AmfValue* v = Find(name);
  // Missing and non-string properties both give an empty string, the same as an empty string
  // value.
  return v && v->kind == kString ? v->string : std::string();
}

void AmfEncode(const AmfValue& v, Bytes* out) {
  switch (v.kind) {
    case AmfValue::kNumber: {
      uint64_t bits;
      std::memcpy(&bits, &v.number, 8);
      out->push_back(kMarkerNumber);
      PutBE(out, bits, 8);
      break;
    }
    case AmfValue::kBoolean:
      out->push_back(kMarkerBoolean);
      out->push_back(v.boolean ? 1 : 0);
      break;
    case AmfValue::kString:
      // Sizes up to 65,535 fit the two-byte length; larger strings take the long-string marker and
      // a four-byte length.
      if (v.string.size() < 65536) {
        out->push_back(kMarkerString);
        PutName(out, v.string);
      } else {
        out->push_back(kMarkerLongString);
        PutBE(out, v.string.size(), 4);
        out->insert(out->end(), v.string.begin(), v.string.end());
      }
      break;
    case AmfValue::kObject:
      out->push_back(kMarkerObject);
      PutProperties(out, v.properties);
      break;
    case AmfValue::kEcmaArray:
      out->push_back(kMarkerEcmaArray);
      // The count written is the property count, followed by the same name/value list and end
      // marker an object uses.
      PutBE(out, v.properties.size(), 4);
      PutProperties(out, v.properties);
      break;
    case AmfValue::kStrictArray:
      out->push_back(kMarkerStrictArray);
      PutBE(out, v.elements.size(), 4);
      for (const AmfValue& e : v.elements) AmfEncode(e, out);
      break;
    case AmfValue::kNull:
      out->push_back(kMarkerNull);
      break;
    case AmfValue::kUndefined:
      out->push_back(kMarkerUndefined);
      break;
  }
}

Bytes AmfEncodeAll(const std::vector<AmfValue>& values) {
  Bytes out;
  for (const AmfValue& v : values) AmfEncode(v, &out);
  return out;
}

bool AmfDecodeAll(const uint8_t* data, size_t length, std::vector<AmfValue>* out) {
  Reader reader(data, length);
  // Zero-length input decodes to no values and returns true.
  while (!reader.AtEnd()) {
    AmfValue v;
    if (!reader.Value(&v, 0)) return false;
    out->push_back(v);
  }
  return true;
}

}  // namespace tvktest
