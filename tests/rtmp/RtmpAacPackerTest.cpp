/*
 * Tests CRtmpAacPacker, which turns AAC frames into RTMP audio bodies and keeps the configuration
 * behind the sequence header. SetFormat states the format, either as rate and channels or as
 * explicit configuration bytes. PackFrame strips any ADTS header and reports when the stream
 * changed the configuration, and BuildSequenceHeader writes the header from the current
 * configuration. The tests cover the order between these calls. The first ADTS header can replace
 * a format given as numbers, and later headers must agree with it. Explicit bytes stay in place.
 */
#include "rtmp/RtmpAacPacker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtmpBytes.h"

namespace {

// An ADTS frame: header (7 bytes, 9 with a CRC) and payload.
std::string AdtsFrame(int objectType, int index, int channelConfig, const std::string& payload,
                      bool crc = false) {
  // n is the whole frame length, header included. For the 4-byte payload without CRC it is 11:
  // byte 3 gets 0, byte 4 gets 11 >> 3 = 1, and byte 5 gets (3 << 5) | 0x1F = 0x7F.
  const size_t n = (crc ? 9 : 7) + payload.size();
  std::string h = Bytes({0xFF, crc ? 0xF0 : 0xF1,
                         ((objectType - 1) << 6) | (index << 2) | (channelConfig >> 2),
                         ((channelConfig & 3) << 6) | static_cast<int>((n >> 11) & 3),
                         static_cast<int>((n >> 3) & 0xFF),
                         static_cast<int>(((n & 7) << 5) | 0x1F), 0xFC});
  // The CRC bytes are filler; the packer is only expected to strip them along with the header.
  if (crc) h += Bytes({0xAB, 0xCD});
  return h + payload;
}

// One call's outcome: the result code, the body joined from all parts, and the newConfig flag
// PackFrame sets.
struct Packed {
  CRtmpAacPacker::PackResult result;
  std::string body;
  bool newConfig;
};

Packed Pack(CRtmpAacPacker& packer, const std::string& frame) {
  const std::vector<uint8_t> bytes(frame.begin(), frame.end());
  RtmpBodyParts parts;
  Packed p;
  // 0xAF goes in as the byte that leads every body. The parts point into bytes, so they are
  // appended before it goes out of scope.
  p.result = packer.PackFrame(bytes.data(), bytes.size(), 0xAF, &parts, &p.newConfig);
  for (const RtmpBodyPart& part : parts) p.body.append(part.pData, part.nLength);
  return p;
}

std::string Header(const CRtmpAacPacker& packer) {
  char out[kRtmpAacHeaderMaxSize];
  // BuildSequenceHeader returns 0 while no format is set, which gives an empty string here.
  return std::string(out, packer.BuildSequenceHeader(0xAF, out, sizeof out));
}

const std::string kPayload = Bytes({0x21, 0x10, 0x05, 0x00});

TEST(RtmpAacPacker, TheHostsFormatMeansAacLc) {
  CRtmpAacPacker packer;
  EXPECT_EQ(Header(packer), "");  // no format yet
  ASSERT_TRUE(packer.SetFormat(0, 48000, 2, nullptr, 0));
  // The bytes after 0xAF 0x00 are those AacConfigTest expects for LC at 48000 Hz stereo, so a type
  // of 0 is taken as LC.
  EXPECT_EQ(Hex(Header(packer)), Hex(Bytes({0xAF, 0x00, 0x11, 0x90})));
  // Raw frames pass unchanged behind the tag byte and 0x01.
  const Packed raw = Pack(packer, kPayload);
  EXPECT_EQ(raw.result, CRtmpAacPacker::PACK_OK);
  EXPECT_EQ(Hex(raw.body), Hex(Bytes({0xAF, 0x01}) + kPayload));
  EXPECT_FALSE(raw.newConfig);
}

// The first ADTS header decides the configuration; every later one must
// agree with it, or the frame is refused.
TEST(RtmpAacPacker, FirstAdtsHeaderDecidesAndLaterOnesMustAgree) {
  struct Case {
    const char* what;
    int objectType, index, config;  // of the first ADTS header
    bool newConfig;
    std::string header;
  };
  // Every packer starts from the host's 48000 Hz stereo. The first case's ADTS fields (type 2,
  // index 3, config 2) describe that same format, so it alone reports no new configuration.
  const Case cases[] = {
      {"agrees with the host's format", 2, 3, 2, false, Bytes({0xAF, 0x00, 0x11, 0x90})},
      {"another rate and layout", 2, 7, 1, true, Bytes({0xAF, 0x00, 0x13, 0x88})},
      {"AAC Main", 1, 3, 2, true, Bytes({0xAF, 0x00, 0x09, 0x90})},
      {"32 kHz 5.1", 2, 5, 6, true, Bytes({0xAF, 0x00, 0x12, 0xB0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRtmpAacPacker packer;
    ASSERT_TRUE(packer.SetFormat(0, 48000, 2, nullptr, 0));
    const Packed first = Pack(packer, AdtsFrame(c.objectType, c.index, c.config, kPayload));
    EXPECT_EQ(first.result, CRtmpAacPacker::PACK_OK);
    EXPECT_EQ(first.newConfig, c.newConfig);
    EXPECT_EQ(Hex(first.body), Hex(Bytes({0xAF, 0x01}) + kPayload));
    EXPECT_EQ(Hex(Header(packer)), Hex(c.header));
    // A later call with rate and channels does not undo what the stream says.
    ASSERT_TRUE(packer.SetFormat(0, 44100, 1, nullptr, 0));
    EXPECT_EQ(Hex(Header(packer)), Hex(c.header));

    const Packed same = Pack(packer, AdtsFrame(c.objectType, c.index, c.config, kPayload, true));
    EXPECT_EQ(same.result, CRtmpAacPacker::PACK_OK);
    EXPECT_FALSE(same.newConfig);
    EXPECT_EQ(Hex(same.body), Hex(Bytes({0xAF, 0x01}) + kPayload));  // CRC header stripped too
    // Each variant changes exactly one field of the first header, which shows that object type,
    // index and channel configuration are each checked on their own.
    for (const std::string& other :
         {AdtsFrame(c.objectType == 1 ? 2 : 1, c.index, c.config, kPayload),
          AdtsFrame(c.objectType, c.index == 3 ? 4 : 3, c.config, kPayload),
          AdtsFrame(c.objectType, c.index, c.config == 2 ? 1 : 2, kPayload)}) {
      const Packed refused = Pack(packer, other);
      EXPECT_EQ(refused.result, CRtmpAacPacker::PACK_REFUSED) << Hex(other);
      EXPECT_EQ(refused.body, "");
    }
    EXPECT_EQ(Hex(Header(packer)), Hex(c.header));
  }
}

TEST(RtmpAacPacker, ExplicitConfigurationIsCheckedAndKept) {
  CRtmpAacPacker packer;
  const std::string he = Bytes({0x2B, 0x92, 0x08, 0x00});  // HE-AAC, 22.05 kHz core, stereo
  const std::vector<uint8_t> heBytes(he.begin(), he.end());
  // Explicit bytes are checked against the type passed with them, so the same bytes are refused
  // with type 2 and accepted with 5. A refused call leaves no format behind.
  EXPECT_FALSE(packer.SetFormat(2, 0, 0, heBytes.data(), heBytes.size()));  // not LC
  EXPECT_FALSE(packer.SetFormat(5, 0, 0, heBytes.data(), 1));               // cut short
  EXPECT_EQ(Header(packer), "");
  ASSERT_TRUE(packer.SetFormat(5, 0, 0, heBytes.data(), heBytes.size()));
  // The header carries the host's bytes unchanged rather than a rebuilt two-byte form.
  EXPECT_EQ(Hex(Header(packer)), Hex(Bytes({0xAF, 0x00}) + he));
  AacFormat f;
  ASSERT_TRUE(packer.GetFormat(&f));
  EXPECT_EQ(f.sampleRate, 22050);
  // ADTS frames do not replace what the host stated, but must agree among themselves.
  const Packed first = Pack(packer, AdtsFrame(2, 7, 2, kPayload));
  EXPECT_EQ(first.result, CRtmpAacPacker::PACK_OK);
  EXPECT_FALSE(first.newConfig);
  EXPECT_EQ(Hex(Header(packer)), Hex(Bytes({0xAF, 0x00}) + he));
  EXPECT_EQ(Pack(packer, AdtsFrame(2, 3, 2, kPayload)).result, CRtmpAacPacker::PACK_REFUSED);
}

TEST(RtmpAacPacker, ShortAndUnreadableAdtsHeaders) {
  CRtmpAacPacker packer;
  ASSERT_TRUE(packer.SetFormat(0, 48000, 2, nullptr, 0));
  // Three bytes are too few for a header, so nothing is packed. Index 14 is outside the table and
  // is refused. A valid header with an empty payload still packs.
  EXPECT_EQ(Pack(packer, Bytes({0xFF, 0xF1, 0x50})).result, CRtmpAacPacker::PACK_NOTHING);
  EXPECT_EQ(Pack(packer, AdtsFrame(2, 14, 2, kPayload)).result, CRtmpAacPacker::PACK_REFUSED);
  EXPECT_EQ(Pack(packer, AdtsFrame(2, 3, 2, "")).result, CRtmpAacPacker::PACK_OK);
}

}  // namespace
