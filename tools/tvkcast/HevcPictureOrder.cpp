#include "HevcPictureOrder.h"

#include "video/AnnexBScanner.h"
#include "video/BitReader.h"
#include "video/HevcParameterSets.h"

namespace tvkcast {

namespace {

// The slice header fields read lie in its first bytes.
constexpr size_t kHeaderReadSize = 64;

bool IsSliceType(int type) {
  return type <= 9 || (type >= 16 && type <= 21);
}

bool IsIdr(int type) {
  return type == 19 || type == 20;
}

}  // namespace

void CHevcPictureOrder::Reset() {
  *this = CHevcPictureOrder();
}

void CHevcPictureOrder::TakePps(const uint8_t* nal, size_t length) {
  uint8_t rbsp[kHeaderReadSize];
  const size_t n = CopyRbsp(nal + 2, length - 2, rbsp, sizeof rbsp);
  CBitReader r(rbsp, n);
  const uint32_t id = r.ReadUe();
  r.ReadUe();   // pps_seq_parameter_set_id
  r.ReadBit();  // dependent_slice_segments_enabled_flag
  Pps pps;
  pps.outputFlagPresent = r.ReadBit() != 0;
  pps.extraSliceHeaderBits = static_cast<uint8_t>(r.ReadBits(3));
  pps.known = true;
  if (r.Ok() && id < 64) m_pps[id] = pps;
}

bool CHevcPictureOrder::ReadPoc(const uint8_t* nal, size_t length, int type, int64_t* poc) {
  uint8_t rbsp[kHeaderReadSize];
  const size_t n = CopyRbsp(nal + 2, length - 2, rbsp, sizeof rbsp);
  CBitReader r(rbsp, n);
  if (r.ReadBit() == 0) return false;         // not the picture's first slice segment
  if (type >= 16 && type <= 23) r.ReadBit();  // no_output_of_prior_pics_flag
  const uint32_t ppsId = r.ReadUe();
  if (!r.Ok() || ppsId >= 64 || !m_pps[ppsId].known || !m_hasSps) return false;
  const Pps& pps = m_pps[ppsId];
  r.SkipBits(pps.extraSliceHeaderBits);
  r.ReadUe();  // slice_type
  if (pps.outputFlagPresent) r.ReadBit();
  if (m_separatePlanes) r.SkipBits(2);
  const int64_t lsb = IsIdr(type) ? 0 : r.ReadBits(m_log2MaxPocLsb);
  if (!r.Ok()) return false;
  // 8.3.1: the most significant part follows the previous TemporalId-0
  // picture's; IRAP pictures that start a sequence (IDR, BLA) restart it.
  const int64_t maxLsb = int64_t{1} << m_log2MaxPocLsb;
  int64_t msb = 0;
  if (!(type >= 16 && type <= 20)) {
    const int64_t prevLsb = m_prevTid0Poc & (maxLsb - 1);
    const int64_t prevMsb = m_prevTid0Poc - prevLsb;
    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
      msb = prevMsb + maxLsb;
    } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
      msb = prevMsb - maxLsb;
    } else {
      msb = prevMsb;
    }
  }
  *poc = msb + lsb;
  return true;
}

int CHevcPictureOrder::Delay(const uint8_t* unit, size_t length, int reorderFrames) {
  const int64_t index = m_decoded++;
  CAnnexBScanner scanner(unit, length);
  const uint8_t* nal;
  size_t n;
  while (scanner.Next(&nal, &n)) {
    if (n < 3) continue;
    const int type = HevcNalTypeOf(nal[0]);
    if (type == HEVC_NAL_SPS) {
      HevcSpsInfo sps;
      if (ParseHevcSps(nal, n, &sps) && sps.hasPictureOrder) {
        m_hasSps = true;
        m_separatePlanes = sps.separateColourPlanes;
        m_log2MaxPocLsb = sps.log2MaxPocLsb;
      }
    } else if (type == HEVC_NAL_PPS) {
      TakePps(nal, n);
    } else if (IsSliceType(type)) {
      int64_t poc = 0;
      if (!ReadPoc(nal, n, type, &poc)) return 0;
      const int temporalId = (nal[1] & 0x07) - 1;
      // RADL, RASL and sub-layer non-reference pictures do not carry the
      // count on.
      const bool subLayerNonReference = type <= 14 && type % 2 == 0;
      if (temporalId == 0 && !(type >= 6 && type <= 9) && !subLayerNonReference) {
        m_prevTid0Poc = poc;
      }
      // A picture that restarts the count begins a new run of presentation
      // times behind everything decoded before it.
      if (type >= 16 && type <= 20) {
        m_base = index;
        m_basePoc = poc;
      }
      const int64_t delay = m_base + (poc - m_basePoc) + reorderFrames - index;
      return delay < 0 ? 0 : delay > 1000 ? 1000 : static_cast<int>(delay);
    }
  }
  return 0;
}

}  // namespace tvkcast
