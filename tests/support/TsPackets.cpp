#include "support/TsPackets.h"

namespace tvktest {

Bytes TsPayload(const uint8_t* packet) {
  size_t start = 4;
  if (TsAdaptationControl(packet) & 0x2) {
    start = 5 + packet[4];
  }
  if (!(TsAdaptationControl(packet) & 0x1) || start > kTsPacketSize) {
    return Bytes();
  }
  return Bytes(packet + start, packet + kTsPacketSize);
}

std::vector<const uint8_t*> TsSplit(const uint8_t* data, size_t count) {
  std::vector<const uint8_t*> packets;
  for (size_t i = 0; i < count; ++i) {
    packets.push_back(data + i * kTsPacketSize);
  }
  return packets;
}

std::vector<Bytes> TsPesUnits(const std::vector<const uint8_t*>& packets, int pid) {
  std::vector<Bytes> units;
  for (const uint8_t* p : packets) {
    if (TsPid(p) != pid) {
      continue;
    }
    if (TsUnitStart(p)) {
      units.emplace_back();
    }
    if (units.empty()) {
      continue;
    }
    Bytes payload = TsPayload(p);
    units.back().insert(units.back().end(), payload.begin(), payload.end());
  }
  return units;
}

std::vector<TsPesFrame> TsPesFrames(const std::vector<const uint8_t*>& packets, int pid) {
  std::vector<TsPesFrame> frames;
  for (const Bytes& unit : TsPesUnits(packets, pid)) {
    // start code, stream id, length, flags, PTS_DTS_flags, header length
    if (unit.size() < 14 || unit[0] != 0 || unit[1] != 0 || unit[2] != 1) continue;
    const int flags = unit[7] >> 6;
    const size_t payload = 9 + static_cast<size_t>(unit[8]);
    if ((flags & 0x2) == 0 || payload > unit.size()) continue;
    TsPesFrame f;
    f.pts = TsTimestamp(&unit[9]);
    f.dts = flags == 3 && unit.size() >= 19 ? TsTimestamp(&unit[14]) : f.pts;
    f.payload.assign(unit.begin() + static_cast<long>(payload), unit.end());
    frames.push_back(f);
  }
  return frames;
}

Bytes HexBytes(const std::string& text) {
  Bytes bytes;
  int nibbles = 0;
  int value = 0;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;
    }
    value = value * 16 + v;
    if (++nibbles == 2) {
      bytes.push_back(static_cast<uint8_t>(value));
      nibbles = 0;
      value = 0;
    }
  }
  return bytes;
}

int64_t TsTimestamp(const uint8_t* f) {
  return (static_cast<int64_t>((f[0] >> 1) & 0x07) << 30) | (static_cast<int64_t>(f[1]) << 22) |
         (static_cast<int64_t>(f[2] >> 1) << 15) | (static_cast<int64_t>(f[3]) << 7) | (f[4] >> 1);
}

}  // namespace tvktest
