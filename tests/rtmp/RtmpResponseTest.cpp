/*
 * Checks the helpers that read server replies: command recognition, the transaction and stream id
 * after a _result, properties inside an onStatus info object, values taken from an auth rejection
 * text, and the Adobe challenge response. RecogniseRtmpCommand yields nameEnd. The transaction,
 * stream id and info property readers take nameEnd as their starting offset, so recognition must
 * come first.
 */
#include "rtmp/RtmpResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "RtmpBytes.h"

namespace {

// A command body in a heap copy of exactly its size (reads past it show under ASan).
struct Body {
  explicit Body(const std::string& s) : bytes(s.begin(), s.end()) {}
  // An empty body hands out a null pointer, so the readers are also run with no buffer at all.
  const char* data() const { return bytes.empty() ? nullptr : bytes.data(); }
  int size() const { return static_cast<int>(bytes.size()); }
  std::vector<char> bytes;
};

// An AMF0 null (the command object), then an object holding the given properties, closed by the 00
// 00 09 end marker.
std::string InfoObject(const std::string& props) {
  return Bytes({0x05, 0x03}) + props + Bytes({0, 0, 9});
}

TEST(RtmpResponse, RecognisesCommandsByPrefixOrExactName) {
  struct Case {
    std::string name;
    RtmpCommandKind kind;
  };
  // _error and _result match as prefixes ("_resultable" counts), forceKeyFrame matches only
  // exactly, and anything shorter or different is OTHER.
  const Case cases[] = {
      {"_error", RTMP_COMMAND_ERROR},         {"_errorX", RTMP_COMMAND_ERROR},
      {"_result", RTMP_COMMAND_RESULT},       {"_resultable", RTMP_COMMAND_RESULT},
      {"onStatus", RTMP_COMMAND_ON_STATUS},   {"forceKeyFrame", RTMP_COMMAND_FORCE_KEYFRAME},
      {"forceKeyFrameX", RTMP_COMMAND_OTHER}, {"_erro", RTMP_COMMAND_OTHER},
      {"onBWDone", RTMP_COMMAND_OTHER},       {"", RTMP_COMMAND_OTHER},
  };
  for (const Case& c : cases) {
    const Body body(AmfStr(c.name) + AmfNum(0));
    int nameEnd = -1;
    EXPECT_EQ(RecogniseRtmpCommand(body.data(), body.size(), &nameEnd), c.kind) << c.name;
  }
  // A name running past the message is ignored.
  const Body cut(AmfStr("_result").substr(0, 6));
  int nameEnd = -1;
  EXPECT_EQ(RecogniseRtmpCommand(cut.data(), cut.size(), &nameEnd), RTMP_COMMAND_OTHER);
}

TEST(RtmpResponse, ResultTransactionAndStreamId) {
  struct Case {
    const char* what;
    std::string afterName;
    int hasTransaction;
    int transaction;
    int hasStreamId;
    int streamId;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A transaction counts only when the first value after the name has the number marker, all 8 of
  // its bytes, is not NaN and fits an int; fractions are truncated, so 2.9 gives 2. The stream id
  // is read after the transaction and a null; cut to 5 of its 9 bytes, it is absent while the
  // transaction still reads.
  const Case cases[] = {
      {"connect result", AmfNum(1) + Bytes({0x03}), 1, 1, 0, 0},
      {"2.9 truncates to 2", AmfNum(2.9) + Bytes({0x05}), 1, 2, 0, 0},
      {"createStream result with id 7", AmfNum(4) + Bytes({0x05}) + AmfNum(7), 1, 4, 1, 7},
      {"stream id cut short", AmfNum(4) + Bytes({0x05}) + AmfNum(7).substr(0, 5), 1, 4, 0, 0},
      {"not a number", AmfStr("x") + std::string(8, '\0'), 0, 0, 0, 0},
      {"number cut short", AmfNum(1).substr(0, 8), 0, 0, 0, 0},
      {"nothing behind the name", "", 0, 0, 0, 0},
      {"NaN", AmfNum(nan), 0, 0, 0, 0},
      {"out of range", AmfNum(1e12), 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Body body(AmfStr("_result") + c.afterName);
    int nameEnd = -1;
    // nameEnd from this call is the offset that both readers below start from.
    ASSERT_EQ(RecogniseRtmpCommand(body.data(), body.size(), &nameEnd), RTMP_COMMAND_RESULT);
    int transaction = -1;
    ASSERT_EQ(ReadResultTransaction(body.data(), body.size(), nameEnd, &transaction),
              c.hasTransaction);
    if (c.hasTransaction) {
      EXPECT_EQ(transaction, c.transaction);
    }
    int streamId = -1;
    ASSERT_EQ(ReadResultStreamId(body.data(), body.size(), nameEnd, &streamId), c.hasStreamId);
    if (c.hasStreamId) {
      EXPECT_EQ(streamId, c.streamId);
    }
  }
}

TEST(RtmpResponse, InfoPropertiesAreFoundOnlyInsideTheMessage) {
  const std::string full = AmfStr("onStatus") + AmfNum(0) +
                           InfoObject(AmfName("level") + AmfStr("status") + AmfName("code") +
                                      AmfStr("NetStream.Publish.Start"));
  // Tries every prefix of the message, the empty one included, each in a buffer of exactly that
  // size.
  for (size_t n = 0; n <= full.size(); ++n) {
    const Body body(full.substr(0, n));
    int nameEnd = -1;
    // Prefixes too short to hold the onStatus name are skipped.
    if (RecogniseRtmpCommand(body.data(), body.size(), &nameEnd) != RTMP_COMMAND_ON_STATUS)
      continue;
    const char* value = nullptr;
    int length = 0;
    if (FindInfoProperty(body.data(), body.size(), nameEnd, "code", &value, &length)) {
      EXPECT_EQ(std::string(value, static_cast<size_t>(length)), "NetStream.Publish.Start");
      // Whenever the property is found, its value ends inside the buffer.
      EXPECT_LE(value + length, body.data() + body.size());
    }
  }
  // Too short an info object is not searched at all.
  const Body tiny(AmfStr("onStatus") + AmfNum(0) + Bytes({0x05, 0x03, 0, 4, 'c', 'o', 'd', 'e'}));
  const char* value = nullptr;
  int length = 0;
  EXPECT_EQ(FindInfoProperty(tiny.data(), tiny.size(), 11, "code", &value, &length), 0);
}

TEST(RtmpResponse, AuthValuesAreTakenUpToTheNextAmpersand) {
  const std::string desc =
      "[ AccessManager.Reject ] : [ authmod=adobe ] : "
      "?reason=needauth&user=bob&salt=SALT&challenge=CHL&opaque=OPQ";
  struct Case {
    const char* key;
    const char* value;
  };
  for (const Case& c : {Case{"salt=", "SALT"}, Case{"challenge=", "CHL"}, Case{"opaque=", "OPQ"},
                        Case{"missing=", ""}}) {
    char out[260];
    // The value runs from just after the key to the next '&' or to the end of the given length; a
    // missing key gives an empty string.
    ExtractAuthValue(desc.data(), static_cast<int>(desc.size()), c.key, out, sizeof out);
    EXPECT_STREQ(out, c.value) << c.key;
  }
  // Cut to the buffer; bounded by the length given, not by a terminator.
  char small[4];
  // A 4-byte buffer holds three characters and the terminator.
  ExtractAuthValue(desc.data(), static_cast<int>(desc.size()), "salt=", small, sizeof small);
  EXPECT_STREQ(small, "SAL");
  char out[260];
  // One byte less drops the final P of OPQ.
  ExtractAuthValue(desc.data(), static_cast<int>(desc.size()) - 1, "opaque=", out, sizeof out);
  EXPECT_STREQ(out, "OP");
  EXPECT_TRUE(RtmpTextContains(desc.data(), static_cast<int>(desc.size()), "?reason=needauth"));
  // The first 10 bytes, "[ AccessMa", do not hold the whole word.
  EXPECT_FALSE(RtmpTextContains(desc.data(), 10, "AccessManager"));
}

TEST(RtmpResponse, AdobeResponseMatchesTheSchemeFormula) {
  // Reference values computed independently:
  // Base64(MD5(Base64(MD5("bob" "SALT" "secret")) second "NBIAAA==")).
  char challenge[16];
  // The 32-bit value is written low byte first and then Base64-encoded: 34 12 00 00 gives
  // NBIAAA==.
  EncodeClientChallenge(0x1234, challenge);
  EXPECT_STREQ(challenge, "NBIAAA==");
  char response[32];
  ComputeAdobeResponse("bob", "secret", "SALT", "OPQ", challenge, response);
  EXPECT_STREQ(response, "eQeR7VxHgmz+4fdyJ/Yrsw==");
  // Changing only the fourth argument changes the response.
  ComputeAdobeResponse("bob", "secret", "SALT", "CHL", challenge, response);
  EXPECT_STREQ(response, "2Ybs1OsffHQCOWmW2Y3UOg==");
}

}  // namespace
