// MultiByteToWideChar / WideCharToMultiByte with the Win32 calling
// conventions. Only code-page independent facts are checked, so the cases
// hold for UTF-32 wchar_t here and UTF-16 under Windows alike.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Uses two calls. A size query with a null buffer and length -1 counts the terminator. The real
// conversion then fills exactly that many wchar_t. A zero or mismatched result gives "<failed>",
// which no expected string equals. For "" the query returns 1, only the terminator, so the result
// is empty.
std::wstring ToWide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
  if (size <= 0) {
    return L"<failed>";
  }
  std::vector<wchar_t> buffer(static_cast<size_t>(size));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, buffer.data(), size) !=
      size) {
    return L"<failed>";
  }
  return std::wstring(buffer.data());
}

std::string ToNarrow(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return "<failed>";
  }
  std::vector<char> buffer(static_cast<size_t>(size));
  if (WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer.data(), size, nullptr, nullptr) !=
      size) {
    return "<failed>";
  }
  return std::string(buffer.data());
}

TEST(MultiByteToWideChar, SizeQueryCountsTheTerminatorOnlyForLengthMinusOne) {
  for (UINT codePage : {CP_ACP, CP_UTF8}) {
    EXPECT_EQ(MultiByteToWideChar(codePage, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(codePage, 0, "abc", 3, nullptr, 0), 3);
    // Filled with 'x' so the check below shows the -1 call wrote a terminator. Elements 5 to 7
    // start as zero from aggregate initialization.
    wchar_t out[8] = {L'x', L'x', L'x', L'x', L'x'};
    EXPECT_EQ(MultiByteToWideChar(codePage, 0, "abc", -1, out, 8), 4);
    EXPECT_EQ(std::wstring(out), L"abc");
    EXPECT_EQ(MultiByteToWideChar(codePage, 0, "abc", 3, out, 8), 3);
    EXPECT_EQ(out[3], L'\0');  // written earlier, not by the 3-character call
  }
}

TEST(MultiByteToWideChar, TooSmallTargetOrEmptySourceGivesZero) {
  wchar_t out[3];
  // "abc" with -1 needs 4 slots, and 3 is too few, so the call returns 0. A source length of 0
  // also returns 0.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, out, 3), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, out, 3), 0);
}

TEST(MultiByteToWideChar, DecodesUtf8) {
  EXPECT_EQ(ToWide("caf\xC3\xA9"), std::wstring(L"caf\u00E9"));
  EXPECT_EQ(ToWide("\xE2\x82\xAC 5"), std::wstring(L"\u20AC 5"));
  EXPECT_EQ(ToWide(""), std::wstring());
}

TEST(MultiByteToWideChar, RejectsInvalidUtf8) {
  const char* const invalid[] = {
      "\xC3\x28",          // lead byte followed by a non-continuation
      "\x80",              // lone continuation
      "\xC0\x80",          // overlong NUL
      "\xE0\x80\xAF",      // overlong '/'
      "\xED\xA0\x80",      // UTF-16 surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xE2\x82",          // truncated
      "\xFF",
  };
  // With MB_ERR_INVALID_CHARS the size query alone must return 0 for each sequence. SCOPED_TRACE
  // prints the failing input.
  for (const char* text : invalid) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0), 0);
  }
}

TEST(WideCharToMultiByte, SizeQueryAndTargetLimits) {
  // é takes two UTF-8 bytes. Length -1 gives 3 + 2 + 1 = 6, and length 4 leaves out the
  // terminator, giving 5. A 5-byte buffer has no room for the terminator, so that call returns 0.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"caf\u00E9", -1, nullptr, 0, nullptr, nullptr), 6);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"caf\u00E9", 4, nullptr, 0, nullptr, nullptr), 5);
  char out[5];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"caf\u00E9", -1, out, 5, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"abc", -1, nullptr, 0, nullptr, nullptr), 4);
}

TEST(WideCharToMultiByte, RejectsALoneSurrogate) {
  // 0xD800 with no partner is an unpaired surrogate in either wchar_t width. WC_ERR_INVALID_CHARS
  // makes the size query return 0.
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  EXPECT_EQ(
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, nullptr, 0, nullptr, nullptr),
      0);
}

// Each sample goes from UTF-8 to wide and back, and must come out byte for byte the same. A failed
// step gives "<failed>", which never matches.
TEST(TextConversion, RoundTripsEveryPlane) {
  const std::string samples[] = {
      "plain ASCII",
      "\xC3\xA9t\xC3\xA9",                  // Latin-1 range
      "\xE6\x97\xA5\xE6\x9C\xAC",           // CJK
      "\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E",  // beyond the BMP (two UTF-16 units each on Windows)
      "\xEF\xBF\xBF",                       // U+FFFF
  };
  for (const std::string& sample : samples) {
    EXPECT_EQ(ToNarrow(ToWide(sample)), sample);
  }
}

}  // namespace
