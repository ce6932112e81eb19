/*
 * Tests CAutoConvertString with code page CP_UTF8 in both directions. Narrow input is handed back
 * as it is by ToNarrow and converted to wide text once. Wide input yields a separate narrow copy.
 * A null text of either width yields null, and an empty narrow text yields an empty wide string.
 */
#include "common/AutoConvertString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Platform.h"

namespace {

// "Grüß € 𝄞" in UTF-8 and as code points.
const char kUtf8[] = "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9d\x84\x9e";

// Merges a high surrogate with the unit after it so the comparison does not depend on the size of
// wchar_t: 0xD834 followed by 0xDD1E gives 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E.
std::u32string CodePoints(const wchar_t* text) {
  // Works for both UTF-16 (Windows) and UTF-32 (Linux) wide text.
  std::u32string out;
  for (size_t i = 0; text[i] != 0; ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00 && text[i + 1] != 0) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

TEST(AutoConvertString, NarrowToWideUtf8) {
  char text[sizeof(kUtf8)];
  // The constructor takes a non-const char*, so the literal is first copied into a writable array.
  std::memcpy(text, kUtf8, sizeof(kUtf8));
  CAutoConvertString convert(text, CP_UTF8);
  EXPECT_EQ(text, convert.ToNarrow()) << "the original text is handed back without a copy";
  wchar_t* wide = convert.ToWide();
  ASSERT_NE(nullptr, wide);
  EXPECT_EQ(U"Gr\u00fc\u00df \u20ac \U0001D11E", CodePoints(wide));
  EXPECT_EQ(wide, convert.ToWide()) << "converted once";
}

TEST(AutoConvertString, WideToNarrowUtf8RoundTrip) {
  char text[sizeof(kUtf8)];
  std::memcpy(text, kUtf8, sizeof(kUtf8));
  CAutoConvertString toWide(text, CP_UTF8);
  CAutoConvertString toNarrow(toWide.ToWide(), CP_UTF8);
  char* narrow = toNarrow.ToNarrow();
  ASSERT_NE(nullptr, narrow);
  EXPECT_NE(text, narrow);
  EXPECT_STREQ(kUtf8, narrow);
  EXPECT_EQ(narrow, toNarrow.ToNarrow());
}

TEST(AutoConvertString, EmptyAndNullTexts) {
  char empty[] = "";
  CAutoConvertString convert(empty, CP_UTF8);
  ASSERT_NE(nullptr, convert.ToWide());
  EXPECT_EQ(0, convert.ToWide()[0]);

  CAutoConvertString nullNarrow(static_cast<char*>(nullptr), CP_UTF8);
  EXPECT_EQ(nullptr, nullNarrow.ToWide());
  CAutoConvertString nullWide(static_cast<wchar_t*>(nullptr), CP_UTF8);
  EXPECT_EQ(nullptr, nullWide.ToNarrow());
}

}  // namespace
