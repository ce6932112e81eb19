// What a server says it takes, from its connect _result: the Enhanced RTMP
// capability flags (capsEx), the codecs it lists (fourCcList) and the
// per-codec flags of videoFourCcInfoMap and audioFourCcInfoMap, wherever they
// are in the reply's objects. A server that says nothing gets what the host
// gives, as before: the answers are "unknown" then, never "no".
#ifndef TVK_RTMP_RTMPSERVERCAPS_H
#define TVK_RTMP_RTMPSERVERCAPS_H

#include <cstddef>
#include <cstdint>

// capsEx bits.
constexpr uint32_t kRtmpCapsExReconnect = 0x01;
constexpr uint32_t kRtmpCapsExMultitrack = 0x02;
// FourCcInfoMap flags.
constexpr uint32_t kRtmpFourCcCanDecode = 0x01;
constexpr uint32_t kRtmpFourCcCanEncode = 0x02;
constexpr uint32_t kRtmpFourCcCanForward = 0x04;
// The wildcard entry '*', as a FourCC value no codec has.
constexpr uint32_t kRtmpFourCcWildcard = 0x2A;

struct RtmpServerCaps {
  static constexpr int kMaxCodecs = 16;  // entries kept per list; more are ignored
  struct Codec {
    uint32_t fourCc;  // kRtmpFourCcWildcard for '*'
    uint32_t flags;   // kRtmpFourCc* flags; fourCcList entries have none
  };
  struct CodecList {
    bool present;  // the server sent the property
    int count;
    Codec codecs[kMaxCodecs];
  };

  bool hasCapsEx;
  uint32_t capsEx;
  CodecList fourCcList;
  CodecList videoMap;
  CodecList audioMap;
};

// Reads the properties of every object in a connect _result (body from the
// command name's marker on). False, with *caps empty, when the body is not
// an AMF0 command; a reply without the properties gives true and an empty
// record.
bool ReadRtmpServerCaps(const char* body, size_t length, RtmpServerCaps* caps);

enum RtmpCapsAnswer { RTMP_CAPS_UNKNOWN, RTMP_CAPS_YES, RTMP_CAPS_NO };

// Whether the server takes a codec sent in Enhanced RTMP's form: the kind's
// info map decides when present (its '*' entry over the codec's own; decoding
// or forwarding counts), a listing in fourCcList (or its '*') says yes too.
// UNKNOWN when the server sent neither.
RtmpCapsAnswer RtmpServerTakesCodec(const RtmpServerCaps& caps, uint32_t fourCc, bool video);
// Whether the server takes multitrack messages: capsEx's bit, UNKNOWN without capsEx.
RtmpCapsAnswer RtmpServerTakesMultitrack(const RtmpServerCaps& caps);

#endif  // TVK_RTMP_RTMPSERVERCAPS_H
