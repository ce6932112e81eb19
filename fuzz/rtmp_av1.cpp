// The host's AV1 temporal units as the RTMP client reads them: the OBU
// reader, the sequence header parser, the AV1CodecConfigurationRecord and the
// AV1 packer. OBUs tile the input exactly up to an error; the packed body is
// the prefix and the input's OBUs without temporal delimiters, each with a
// size field, and every piece lies in the input or the packer's buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzQuiet.h"
#include "rtmp/RtmpAv1Packer.h"
#include "video/Av1Obu.h"

TVK_FUZZ_QUIET_STDOUT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);  // nothing past the end
  const uint8_t* begin = bytes.data();

  CAv1ObuReader reader(begin, size);
  Av1Obu obu;
  CAv1ObuReader::Result result;
  size_t covered = 0, kept = 0, obus = 0;
  while ((result = reader.Next(&obu)) == CAv1ObuReader::OBU_OK) {
    if (obu.data != begin + covered || obu.payload + obu.payloadSize != obu.data + obu.totalSize ||
        obu.totalSize == 0) {
      std::abort();
    }
    covered += obu.totalSize;
    Av1SequenceInfo info;
    if (obu.type == AV1_OBU_SEQUENCE_HEADER &&
        ParseAv1SequenceHeader(obu.payload, obu.payloadSize, &info)) {
      if (info.profile > 2 || info.maxWidth == 0 || info.maxHeight == 0) std::abort();
      uint8_t record[64];
      const size_t n =
          BuildAv1CodecConfigurationRecord(info, obu.data, obu.totalSize, record, sizeof record);
      if (n != 0 && (n != kAv1ConfigHeaderSize + obu.totalSize || record[0] != 0x81)) std::abort();
    }
    if (obu.type == AV1_OBU_FRAME || obu.type == AV1_OBU_FRAME_HEADER) {
      ReadAv1FrameKind(obu.payload, obu.payloadSize, false);
    }
    if (obu.type != AV1_OBU_TEMPORAL_DELIMITER) {
      uint8_t leb[8];
      kept += obu.hasSizeField ? obu.totalSize
                               : obu.headerSize + WriteLeb128(static_cast<uint32_t>(obu.payloadSize), leb) +
                                     obu.payloadSize;
      ++obus;
    }
  }
  if (result == CAv1ObuReader::OBU_END && covered != size) std::abort();

  CRtmpAv1Packer packer;
  packer.TakeConfiguration(begin, size);
  char header[kRtmpVideoSequenceHeaderMaxSize];
  const size_t headerLength = packer.BuildSequenceHeader(header, sizeof header);
  if (packer.HasConfiguration() != (headerLength > 0)) std::abort();
  // Judged before packing, as a move to another connection does: from the
  // sequence header known before this unit.
  const bool probedKey = packer.IsKeyFrame(begin, size, false);
  RtmpBodyParts parts;
  RtmpFrameFacts facts;
  const bool packed = packer.PackFrame(begin, size, (size & 1) != 0, 0, &parts, &facts);
  if (packed != (result == CAv1ObuReader::OBU_END && obus > 0)) std::abort();
  if (packed) {
    size_t total = 0;
    for (size_t i = 1; i < parts.size(); ++i) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(parts[i].pData);
      const bool inInput = p >= begin && p + parts[i].nLength <= begin + size;
      if (!inInput && parts[i].nLength > 7) std::abort();  // the packer's own: a header and size
      total += parts[i].nLength;
    }
    if (parts[0].nLength != kRtmpExHeaderSize || total != kept) std::abort();
    if (facts.keyFrame != probedKey) std::abort();
  }
  return 0;
}
