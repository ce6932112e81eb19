// Small helpers for byte-exact expectations in the RTMP unit tests.
#ifndef TVK_TESTS_RTMP_RTMPBYTES_H
#define TVK_TESTS_RTMP_RTMPBYTES_H

#include <cstdio>
#include <initializer_list>
#include <string>

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

inline std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// An AMF0 short string value: marker, 16-bit length, bytes.
inline std::string AmfStr(const std::string& s) {
  return Bytes({0x02, static_cast<int>(s.size() >> 8), static_cast<int>(s.size() & 0xFF)}) + s;
}

// A property name: 16-bit length, bytes.
inline std::string AmfName(const std::string& s) {
  return Bytes({static_cast<int>(s.size() >> 8), static_cast<int>(s.size() & 0xFF)}) + s;
}

inline std::string AmfNum(double d) {
  unsigned char b[8];
  unsigned long long bits;
  static_assert(sizeof bits == sizeof d, "double is 8 bytes");
  __builtin_memcpy(&bits, &d, sizeof d);
  std::string s(1, '\0');
  for (int i = 7; i >= 0; --i) b[7 - i] = static_cast<unsigned char>(bits >> (i * 8));
  s.append(reinterpret_cast<char*>(b), 8);
  return s;
}

#endif  // TVK_TESTS_RTMP_RTMPBYTES_H
