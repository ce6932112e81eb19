// Presentation order of an HEVC Annex-B stream read in decoding order: each
// access unit's picture order count from its first slice header, against the
// SPS and PPS the stream carried before it. A raw stream has no timestamps;
// with this a stream with B-frames gets presentation times that put its
// pictures back in the order the encoder meant.
#ifndef TVKCAST_HEVCPICTUREORDER_H
#define TVKCAST_HEVCPICTUREORDER_H

#include <cstddef>
#include <cstdint>

namespace tvkcast {

class CHevcPictureOrder {
 public:
  // From the stream's start (and again for each pass of a looped file).
  void Reset();

  // The next access unit in decoding order (Annex-B, start codes on): how
  // many frame durations its presentation lies behind its decoding time,
  // given that the first picture is presented reorderFrames durations after
  // it is decoded. 0 when its order cannot be read (no SPS or PPS yet, a
  // cut slice header) or it would come out negative.
  int Delay(const uint8_t* unit, size_t length, int reorderFrames);

 private:
  struct Pps {
    bool known = false;
    bool outputFlagPresent = false;
    uint8_t extraSliceHeaderBits = 0;
  };
  void TakePps(const uint8_t* nal, size_t length);
  // The picture order count of a first slice segment; false when unreadable.
  bool ReadPoc(const uint8_t* nal, size_t length, int type, int64_t* poc);

  bool m_hasSps = false;
  bool m_separatePlanes = false;
  int m_log2MaxPocLsb = 4;
  Pps m_pps[64];
  int64_t m_decoded = 0;      // access units seen
  int64_t m_base = 0;         // decoding index of the last picture that reset the order
  int64_t m_basePoc = 0;      // its picture order count
  int64_t m_prevTid0Poc = 0;  // of the last TemporalId-0 reference picture
};

}  // namespace tvkcast

#endif  // TVKCAST_HEVCPICTUREORDER_H
