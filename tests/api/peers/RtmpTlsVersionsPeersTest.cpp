// rtmps:// against stunnel (OpenSSL) in front of nginx, held to one TLS
// version or to suites the client does not offer: a TLS 1.3-only and a TLS
// 1.2-only server both take a publish that nginx records whole, with the
// version and an AEAD suite the server's log names; a server that offers only
// a CBC suite, or only TLS 1.1 and older, fails the handshake with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/RtmpClientFixture.h"
#include "support/RtmpTestMedia.h"
#include "support/posix/Ffprobe.h"
#include "support/posix/NginxRtmpServer.h"
#include "support/posix/TestMediaFiles.h"
#include "support/posix/TlsTerminator.h"

namespace tvktest {
namespace {

class RtmpTlsVersions : public ::testing::Test {
 protected:
  void SetUp() override { TVK_Initialize(); }
  void TearDown() override { TVK_Uninitialize(); }
};

void* CreateTlsClient(const std::string& url, const std::string& caFile, RtmpEventLog* events) {
  TVK_RTMP_OPTIONS options;
  std::memset(&options, 0, sizeof options);
  options.cbSize = sizeof options;
  options.certPolicy = TVK_CERT_VERIFY_CA_FILE;
  options.caFile = caFile.c_str();
  return TVK_CreateRTMPClientEx(url.c_str(), &options, RtmpEventLog::Callback, events);
}

TEST_F(RtmpTlsVersions, EachVersionPublishesAndSuitesItRefusesFailTheHandshake) {
  ClipFormat clipFormat;
  clipFormat.seconds = 1;
  clipFormat.keyInterval = 25;
  ClipFiles files;
  std::string error, h264;
  ASSERT_TRUE(EnsureTestClip(clipFormat, &files, &error)) << error;
  ASSERT_TRUE(ReadWholeFile(files.h264, &h264));
  const Bytes video(h264.begin(), h264.end());
  const std::vector<MediaUnit> frames = SplitAnnexB(video.data(), video.size());
  ASSERT_GT(frames.size(), 2u);

  TestPki pki;
  ASSERT_TRUE(pki.CreateCa("ca", &error)) << error;
  ASSERT_TRUE(pki.IssueServer("server", "localhost", "ca", &error)) << error;
  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start(&error)) << error;

  const struct {
    const char* name;
    const char* serviceLines;
    int error;        // TVK_RTMP_ERROR_NONE: publishes
    const char* log;  // what the server's log says about the session
  } cases[] = {
      {"tls13", "sslVersionMin = TLSv1.3\n", TVK_RTMP_ERROR_NONE, "TLSv1.3 ciphersuite: TLS_"},
      {"tls12", "sslVersionMax = TLSv1.2\n", TVK_RTMP_ERROR_NONE, "TLSv1.2 ciphersuite: ECDHE-ECDSA-"},
      // ECDHE, but a CBC cipher with SHA-1 MACs: not AEAD.
      {"cbcOnly", "sslVersionMax = TLSv1.2\nciphers = ECDHE-ECDSA-AES128-SHA\n",
       TVK_RTMP_ERROR_TLS_HANDSHAKE, "no shared cipher"},
      {"tls11", "sslVersionMax = TLSv1.1\nciphers = DEFAULT:@SECLEVEL=0\n",
       TVK_RTMP_ERROR_TLS_HANDSHAKE, "unsupported protocol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsTerminator tls;
    ASSERT_TRUE(tls.Start(pki.Cert("server"), pki.Key("server"), nginx.Port(), &error,
                          c.serviceLines))
        << error;
    const std::string url =
        "rtmps://localhost:" + std::to_string(tls.Port()) + "/live/" + std::string(c.name);
    RtmpEventLog events;
    void* h = CreateTlsClient(url, pki.Cert("ca"), &events);
    ASSERT_NE(h, nullptr);
    TVK_SetRTMPVideoFormat(h, clipFormat.width, clipFormat.height, 400000, clipFormat.fps);
    TVK_RTMP_STATS stats;
    std::memset(&stats, 0, sizeof stats);
    stats.cbSize = sizeof stats;
    if (c.error != TVK_RTMP_ERROR_NONE) {
      ASSERT_TRUE(events.WaitForCount(TVK_EVENT_CONNECT_FAILED, 1, kStepWait))
          << EventCodesText(events.Codes());
      ASSERT_EQ(TVK_GetRTMPStats(h, &stats), 1);
      TVK_DestroyRTMPClient(h);
      EXPECT_EQ(stats.lastError, c.error) << stats.lastErrorText;
      EXPECT_LT(stats.lastSystemError, 0);
      const std::string prefix = "TLS handshake with 127.0.0.1:" + std::to_string(tls.Port()) +
                                 ": TLS handshake failed: ";
      EXPECT_EQ(std::string(stats.lastErrorText).find(prefix), 0u) << stats.lastErrorText;
      EXPECT_EQ(events.Count(TVK_EVENT_CONNECTED), 0);
      // The server writes its side of the failure a moment later.
      EXPECT_TRUE(WaitUntil([&] { return tls.Log().find(c.log) != std::string::npos; }, kStepWait))
          << tls.Log();
      continue;
    }
    const auto frame = [&](size_t i) {
      return Bytes(video.begin() + frames[i].offset,
                   video.begin() + frames[i].offset + frames[i].length);
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
          TVK_FRAME_INFO info = MakeFrameInfo(true, 0);
          const Bytes first = frame(0);
          return TVK_WriteRTMPData(h, 1, first.data(), static_cast<int>(first.size()),
                                   reinterpret_cast<const unsigned char*>(&info), sizeof info) == 1;
        },
        kStepWait))
        << EventCodesText(events.Codes());
    for (size_t i = 1; i < frames.size(); ++i) {
      TVK_FRAME_INFO info = MakeFrameInfo(frames[i].key, static_cast<long long>(i) * 90000 / clipFormat.fps);
      const Bytes next = frame(i);
      EXPECT_EQ(TVK_WriteRTMPData(h, 1, next.data(), static_cast<int>(next.size()),
                                  reinterpret_cast<const unsigned char*>(&info), sizeof info),
                1)
          << "frame " << i;
    }
    Sleep(1000);  // let the queue drain before the destroy drops it
    ASSERT_EQ(TVK_GetRTMPStats(h, &stats), 1);
    TVK_DestroyRTMPClient(h);
    EXPECT_EQ(stats.lastError, TVK_RTMP_ERROR_NONE) << stats.lastErrorText;
    EXPECT_EQ(events.Count(TVK_EVENT_SEND_DISCARDED), 0);
    Sleep(500);  // nginx closes the recording once the publisher has gone
    ProbeResult recorded = ProbeStreams(nginx.RecordPath(c.name), 60000);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.errors;
    const ProbedStream* recordedVideo = recorded.First("video");
    ASSERT_NE(recordedVideo, nullptr);
    const auto count = recordedVideo->find("nb_read_frames");
    ASSERT_NE(count, recordedVideo->end());
    EXPECT_EQ(count->second, std::to_string(frames.size()));
    EXPECT_NE(tls.Log().find(c.log), std::string::npos) << tls.Log();
  }
}

}  // namespace
}  // namespace tvktest
