// Key frames told from the access unit itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ts/H264KeyFrame.h"

namespace {

typedef std::vector<unsigned char> Bytes;

TEST(H264KeyFrame, TheFirstSliceDecides) {
  struct Case {
    const char* name;
    Bytes au;
    bool key;
  };
  const Case cases[] = {
      {"Idr", {0, 0, 0, 1, 0x65, 0x88}, true},
      {"ThreeByteStartCode", {0, 0, 1, 0x65, 0x88}, true},
      {"ParameterSetsThenIdr",
       {0, 0,    0,    1, 0x09, 0xF0, 0,    0, 0, 1, 0x67, 0x42, 0,   0,
        1, 0x68, 0xCE, 0, 0,    1,    0x06, 5, 0, 0, 1,    0x65, 0x88},
       true},
      {"NonIdr", {0, 0, 0, 1, 0x41, 0x9A}, false},
      {"NonIdrBeforeAnIdrSlice", {0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0x65}, false},
      {"ParameterSetsOnly", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68}, false},
      {"DataPartition", {0, 0, 1, 0x22, 0x65}, false},
      {"NoStartCode", {0x65, 0x65, 0x65, 0x65}, false},
      {"StartCodeAtTheEnd", {1, 2, 0, 0, 1}, false},
      {"Empty", {}, false},
      // 00 00 01 inside a parameter set's bytes would be escaped; a loose
      // one is read as a start code, as decoders do.
      {"StartCodeLikeBytesInsideSei", {0, 0, 1, 0x06, 0, 0, 1, 0x65}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.key, H264StartsWithIdrSlice(c.au.data(), c.au.size())) << c.name;
  }
  EXPECT_FALSE(H264StartsWithIdrSlice(nullptr, 10));
}

TEST(H264KeyFrame, ReadsNothingPastTheLength) {
  const unsigned char au[] = {0, 0, 1, 0x06, 0, 0, 1, 0x65};
  EXPECT_FALSE(H264StartsWithIdrSlice(au, 7));
  EXPECT_TRUE(H264StartsWithIdrSlice(au, 8));
}

}  // namespace
