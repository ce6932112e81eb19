/*
 * Tests BuildRtmpColorInfoBody, which writes the Metadata body that carries a video's colour
 * information into a caller's buffer. Each case builds its expected bytes from the AMF helpers and
 * compares them in hex. It then checks that a buffer one byte short is refused with 0. A track id
 * of -1 selects the single-track header and ids 0 to 255 select the track prefix, while 256 and -2
 * are refused.
 */
#include "rtmp/RtmpColorInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "RtmpBytes.h"

namespace {

const uint32_t kHvc1 = 0x68766331, kAv01 = 0x61763031;

// Expected bytes of a named nested AMF0 object: the property name, the object marker 0x03, the
// properties in order, then the end marker 0 0 9.
std::string Obj(const std::string& name, const std::string& properties) {
  return AmfName(name) + Bytes({0x03}) + properties + Bytes({0, 0, 9});
}
std::string Num(const std::string& name, double v) { return AmfName(name) + AmfNum(v); }

// All three groups known; contentLight {1000, 400} must come out as maxFall 400 then maxCLL 1000
// in the expected hdrCll below, so the fields are not written in struct order.
VideoColorInfo Hdr10() {
  VideoColorInfo c;
  c.hasColorDescription = true;
  c.colorPrimaries = 9;
  c.transferCharacteristics = 16;
  c.matrixCoefficients = 9;
  c.bitDepth = 10;
  c.hasMasteringDisplay = true;
  c.masteringDisplay = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329, 1000, 0.0001};
  c.hasContentLight = true;
  c.contentLight = {1000, 400};
  return c;
}

// The body: the Metadata packet's header (a command frame for a single-track
// stream, the track prefix otherwise), "colorInfo", and only the groups known.
TEST(RtmpColorInfo, BodiesForWhatIsKnown) {
  const std::string config = Obj("colorConfig", Num("bitDepth", 10) + Num("colorPrimaries", 9) +
                                                    Num("transferCharacteristics", 16) +
                                                    Num("matrixCoefficients", 9));
  const std::string cll = Obj("hdrCll", Num("maxFall", 400) + Num("maxCLL", 1000));
  const std::string mdcv =
      Obj("hdrMdcv", Num("redX", 0.68) + Num("redY", 0.32) + Num("greenX", 0.265) + Num("greenY", 0.69) +
                         Num("blueX", 0.15) + Num("blueY", 0.06) + Num("whitePointX", 0.3127) +
                         Num("whitePointY", 0.329) + Num("maxLuminance", 1000) +
                         Num("minLuminance", 0.0001));
  // At the top level "colorInfo" is an AMF string value rather than a property name, followed
  // directly by the object.
  auto body = [](const std::string& properties) {
    return AmfStr("colorInfo") + Bytes({0x03}) + properties + Bytes({0, 0, 9});
  };
  // Only a bit depth and no colour description: colorConfig then holds bitDepth alone, and hdrCll
  // and hdrMdcv are left out.
  VideoColorInfo bitDepthOnly;
  bitDepthOnly.bitDepth = 8;
  VideoColorInfo hlgNoDepth;
  hlgNoDepth.hasColorDescription = true;
  hlgNoDepth.colorPrimaries = 9;
  hlgNoDepth.transferCharacteristics = 18;
  hlgNoDepth.matrixCoefficients = 9;
  struct Case {
    const char* what;
    VideoColorInfo info;
    uint32_t fourCc;
    int trackId;
    std::string expected;
  };
  const Case cases[] = {
      {"HDR10, single track", Hdr10(), kHvc1, -1,
       Bytes({0xD4}) + "hvc1" + body(config + cll + mdcv)},
      {"HDR10, track 2", Hdr10(), kAv01, 2, Bytes({0x96, 0x04}) + "av01" + Bytes({2}) + body(config + cll + mdcv)},
      {"bit depth alone", bitDepthOnly, kHvc1, -1, Bytes({0xD4}) + "hvc1" + body(Obj("colorConfig", Num("bitDepth", 8)))},
      {"HLG without a bit depth", hlgNoDepth, kHvc1, 0,
       Bytes({0x96, 0x04}) + "hvc1" + Bytes({0}) +
           body(Obj("colorConfig", Num("colorPrimaries", 9) + Num("transferCharacteristics", 18) +
                                       Num("matrixCoefficients", 9)))},
      {"nothing known: an empty object, the reset", VideoColorInfo(), kHvc1, -1, Bytes({0xD4}) + "hvc1" + body("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char out[kRtmpColorInfoMaxSize];
    // A trackId of -1 expects the header without a track byte; 0 and 2 expect the fourCC followed
    // by the id as one byte.
    const size_t n = BuildRtmpColorInfoBody(c.info, c.fourCc, c.trackId, out, sizeof out);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(Hex(std::string(out, n)), Hex(c.expected));
    // n - 1 is one byte less than the body just written, so a 0 here shows the builder checks room
    // before writing rather than writing past the end.
    EXPECT_EQ(BuildRtmpColorInfoBody(c.info, c.fourCc, c.trackId, out, n - 1), 0u) << "one byte short";
  }
  char out[kRtmpColorInfoMaxSize];
  // The id must fit in the single track byte, so 256 is refused, as is any negative id other than
  // -1.
  EXPECT_EQ(BuildRtmpColorInfoBody(Hdr10(), kHvc1, 256, out, sizeof out), 0u);
  EXPECT_EQ(BuildRtmpColorInfoBody(Hdr10(), kHvc1, -2, out, sizeof out), 0u);
  // The largest body fits the room the header promises.
  EXPECT_GT(BuildRtmpColorInfoBody(Hdr10(), kHvc1, 255, out, sizeof out), 0u);
}

}  // namespace
