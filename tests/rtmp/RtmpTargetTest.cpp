// The target of a URL's host and the server's reconnect request read as a
// new target: a table of tcUrls against the current URL.
#include "rtmp/RtmpTarget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds the params of the connection in use: zeroed, the URL copied in, then read by the classic
// parser or the extended one, which must accept it (return 1).
RtmpConnectParams Current(const char* url, bool classic) {
  RtmpConnectParams p;
  std::memset(&p, 0, sizeof p);
  CopyRtmpText(p.url, url);
  RtmpUrlInfo info{false, RTMP_HOST_IPV4};
  EXPECT_EQ(classic ? ParseRtmpUrl(url, &p) : ParseRtmpUrlEx(url, &p, &info), 1);
  return p;
}

TEST(RtmpTargetTest, ReconnectRequestTargets) {
  struct Case {
    const char* name;
    const char* current;
    bool classic;
    std::string tcUrl;
    bool taken;
    // Defaults let a refused row stop after `taken`; the fields below are checked only when the
    // target is taken.
    const char* host = "";  // when taken
    int port = 0;
    const char* app = "";
    bool byName = false;
    // Count of resolved addresses expected for a literal host (1 in each taken row); not checked
    // when the target is by name.
    int addresses = 0;
  } cases[] = {
      {"OtherServer", "rtmp://127.0.0.1:1935/live/cam1", false, "rtmp://127.0.0.2:1940/edge", true,
       "127.0.0.2", 1940, "edge", false, 1},
      {"TrailingSlashesAndCase", "rtmp://127.0.0.1/live/cam1", false, "RTMP://127.0.0.3/live//",
       true, "127.0.0.3", 1935, "live", false, 1},
      {"Name", "rtmp://127.0.0.1/live/cam1", false, "rtmp://edge.example/live", true,
       "edge.example", 1935, "live", true, 0},
      {"Ipv6", "rtmp://127.0.0.1/live/cam1", false, "rtmp://[::1]:1936/live", true, "::1", 1936,
       "live", false, 1},
      {"TlsStaysTls", "rtmps://127.0.0.1/live/cam1", false, "rtmps://127.0.0.2/live", true,
       "127.0.0.2", 443, "live", false, 1},
      {"ClassicDottedIpv4", "rtmp://127.0.0.1:1935/live/cam1", true, "rtmp://127.0.0.2:1936/app",
       true, "127.0.0.2", 1936, "app", false, 1},
      // Refused: the current target stays.
      {"ClassicName", "rtmp://127.0.0.1:1935/live/cam1", true, "rtmp://edge.example:1935/live",
       false},
      {"OtherScheme", "rtmp://127.0.0.1/live/cam1", false, "rtmps://127.0.0.2/live", false},
      {"DowngradeFromTls", "rtmps://127.0.0.1/live/cam1", false, "rtmp://127.0.0.2/live", false},
      {"Relative", "rtmp://127.0.0.1/live/cam1", false, "/other", false},
      {"SchemeRelative", "rtmp://127.0.0.1/live/cam1", false, "//127.0.0.2/other", false},
      {"NoApplication", "rtmp://127.0.0.1/live/cam1", false, "rtmp://127.0.0.2", false},
      {"Empty", "rtmp://127.0.0.1/live/cam1", false, "", false},
      {"TooLong", "rtmp://127.0.0.1/live/cam1", false,
       "rtmp://127.0.0.2/" + std::string(2000, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RtmpConnectParams current = Current(c.current, c.classic);
    RtmpConnectParams next;
    // Filled with a nonzero byte rather than zero, so a host, app or stream name the reader leaves
    // unwritten fails its string check.
    std::memset(&next, 0x5A, sizeof next);
    RtmpTarget target;
    target.byName = false;
    // A count of -1 marks the target as untouched; refused cases expect it still there.
    target.addresses.count = -1;
    const bool taken = ReadRtmpReconnectTarget(c.tcUrl.data(), static_cast<int>(c.tcUrl.size()),
                                               current, c.classic, &next, &target);
    ASSERT_EQ(taken, c.taken);
    if (!taken) {
      EXPECT_EQ(target.addresses.count, -1);  // nothing written
      continue;
    }
    EXPECT_STREQ(next.host, c.host);
    EXPECT_EQ(next.port, c.port);
    EXPECT_STREQ(next.app, c.app);
    // Every tcUrl here carries only the application, so the stream name is expected from the
    // current URL ("cam1").
    EXPECT_STREQ(next.streamName, "cam1");
    EXPECT_EQ(target.byName, c.byName);
    // A by-name target is not checked for addresses.
    if (!c.byName) {
      EXPECT_EQ(target.addresses.count, c.addresses);
    }
  }
}

}  // namespace
