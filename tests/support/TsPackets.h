// Reading 188-byte transport stream packets back in tests: header fields, the
// payload behind any adaptation field, and PES reassembly per PID.
#ifndef TVK_TESTS_SUPPORT_TSPACKETS_H
#define TVK_TESTS_SUPPORT_TSPACKETS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tvktest {

using Bytes = std::vector<uint8_t>;

const size_t kTsPacketSize = 188;

inline int TsPid(const uint8_t* p) {
  return ((p[1] & 0x1F) << 8) | p[2];
}
inline bool TsUnitStart(const uint8_t* p) {
  return (p[1] & 0x40) != 0;
}
inline int TsCounter(const uint8_t* p) {
  return p[3] & 0x0F;
}
inline int TsAdaptationControl(const uint8_t* p) {
  return (p[3] >> 4) & 0x03;
}

// Payload bytes of a packet (behind the adaptation field, if any).
Bytes TsPayload(const uint8_t* packet);

// Splits a run of packets into 188-byte packets.
std::vector<const uint8_t*> TsSplit(const uint8_t* data, size_t count);

// Every PES unit of `pid`, reassembled from its packets in order.
std::vector<Bytes> TsPesUnits(const std::vector<const uint8_t*>& packets, int pid);

// A PES unit's timestamps (90 kHz; dts is the pts when the header has none)
// and the elementary stream bytes behind its header.
struct TsPesFrame {
  int64_t pts = 0;
  int64_t dts = 0;
  Bytes payload;
};
// The PES units of `pid` as frames; units without a PTS are left out.
std::vector<TsPesFrame> TsPesFrames(const std::vector<const uint8_t*>& packets, int pid);

// Hex text ("47 40 00 ...") into bytes; spaces ignored.
Bytes HexBytes(const std::string& text);

// The 33-bit value of a 5-byte PTS/DTS field.
int64_t TsTimestamp(const uint8_t* field);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_TSPACKETS_H
