// What a host can ask the library it loaded: its version and its features.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/SrtTestSupport.h"
#include "tavik.h"

namespace {

TEST(VersionApi, GivesTheVersionTheHeaderWasReleasedWith) {
  int major = -1, minor = -1, patch = -1;
  ASSERT_EQ(TVK_GetVersion(&major, &minor, &patch), 1);
  EXPECT_EQ(major, TAVIK_VERSION_MAJOR);
  EXPECT_EQ(minor, TAVIK_VERSION_MINOR);
  EXPECT_EQ(patch, TAVIK_VERSION_PATCH);
}

TEST(VersionApi, AnyNullPointerGivesZeroAndWritesNothing) {
  for (int nullMask = 1; nullMask < 8; ++nullMask) {
    SCOPED_TRACE(nullMask);
    int major = -1, minor = -1, patch = -1;
    EXPECT_EQ(TVK_GetVersion((nullMask & 1) ? nullptr : &major, (nullMask & 2) ? nullptr : &minor,
                             (nullMask & 4) ? nullptr : &patch),
              0);
    EXPECT_EQ(major, -1);
    EXPECT_EQ(minor, -1);
    EXPECT_EQ(patch, -1);
  }
}

TEST(FeaturesApi, NullPointerGivesZero) {
  EXPECT_EQ(TVK_GetFeatures(nullptr), 0);
}

TEST(FeaturesApi, SetsOnlyKnownBits) {
  unsigned int features = 0xFFFFFFFFu;
  ASSERT_EQ(TVK_GetFeatures(&features), 1);
  EXPECT_EQ(features & ~static_cast<unsigned int>(TVK_FEATURE_TLS | TVK_FEATURE_SRT |
                                                  TVK_FEATURE_ENHANCED_RTMP),
            0u);
}

// The TLS bit is what the library does: rtmps:// URLs are taken exactly when
// it is set (a build without OpenSSL refuses them).
TEST(FeaturesApi, TlsBitMatchesWhetherRtmpsIsTaken) {
  unsigned int features = 0;
  ASSERT_EQ(TVK_GetFeatures(&features), 1);
  TVK_Initialize();
  void* client =
      TVK_CreateRTMPClientEx("rtmps://127.0.0.1:1/live/features", nullptr, nullptr, nullptr);
  EXPECT_EQ(client != nullptr, (features & TVK_FEATURE_TLS) != 0);
  TVK_DestroyRTMPClient(client);
  TVK_Uninitialize();
}

// The SRT bit likewise: srt:// destinations are taken exactly when it is set
// (a build without libsrt refuses them, and says so).
TEST(FeaturesApi, SrtBitMatchesWhetherSrtDestinationsAreTaken) {
  unsigned int features = 0;
  ASSERT_EQ(TVK_GetFeatures(&features), 1);
  TVK_Initialize();
  TVK_TS_CREATE_ERROR error;
  std::memset(&error, 0, sizeof(error));
  error.cbSize = sizeof(error);
  TVK_TS_OPTIONS options;
  std::memset(&options, 0, sizeof(options));
  options.cbSize = sizeof(options);
  options.error = &error;
  const std::string listener =
      "srt://127.0.0.1:" + std::to_string(tvktest::FreeUdpPort()) + "?mode=listener";
  void* sender = TVK_CreateTSSenderEx(listener.c_str(), 0, &options);
  EXPECT_EQ(sender != nullptr, (features & TVK_FEATURE_SRT) != 0) << error.text;
  if (sender == nullptr) {
    EXPECT_EQ(TVK_TS_ERROR_NO_SRT, error.code);
  }
  TVK_DestroyTSSender(sender);
  TVK_Uninitialize();
}

}  // namespace
