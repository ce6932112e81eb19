#include "rtmp/RtmpAvcPacker.h"

#include <cstring>

#include "video/AnnexBScanner.h"

namespace {

void Keep(const uint8_t* nal, size_t n, unsigned char* field, size_t* pLength) {
  if (*pLength > 0 || n < 1 || n > static_cast<size_t>(kRtmpParameterSetSize)) return;
  std::memcpy(field, nal, n);
  *pLength = n;
}

}  // namespace

CRtmpAvcPacker::CRtmpAvcPacker() : m_sps(), m_nSps(0), m_pps(), m_nPps(0), m_prefix() {}

bool CRtmpAvcPacker::TakeConfiguration(const uint8_t* data, size_t length) {
  CAnnexBScanner scanner(data, length);
  const uint8_t* nal;
  size_t n;
  // The first SPS and PPS seen are kept; later ones do not replace them.
  while (!HasConfiguration() && scanner.Next(&nal, &n)) {
    const int type = nal[0] & 0x1F;
    if (type == AVC_NAL_SPS) {
      // Profile, compatibility and level are copied into the header: an SPS
      // too short to have them is not one.
      if (n >= 4) Keep(nal, n, m_sps, &m_nSps);
    } else if (type == AVC_NAL_PPS) {
      Keep(nal, n, m_pps, &m_nPps);
    }
  }
  return HasConfiguration();
}

size_t CRtmpAvcPacker::BuildSequenceHeader(char* out, size_t size) const {
  const size_t total = 16 + m_nSps + m_nPps;
  if (!HasConfiguration() || size < total) return 0;
  unsigned char* p = reinterpret_cast<unsigned char*>(out);
  *p++ = 0x17;  // key frame, AVC
  *p++ = 0x00;  // sequence header
  *p++ = 0;     // composition time
  *p++ = 0;
  *p++ = 0;
  *p++ = 0x01;  // configuration version
  *p++ = m_sps[1];  // profile
  *p++ = m_sps[2];  // compatibility
  *p++ = m_sps[3];  // level
  *p++ = 0xFF;      // 4-byte NAL lengths
  *p++ = 0xE1;      // one SPS
  *p++ = static_cast<unsigned char>(m_nSps >> 8);
  *p++ = static_cast<unsigned char>(m_nSps);
  std::memcpy(p, m_sps, m_nSps);
  p += m_nSps;
  *p++ = 0x01;  // one PPS
  *p++ = static_cast<unsigned char>(m_nPps >> 8);
  *p++ = static_cast<unsigned char>(m_nPps);
  std::memcpy(p, m_pps, m_nPps);
  return total;
}

bool CRtmpAvcPacker::PackFrame(const uint8_t* data, size_t length, bool keyFrame,
                               int32_t compositionMs, RtmpBodyParts* parts, RtmpFrameFacts* facts) {
  if (facts != nullptr) *facts = RtmpFrameFacts{keyFrame, false};
  parts->clear();
  m_prefix[0] = static_cast<char>(keyFrame ? 0x17 : 0x27);
  m_prefix[1] = 0x01;  // NAL units
  m_prefix[2] = static_cast<char>((compositionMs >> 16) & 0xFF);  // signed 24 bits
  m_prefix[3] = static_cast<char>((compositionMs >> 8) & 0xFF);
  m_prefix[4] = static_cast<char>(compositionMs & 0xFF);
  parts->push_back(RtmpBodyPart{m_prefix, sizeof m_prefix});
  // The message itself delimits the access unit: delimiters stay out.
  if (!m_units.Append(data, length, parts, [](const uint8_t* nal, size_t) {
        return (nal[0] & 0x1F) != AVC_NAL_AUD;
      })) {
    parts->clear();
    return false;
  }
  return true;
}
