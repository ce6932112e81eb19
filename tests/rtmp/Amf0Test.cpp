/*
 * Tests the AMF0 byte writers and readers. The bounded Put writers take a position and an end and
 * return the next position, or null when they refuse. They refuse before writing anything, so a
 * null from one writer passes through a chain, while the Write ones take no end. The readers
 * decode big-endian integers and doubles, and FindAmfStringProperty walks an object body for one
 * string property matched by exact name. Object bodies are assembled from AmfName, AmfStr and
 * AmfNum pieces and searched through Find.
 */
#include "rtmp/Amf0.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RtmpBytes.h"

namespace {

// The short form has a 16-bit length and a 3-byte header, so 65535 still fits. At 65536 the marker
// changes to 0x0C, with a 4-byte length and a 5-byte header. The buffer is sized for the long form
// in every case.
TEST(Amf0Writers, StringPicksShortOrLongFormAtTheBoundary) {
  struct Case {
    int length;
    unsigned char marker;
    int headerSize;
  };
  for (const Case& c : {Case{0, 0x02, 3}, Case{65535, 0x02, 3}, Case{65536, 0x0C, 5}}) {
    SCOPED_TRACE(c.length);
    const std::string text(static_cast<size_t>(c.length), 'x');
    std::vector<char> out(static_cast<size_t>(c.length) + 5);
    char* end = PutAmfString(out.data(), out.data() + out.size(),
                             AmfText{text.data(), static_cast<int32_t>(text.size())});
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end - out.data(), c.headerSize + c.length);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), c.marker);
    if (c.marker == 0x0C) {
      // 65536 is 0x00010000 written big-endian.
      EXPECT_EQ(std::string(out.data() + 1, 4), Bytes({0x00, 0x01, 0x00, 0x00}));
    } else {
      EXPECT_EQ(GetInt16BE(out.data() + 1), static_cast<unsigned>(c.length));
    }
  }
}

TEST(Amf0Writers, BoundedWritersRefuseWithoutWriting) {
  char buf[16];
  std::memset(buf, 0x55, sizeof buf);
  const AmfText text = AmfTextOf("abc");
  // The short form needs length + 5 bytes of room although it writes length + 3.
  EXPECT_EQ(PutAmfString(buf, buf + 6, text), nullptr);
  EXPECT_EQ(PutAmfString(buf, buf + 7, text), nullptr);
  EXPECT_NE(PutAmfString(buf, buf + 8, text), nullptr);
  std::memset(buf, 0x55, sizeof buf);
  // A number takes 9 bytes, so 8 is one short. Each integer writer is likewise given one byte less
  // than its width, and the named string cannot even fit its 6-byte name. The fill was reset first
  // because the last string call succeeded and wrote.
  EXPECT_EQ(PutAmfNumber(buf, buf + 8, 1.0), nullptr);
  EXPECT_EQ(PutInt32BE(buf, buf + 3, 7), nullptr);
  EXPECT_EQ(PutInt24BE(buf, buf + 2, 7), nullptr);
  EXPECT_EQ(PutInt16BE(buf, buf + 1, 7), nullptr);
  EXPECT_EQ(PutAmfNamedString(buf, buf + 4, AmfTextOf("name"), text), nullptr);
  for (char c : buf) EXPECT_EQ(c, 0x55);
  // A null position passes through a chain of writers.
  EXPECT_EQ(PutAmfNumber(nullptr, buf + 16, 1.0), nullptr);
}

TEST(Amf0Writers, ByteLayouts) {
  char buf[64];
  struct Case {
    const char* what;
    std::string written;
    std::string expected;
  };
  // Each case copies the written bytes at once through take. Every call reuses buf, so the next
  // call would overwrite them.
  auto take = [&](char* end) { return std::string(buf, static_cast<size_t>(end - buf)); };
  const Case cases[] = {
      {"number 1.0", take(PutAmfNumber(buf, buf + 64, 1.0)),
       Bytes({0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
      {"boolean 2", take(WriteAmfBoolean(buf, 2)), Bytes({0x01, 0x01})},
      {"boolean 0", take(WriteAmfBoolean(buf, 0)), Bytes({0x01, 0x00})},
      {"int16", take(PutInt16BE(buf, buf + 64, 0x1234)), Bytes({0x12, 0x34})},
      {"int24", take(PutInt24BE(buf, buf + 64, 0x123456)), Bytes({0x12, 0x34, 0x56})},
      {"int32", take(PutInt32BE(buf, buf + 64, 0x12345678)), Bytes({0x12, 0x34, 0x56, 0x78})},
      {"name", take(WriteAmfName(buf, "app")), Bytes({0, 3, 'a', 'p', 'p'})},
      {"named string", take(PutAmfNamedString(buf, buf + 64, AmfTextOf("a"), AmfTextOf("bc"))),
       Bytes({0, 1, 'a', 0x02, 0, 2, 'b', 'c'})},
      {"unbounded number", take(WriteAmfNumber(buf, -2.5)),
       Bytes({0x00, 0xC0, 0x04, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.written), Hex(c.expected)) << c.what;
  // WriteInt32LE returns a byte count rather than a position, and puts the low byte first.
  EXPECT_EQ(WriteInt32LE(buf, 0x01020304), 4);
  EXPECT_EQ(std::string(buf, 4), Bytes({4, 3, 2, 1}));
}

TEST(Amf0Readers, NumberRoundTripsAndIntegersReadBigEndian) {
  // 2.9, -7.25 and 1e300 check that the whole double comes back exactly, not rounded to an
  // integer. GetAmfNumber is given buf + 1 to skip the marker byte.
  for (double d : {0.0, 1.0, 2.9, -7.25, 1e300}) {
    char buf[9];
    PutAmfNumber(buf, buf + 9, d);
    EXPECT_EQ(GetAmfNumber(buf + 1), d);
  }
  // The leading 0xFF bytes show the readers return unsigned values with no sign extension: 0xFFFE
  // reads as 65534.
  const std::string b = Bytes({0xFF, 0xFE, 0x01, 0x02});
  EXPECT_EQ(GetInt16BE(b.data()), 0xFFFEu);
  EXPECT_EQ(GetInt24BE(b.data()), 0xFFFE01u);
  EXPECT_EQ(GetInt32BE(b.data()), 0xFFFE0102u);
}

// Looks up name in an object body held in a heap copy of exactly its size, so
// that a read past the end shows under AddressSanitizer.
int Find(const std::string& object, const char* name, std::string* value) {
  std::vector<char> copy(object.begin(), object.end());
  const char* v = nullptr;
  int n = 0;
  // An empty body goes in as null with length 0, so the search must cope with a null pointer when
  // there is nothing to read.
  const int found = FindAmfStringProperty(copy.empty() ? nullptr : copy.data(),
                                          static_cast<int>(copy.size()), AmfTextOf(name), &v, &n);
  // The value points into copy, so it is copied out before the vector is freed at return.
  if (found) value->assign(v, static_cast<size_t>(n));
  return found;
}

TEST(Amf0Readers, FindStringPropertyWalksNumbersAndStrings) {
  const std::string rejected = AmfName("level") + AmfStr("error") + AmfName("code") +
                               AmfStr("NetConnection.Connect.Rejected");
  std::string value;
  ASSERT_EQ(Find(rejected, "code", &value), 1);
  EXPECT_EQ(value, "NetConnection.Connect.Rejected");
  // 30 is the full length of the code text, so the reported length n is checked, not just a
  // matching prefix.
  EXPECT_EQ(value.size(), 30u);
  EXPECT_EQ(Find(rejected, "description", &value), 0);

  // The number must be skipped by its size to reach the next name.
  const std::string withNumber =
      AmfName("clientid") + AmfNum(42) + AmfName("code") + AmfStr("NetStream.Publish.Start");
  ASSERT_EQ(Find(withNumber, "code", &value), 1);
  EXPECT_EQ(value, "NetStream.Publish.Start");

  // Names match exactly, not by prefix.
  const std::string longer = AmfName("codex") + AmfStr("no") + AmfName("code") + AmfStr("yes");
  ASSERT_EQ(Find(longer, "code", &value), 1);
  EXPECT_EQ(value, "yes");
}

TEST(Amf0Readers, FindStringPropertyNeverReadsPastTheObject) {
  const std::string good = AmfName("level") + AmfStr("status") + AmfName("code") + AmfStr("abc");
  std::string value;
  // Every truncation of a valid object: found only when the whole value is there.
  for (size_t n = 0; n <= good.size(); ++n) {
    SCOPED_TRACE(n);
    const int found = Find(good.substr(0, n), "code", &value);
    EXPECT_EQ(found, n == good.size() ? 1 : 0);
  }
  struct Case {
    const char* what;
    std::string object;
  };
  // Each body states a length that runs past its bytes, or holds markers the search cannot step
  // over. The search must return 0 in every case rather than follow them.
  const Case hostile[] = {
      {"value length past end", AmfName("code") + Bytes({0x02, 0xFF, 0xFF, 'a'})},
      {"name length past end", Bytes({0xFF, 0xFF, 'c', 'o'})},
      {"string skip past end", AmfName("x") + Bytes({0x02, 0x7F, 0xFF})},
      {"number skip past end", AmfName("x") + Bytes({0x00, 1, 2})},
      {"unknown markers", Bytes({0x00, 0x01, 'x', 0x03, 0x03, 0x03, 0x03, 0x03})},
      {"lone byte", Bytes({0x00})},
  };
  for (const Case& c : hostile) EXPECT_EQ(Find(c.object, "code", &value), 0) << c.what;
}

}  // namespace
