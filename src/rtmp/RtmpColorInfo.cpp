/*
 * Writes Enhanced RTMP's colorInfo metadata body into a caller buffer: a video header for the
 * FourCC, then the AMF0 string and an object holding up to three nested number objects. The
 * writers pass a cursor along the chain, and PutMarker hands back null when there is no room or
 * when it is given null. One check at the end turns a null cursor into size 0.
 */
#include "rtmp/RtmpColorInfo.h"

#include "rtmp/Amf0.h"
#include "rtmp/RtmpHevcPacker.h"
#include "rtmp/RtmpMultitrack.h"

namespace {

struct NamedNumber {
  const char* name;
  double value;
};

// Passing a null cursor on keeps an earlier failure from being written over; one free byte is
// needed.
char* PutMarker(char* pos, const char* end, AmfMarker marker) {
  if (pos == nullptr || end - pos < 1) return nullptr;
  *pos = static_cast<char>(marker);
  return pos + 1;
}

// name: { properties }, numbers only.
template <size_t N>
char* PutNumberObject(char* p, const char* end, const char* name, const NamedNumber (&values)[N],
                      size_t count = N) {
  // count lets a caller pass only the filled front of a larger array, as colorConfig does.
  p = PutAmfName(p, end, AmfTextOf(name));
  p = PutMarker(p, end, AMF_OBJECT);
  for (size_t i = 0; i < count; ++i) {
    p = PutAmfNumber(PutAmfName(p, end, AmfTextOf(values[i].name)), end, values[i].value);
  }
  // The empty name and the end marker go out together as one 24-bit value.
  return PutInt24BE(p, end, AMF_OBJECT_END);
}

}  // namespace

size_t BuildRtmpColorInfoBody(const VideoColorInfo& info, uint32_t fourCc, int trackId, char* out,
                              size_t size) {
  // trackId -1 picks the single-track header, and 0 to 255 fit a one-byte track id. The header
  // writers below take no end pointer, so the size must hold kRtmpTrackPrefixSize before any of
  // them runs.
  if (trackId < -1 || trackId > 255 || size < kRtmpTrackPrefixSize) return 0;
  const char* end = out + size;
  char* p = out;
  if (trackId < 0) {
    // The extended header for the FourCC, then its first byte with the
    // command frame type FFmpeg writes there (readers ignore it on Metadata).
    PutRtmpExHeader(p, false, static_cast<RtmpExPacketType>(kRtmpExMetadata), fourCc);
    p[0] = static_cast<char>(kRtmpExHeaderBit | kRtmpExCommandFrame | kRtmpExMetadata);
    p += kRtmpExHeaderSize;
  } else {
    p += PutRtmpVideoTrackPrefix(p, true, kRtmpExMetadata, fourCc, static_cast<uint8_t>(trackId));
  }
  p = PutAmfString(p, end, AmfTextOf("colorInfo"));
  p = PutMarker(p, end, AMF_OBJECT);
  // colorConfig appears when either part is known. For example, bitDepth 10 with no colour
  // description gives n = 1 and an object with bitDepth alone.
  if (info.hasColorDescription || info.bitDepth != 0) {
    // The bit depth leads; the three code points follow when known.
    NamedNumber config[4];
    size_t n = 0;
    if (info.bitDepth != 0) config[n++] = {"bitDepth", static_cast<double>(info.bitDepth)};
    if (info.hasColorDescription) {
      config[n++] = {"colorPrimaries", static_cast<double>(info.colorPrimaries)};
      config[n++] = {"transferCharacteristics", static_cast<double>(info.transferCharacteristics)};
      config[n++] = {"matrixCoefficients", static_cast<double>(info.matrixCoefficients)};
    }
    p = PutNumberObject(p, end, "colorConfig", config, n);
  }
  // maxFall is written before maxCLL.
  if (info.hasContentLight) {
    const NamedNumber cll[] = {{"maxFall", static_cast<double>(info.contentLight.maxFall)},
                               {"maxCLL", static_cast<double>(info.contentLight.maxCll)}};
    p = PutNumberObject(p, end, "hdrCll", cll);
  }
  if (info.hasMasteringDisplay) {
    const VideoMasteringDisplay& d = info.masteringDisplay;
    // The mastering values are written as stored, with no scaling here.
    const NamedNumber mdcv[] = {{"redX", d.redX},
                                {"redY", d.redY},
                                {"greenX", d.greenX},
                                {"greenY", d.greenY},
                                {"blueX", d.blueX},
                                {"blueY", d.blueY},
                                {"whitePointX", d.whitePointX},
                                {"whitePointY", d.whitePointY},
                                {"maxLuminance", d.maxLuminance},
                                {"minLuminance", d.minLuminance}};
    p = PutNumberObject(p, end, "hdrMdcv", mdcv);
  }
  // This closes the colorInfo object, which is empty when nothing is known.
  p = PutInt24BE(p, end, AMF_OBJECT_END);
  // A null cursor anywhere in the chain means the body did not fit, and that is reported as 0.
  return p == nullptr ? 0 : static_cast<size_t>(p - out);
}
