/*
 * Reads the Enhanced RTMP capabilities out of a connect _result's AMF0 body into an RtmpServerCaps
 * record, then answers codec and multitrack questions from that record. ReadRtmpServerCaps skips
 * the command name and the transaction number, then passes every property of each later value to
 * ReadProperty. ReadProperty acts only on the four property names it knows. FourCC lists append to
 * whatever was already read. An info map replaces the stored map only when its whole object
 * parsed.
 */
#include "rtmp/RtmpServerCaps.h"

#include <cstring>

#include "rtmp/Amf0Reader.h"

namespace {

bool NameIs(const AmfText& name, const char* wanted) {
  const size_t n = std::strlen(wanted);
  return static_cast<size_t>(name.nLength) == n && std::memcmp(name.pText, wanted, n) == 0;
}

// A FourCC key or list entry: four characters, or '*'.
bool FourCcOf(const AmfText& text, uint32_t* fourCc) {
  if (text.nLength == 1 && text.pText[0] == '*') {
    *fourCc = kRtmpFourCcWildcard;
    return true;
  }
  if (text.nLength != 4) return false;
  uint32_t v = 0;
  // Packs the four characters big-endian, with the first character in the top byte: "avc1" is
  // 0x61, 0x76, 0x63, 0x31, giving 0x61766331.
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(text.pText[i]);
  *fourCc = v;
  return true;
}

// Flags as a number in 0..2^32 - 1; anything else (NaN, negative) is none.
uint32_t FlagsOf(double d) { return d >= 0 && d < 4294967296.0 ? static_cast<uint32_t>(d) : 0; }

void Add(RtmpServerCaps::CodecList* list, uint32_t fourCc, uint32_t flags) {
  if (list->count < RtmpServerCaps::kMaxCodecs) list->codecs[list->count++] = {fourCc, flags};
}

void ReadFourCcList(const char* value, size_t size, RtmpServerCaps::CodecList* list) {
  if (static_cast<unsigned char>(value[0]) != AMF_STRICT_ARRAY || size < 5) return;
  // present is set as soon as the marker is right, even when no element is a usable FourCC. An
  // empty or invalid list therefore makes RtmpServerTakesCodec answer NO rather than UNKNOWN.
  list->present = true;
  size_t pos = 5;  // the value's size was checked: the elements fit
  while (pos < size) {
    const size_t element = AmfValueSize(value + pos, size - pos, 1);
    if (element == 0) return;
    AmfText text;
    uint32_t fourCc;
    if (ReadAmfStringValue(value + pos, element, &text) && FourCcOf(text, &fourCc)) {
      Add(list, fourCc, 0);
    }
    pos += element;
  }
}

void ReadInfoMap(const char* value, size_t size, RtmpServerCaps::CodecList* map) {
  // The map is built in a local and committed only when ForEachAmfProperty reports the whole
  // object was read. A truncated map leaves an earlier one untouched, and a good map replaces it
  // rather than merging.
  RtmpServerCaps::CodecList read{};
  read.present = true;
  const bool whole = ForEachAmfProperty(value, size, [&](const AmfProperty& p) {
    uint32_t fourCc;
    double flags;
    // Keys that are not a FourCC and values that are not numbers are skipped. Through FlagsOf, a
    // value of -1 or NaN stores flags 0, so the codec is listed but takes nothing.
    if (FourCcOf(p.name, &fourCc) && ReadAmfNumberValue(p.value, p.valueSize, &flags)) {
      Add(&read, fourCc, FlagsOf(flags));
    }
  });
  if (whole) *map = read;
}

void ReadProperty(const AmfProperty& p, RtmpServerCaps* caps) {
  double number;
  if (NameIs(p.name, "capsEx")) {
    if (ReadAmfNumberValue(p.value, p.valueSize, &number)) {
      caps->hasCapsEx = true;
      caps->capsEx = FlagsOf(number);
    }
  } else if (NameIs(p.name, "fourCcList")) {
    ReadFourCcList(p.value, p.valueSize, &caps->fourCcList);
  } else if (NameIs(p.name, "videoFourCcInfoMap")) {
    ReadInfoMap(p.value, p.valueSize, &caps->videoMap);
  } else if (NameIs(p.name, "audioFourCcInfoMap")) {
    ReadInfoMap(p.value, p.valueSize, &caps->audioMap);
  }
}

const RtmpServerCaps::Codec* Find(const RtmpServerCaps::CodecList& list, uint32_t fourCc) {
  for (int i = 0; i < list.count; ++i) {
    if (list.codecs[i].fourCc == fourCc) return &list.codecs[i];
  }
  return nullptr;
}

}  // namespace

// The record is zeroed first, so every return leaves only what this body gave. The result is false
// only when the first value cannot be sized or is not an AMF string.
bool ReadRtmpServerCaps(const char* body, size_t length, RtmpServerCaps* caps) {
  std::memset(caps, 0, sizeof *caps);
  // Command name, then the transaction number, then the objects (properties,
  // information; servers differ in which one carries the capabilities).
  const size_t name = AmfValueSize(body, length);
  if (name == 0 || static_cast<unsigned char>(body[0]) != AMF_STRING) return false;
  size_t pos = name;
  const size_t transaction = AmfValueSize(body + pos, length - pos);
  if (transaction == 0) return true;
  pos += transaction;
  while (pos < length) {
    const size_t value = AmfValueSize(body + pos, length - pos);
    if (value == 0) break;
    ForEachAmfProperty(body + pos, value, [&](const AmfProperty& p) { ReadProperty(p, caps); });
    pos += value;
  }
  return true;
}

// A listing in fourCcList, or its '*', is checked before the map. In the map, '*' is looked up
// before the codec itself: {'*': 0, avc1: 1} with no list gives NO for avc1. An encode-only entry
// (0x02) also gives NO.
RtmpCapsAnswer RtmpServerTakesCodec(const RtmpServerCaps& caps, uint32_t fourCc, bool video) {
  constexpr uint32_t kTakes = kRtmpFourCcCanDecode | kRtmpFourCcCanForward;
  const RtmpServerCaps::CodecList& map = video ? caps.videoMap : caps.audioMap;
  const bool listed = caps.fourCcList.present && (Find(caps.fourCcList, fourCc) != nullptr ||
                                                  Find(caps.fourCcList, kRtmpFourCcWildcard) != nullptr);
  if (listed) return RTMP_CAPS_YES;
  if (map.present) {
    // The wildcard overrides the codec's own entry.
    const RtmpServerCaps::Codec* entry = Find(map, kRtmpFourCcWildcard);
    if (entry == nullptr) entry = Find(map, fourCc);
    return entry != nullptr && (entry->flags & kTakes) != 0 ? RTMP_CAPS_YES : RTMP_CAPS_NO;
  }
  return caps.fourCcList.present ? RTMP_CAPS_NO : RTMP_CAPS_UNKNOWN;
}

RtmpCapsAnswer RtmpServerTakesMultitrack(const RtmpServerCaps& caps) {
  if (!caps.hasCapsEx) return RTMP_CAPS_UNKNOWN;
  return (caps.capsEx & kRtmpCapsExMultitrack) != 0 ? RTMP_CAPS_YES : RTMP_CAPS_NO;
}
