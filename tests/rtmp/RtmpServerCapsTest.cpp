/*
 * Checks what a connect _result reveals about the server. ReadRtmpServerCaps walks the AMF0 reply
 * into an RtmpServerCaps. RtmpServerTakesCodec and RtmpServerTakesMultitrack turn that into yes,
 * no or unknown. fourCcList, capsEx and the video and audio FourCC info maps count whether they
 * sit in the properties or in the information object. Damaged replies must keep every read inside
 * the body, and the AMF0 value walker's sizes are checked marker by marker.
 */
#include "rtmp/RtmpServerCaps.h"

#include <gtest/gtest.h>

#include <string>

#include "RtmpBytes.h"
#include "rtmp/Amf0Reader.h"

namespace {

// Each FourCC packs its four characters high byte first.
const uint32_t kAvc1 = 0x61766331, kHvc1 = 0x68766331, kAv01 = 0x61763031, kMp4a = 0x6D703461,
               kOpus = 0x4F707573;

// An AMF0 object: marker 0x03, the properties, then the 00 00 09 end marker.
std::string Obj(const std::string& properties) { return Bytes({0x03}) + properties + Bytes({0, 0, 9}); }
std::string Ecma(const std::string& properties) {
  // ECMA array marker 0x08, with a 32-bit count fixed at 1 whatever the properties.
  return Bytes({0x08, 0, 0, 0, 1}) + properties + Bytes({0, 0, 9});
}
std::string List(std::initializer_list<const char*> items) {
  // Strict array marker 0x0A with a 32-bit count; only the low byte is set, so it holds under 256
  // items.
  std::string s = Bytes({0x0A, 0, 0, 0, static_cast<int>(items.size())});
  for (const char* i : items) s += AmfStr(i);
  return s;
}

// A connect _result: properties, then information.
std::string Result(const std::string& properties, const std::string& information) {
  // Transaction 1, as for connect.
  return AmfStr("_result") + AmfNum(1) + properties + information;
}

const std::string kPlainProperties =
    Obj(AmfName("fmsVer") + AmfStr("FMS/3,0,1,123") + AmfName("capabilities") + AmfNum(31));
const std::string kPlainInformation =
    Obj(AmfName("level") + AmfStr("status") + AmfName("code") + AmfStr("NetConnection.Connect.Success"));

struct Answers {
  RtmpCapsAnswer avc1, hvc1, av01, mp4a, opus, multitrack;
};

// What the server's reply makes of each codec and of multitrack.
TEST(RtmpServerCaps, AnswersFromTheReply) {
  const RtmpCapsAnswer U = RTMP_CAPS_UNKNOWN, Y = RTMP_CAPS_YES, N = RTMP_CAPS_NO;
  struct Case {
    const char* what;
    std::string reply;
    Answers expected;
  };
  // Once a list or map is sent, any codec not in it becomes NO, and a wildcard list says YES to
  // every codec but leaves multitrack unknown. In the maps a value of 1, 4 or 5 gives YES and 2
  // alone gives NO. A capsEx of 2 or 3 gives multitrack YES, while 1 or NaN gives NO. A video map
  // alone leaves audio unknown, and the information object is read even behind null properties.
  const Case cases[] = {
      {"a server that says nothing: today's behaviour", Result(kPlainProperties, kPlainInformation),
       {U, U, U, U, U, U}},
      {"fourCcList and capsEx in the properties",
       Result(Obj(AmfName("fourCcList") + List({"hvc1", "av01"}) + AmfName("capsEx") + AmfNum(3)),
              kPlainInformation),
       {N, Y, Y, N, N, Y}},
      {"a listed wildcard", Result(Obj(AmfName("fourCcList") + List({"*"})), kPlainInformation),
       {Y, Y, Y, Y, Y, U}},
      {"info maps in the information object; encode alone does not take",
       Result(kPlainProperties,
              Obj(AmfName("code") + AmfStr("NetConnection.Connect.Success") +
                  AmfName("videoFourCcInfoMap") +
                  Obj(AmfName("hvc1") + AmfNum(1) + AmfName("av01") + AmfNum(2)) +
                  AmfName("audioFourCcInfoMap") + Obj(AmfName("Opus") + AmfNum(4)) +
                  AmfName("capsEx") + AmfNum(1))),
       {N, Y, N, N, Y, N}},
      {"the wildcard overrides the codec's own flags",
       Result(Obj(AmfName("videoFourCcInfoMap") +
                  Obj(AmfName("*") + AmfNum(4) + AmfName("hvc1") + AmfNum(2))),
              kPlainInformation),
       {Y, Y, Y, U, U, U}},
      {"a map as an ECMA array, a list entry beside it",
       Result(Obj(AmfName("audioFourCcInfoMap") + Ecma(AmfName("mp4a") + AmfNum(5)) +
                  AmfName("fourCcList") + List({"avc1"})),
              kPlainInformation),
       {Y, N, N, Y, N, U}},
      {"capsEx as NaN: no bits", Result(Obj(AmfName("capsEx") + AmfNum(0.0 / 0.0)), kPlainInformation),
       {U, U, U, U, U, N}},
      {"null properties (some servers)", Result(Bytes({0x05}), Obj(AmfName("capsEx") + AmfNum(2))),
       {U, U, U, U, U, Y}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RtmpServerCaps caps;
    // Each of these replies parses.
    ASSERT_TRUE(ReadRtmpServerCaps(c.reply.data(), c.reply.size(), &caps));
    EXPECT_EQ(RtmpServerTakesCodec(caps, kAvc1, true), c.expected.avc1);
    EXPECT_EQ(RtmpServerTakesCodec(caps, kHvc1, true), c.expected.hvc1);
    EXPECT_EQ(RtmpServerTakesCodec(caps, kAv01, true), c.expected.av01);
    EXPECT_EQ(RtmpServerTakesCodec(caps, kMp4a, false), c.expected.mp4a);
    EXPECT_EQ(RtmpServerTakesCodec(caps, kOpus, false), c.expected.opus);
    EXPECT_EQ(RtmpServerTakesMultitrack(caps), c.expected.multitrack);
  }
}

// Hostile or broken replies: never a read outside the body; what was read
// before the damage counts, a damaged map counts as not sent.
TEST(RtmpServerCaps, DamagedRepliesStayInsideTheBody) {
  const std::string good = Result(Obj(AmfName("capsEx") + AmfNum(2) + AmfName("videoFourCcInfoMap") +
                                      Obj(AmfName("hvc1") + AmfNum(1))),
                                  kPlainInformation);
  // Every prefix of a good reply, each in a buffer of its own size.
  for (size_t n = 0; n <= good.size(); ++n) {
    const std::string cut = good.substr(0, n);
    RtmpServerCaps caps;
    const bool read = ReadRtmpServerCaps(cut.data(), cut.size(), &caps);
    // A refused prefix leaves nothing to check.
    if (!read) continue;
    const bool mapWhole = caps.videoMap.present;
    // The map counts only when it was read whole, and then its one entry, hvc1, gives YES; a cut
    // map leaves hvc1 unknown, not NO.
    if (mapWhole) {
      EXPECT_EQ(caps.videoMap.count, 1) << n;
    }
    EXPECT_EQ(RtmpServerTakesCodec(caps, kHvc1, true), mapWhole ? RTMP_CAPS_YES : RTMP_CAPS_UNKNOWN) << n;
  }
  struct Case {
    const char* what;
    std::string reply;
    bool read;
  };
  std::string deep = AmfStr("_result") + AmfNum(1);
  // Forty nested objects, each opened under the name a and never closed.
  for (int i = 0; i < 40; ++i) deep += Bytes({0x03}) + AmfName("a");
  // Each case ends with both answers unknown, whether the reply is refused or read. The strict
  // array claims 2^32 - 1 elements but holds one, and 0x11 is the AMF3 switch marker.
  const Case cases[] = {
      {"empty", "", false},
      {"not a command", AmfNum(1), false},
      {"a name longer than the body", Bytes({0x02, 0x7F, 0xFF}) + "_result", false},
      {"nesting past the bound", deep, true},
      {"a strict array counting 2^32 - 1 elements", AmfStr("_result") + AmfNum(1) +
                                                       Obj(AmfName("fourCcList") + Bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF}) +
                                                           AmfStr("hvc1")),
       true},
      {"an AMF3 switch", AmfStr("_result") + AmfNum(1) + Bytes({0x11, 0x0A}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RtmpServerCaps caps;
    EXPECT_EQ(ReadRtmpServerCaps(c.reply.data(), c.reply.size(), &caps), c.read);
    EXPECT_EQ(RtmpServerTakesCodec(caps, kHvc1, true), RTMP_CAPS_UNKNOWN);
    EXPECT_EQ(RtmpServerTakesMultitrack(caps), RTMP_CAPS_UNKNOWN);
  }
}

// The walker's sizes, one per marker it can step over, and its refusals.
TEST(Amf0ValueWalker, ValueSizes) {
  struct Case {
    const char* what;
    std::string value;
    size_t size;  // 0: refused
  };
  // An AMF0 date: the marker, an 8-byte number and a 2-byte time zone, 11 bytes in all.
  const std::string date = Bytes({0x0B}) + std::string(10, '\0');
  // Sizes follow the AMF0 layout: a property name is a 2-byte length plus its bytes, and an object
  // ends with 00 00 09. So an object holding k:1 takes 1 + 3 + 9 + 3 = 16 bytes.
  const Case cases[] = {
      {"number", AmfNum(2), 9},
      {"boolean", Bytes({0x01, 0x01}), 2},
      {"string", AmfStr("abc"), 6},
      {"long string", Bytes({0x0C, 0, 0, 0, 2}) + "ab", 7},
      {"null, undefined, unsupported", Bytes({0x05}), 1},
      {"reference", Bytes({0x07, 0, 1}), 3},
      {"date", date, 11},
      {"object", Obj(AmfName("k") + AmfNum(1)), 1 + 3 + 9 + 3},
      {"ECMA array", Ecma(AmfName("k") + AmfStr("v")), 5 + 3 + 4 + 3},
      {"typed object", Bytes({0x10}) + AmfName("C") + AmfName("k") + AmfNum(1) + Bytes({0, 0, 9}),
       1 + 3 + 3 + 9 + 3},
      {"strict array of two", List({"a", "bc"}), 5 + 4 + 5},
      {"object without its end", Bytes({0x03}) + AmfName("k") + AmfNum(1), 0},
      {"string longer than the bytes", Bytes({0x02, 0, 9}) + "abc", 0},
      {"movie clip (reserved)", Bytes({0x04}), 0},
      {"AMF3", Bytes({0x11, 0x01}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Trailing bytes never count.
    const std::string withTail = c.value + "\x05\x05";
    // Refused values are given only their own bytes, so the trailing nulls cannot complete them.
    // Accepted values are given the tail and must stop before it.
    EXPECT_EQ(AmfValueSize(withTail.data(), c.size == 0 ? c.value.size() : withTail.size()), c.size);
  }
}

}  // namespace
