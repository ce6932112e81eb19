/*
 * Tests ParseRtmpUrlEx, which splits an rtmp or rtmps URL into host, port, application and stream
 * name in RtmpConnectParams, records the TLS flag and host kind in RtmpUrlInfo, and returns 1 on
 * success or 0 on refusal. Each test walks a table of cases under SCOPED_TRACE, so a failure names
 * the URL that caused it. The tests cover accepted and refused forms, the reason and text given
 * for a refusal, the tcUrl built for the connect, and the exact length limits of each field.
 */
#include "rtmp/RtmpUrl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tavik.h"

namespace {

// Refused cases set only url and valid; the loop skips the remaining fields for them, so their
// defaults are never compared.
struct UrlCase {
  const char* url;
  bool valid;
  bool tls = false;
  RtmpHostKind kind = RTMP_HOST_NAME;
  const char* host = "";
  int port = 0;
  const char* app = "";
  const char* stream = "";
};

TEST(RtmpUrlEx, SplitsSchemesHostsPortsApplicationsAndStreams) {
  const UrlCase cases[] = {
      {"rtmp://127.0.0.1:1935/live/cam1", true, false, RTMP_HOST_IPV4, "127.0.0.1", 1935, "live",
       "cam1"},
      {"rtmp://127.0.0.1/live/cam1", true, false, RTMP_HOST_IPV4, "127.0.0.1", 1935, "live",
       "cam1"},
      {"rtmps://127.0.0.1/live/cam1", true, true, RTMP_HOST_IPV4, "127.0.0.1", 443, "live",
       "cam1"},
      {"RTMPS://ingest.example.invalid:8443/app/key", true, true, RTMP_HOST_NAME,
       "ingest.example.invalid", 8443, "app", "key"},
      {"rtmp://a.rtmp.example.invalid/live2/KEY", true, false, RTMP_HOST_NAME,
       "a.rtmp.example.invalid", 1935, "live2", "KEY"},
      {"rtmp://localhost:19350/live/x", true, false, RTMP_HOST_NAME, "localhost", 19350, "live",
       "x"},
      {"rtmp://[::1]:19350/live/x", true, false, RTMP_HOST_IPV6, "::1", 19350, "live", "x"},
      {"rtmps://[2001:db8::5]/live/x", true, true, RTMP_HOST_IPV6, "2001:db8::5", 443, "live",
       "x"},
      {"rtmp://[::ffff:127.0.0.1]/live/x", true, false, RTMP_HOST_IPV6, "::ffff:127.0.0.1", 1935,
       "live", "x"},
      // Three or more segments: the application carries its instance.
      {"rtmp://h.invalid/app/inst/stream", true, false, RTMP_HOST_NAME, "h.invalid", 1935,
       "app/inst", "stream"},
      {"rtmp://h.invalid/app/inst/a/b", true, false, RTMP_HOST_NAME, "h.invalid", 1935,
       "app/inst", "a/b"},
      // The query belongs to the stream name, slashes and all, untouched.
      {"rtmp://h.invalid/live/key?token=a/b&x=%20", true, false, RTMP_HOST_NAME, "h.invalid", 1935,
       "live", "key?token=a/b&x=%20"},
      {"rtmp://h.invalid/app/inst/key?t=1", true, false, RTMP_HOST_NAME, "h.invalid", 1935,
       "app/inst", "key?t=1"},
      {"rtmp://999.1.1.1/live/x", true, false, RTMP_HOST_NAME, "999.1.1.1", 1935, "live", "x"},
      {"rtmp://h.invalid:65535/live/x", true, false, RTMP_HOST_NAME, "h.invalid", 65535, "live",
       "x"},
      // Refused.
      {"http://h.invalid/live/x", false},
      {"rtmpt://h.invalid/live/x", false},
      {"rtmp:/h.invalid/live/x", false},
      {"rtmp://h.invalid", false},
      {"rtmp://h.invalid/live", false},
      {"rtmp://h.invalid/live/", false},
      {"rtmp://h.invalid//x", false},
      {"rtmp://h.invalid/live//x", false},
      {"rtmp://h.invalid/live/inst/", false},
      {"rtmp://h.invalid/live?x=1/y", false},
      {"rtmp:///live/x", false},
      {"rtmp://:1935/live/x", false},
      {"rtmp://h.invalid:/live/x", false},
      {"rtmp://h.invalid:0/live/x", false},
      {"rtmp://h.invalid:65536/live/x", false},
      {"rtmp://h.invalid:19a/live/x", false},
      {"rtmp://h.invalid:000001935/live/x", false},
      {"rtmp://user:pw@h.invalid/live/x", false},
      {"rtmp://h invalid/live/x", false},
      {"rtmp://[::1/live/x", false},
      {"rtmp://[]/live/x", false},
      {"rtmp://[::1]x/live/x", false},
      {"rtmp://[::1]:/live/x", false},
      {"rtmp://[h.invalid]/live/x", false},
      {"rtmp://::1/live/x", false},
      {"", false},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    RtmpConnectParams p;
    // Zeroing p makes any field the parser does not write compare as an empty string rather than
    // as indeterminate bytes.
    std::memset(&p, 0, sizeof p);
    RtmpUrlInfo info{};
    // An ASSERT returns from the whole test, so one wrong verdict skips every later case as well.
    ASSERT_EQ(ParseRtmpUrlEx(c.url, &p, &info), c.valid ? 1 : 0);
    if (!c.valid) continue;
    EXPECT_EQ(info.tls, c.tls);
    EXPECT_EQ(info.hostKind, c.kind);
    EXPECT_STREQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_STREQ(p.app, c.app);
    EXPECT_STREQ(p.streamName, c.stream);
  }
  RtmpConnectParams p;
  RtmpUrlInfo info{};
  // p is left uninitialised here; only the return value for a null URL is checked.
  EXPECT_EQ(ParseRtmpUrlEx(nullptr, &p, &info), 0);
}

// Every refusal names its kind, which the create hands to the host.
TEST(RtmpUrlEx, RefusalsSayWhy) {
  struct ReasonCase {
    std::string url;
    int reason;
  };
  // A missing or unknown scheme is a scheme fault, but a leading space is a URL fault.
  // Out-of-range, zero and non-digit ports are port faults, whether the host is a name or a
  // bracketed IPv6 address.
  const ReasonCase cases[] = {
      {"http://h.invalid/live/x", TVK_RTMP_CREATE_SCHEME},
      {"rtmpt://h.invalid/live/x", TVK_RTMP_CREATE_SCHEME},
      {"h.invalid/live/x", TVK_RTMP_CREATE_SCHEME},
      {" rtmp://h.invalid/live/x", TVK_RTMP_CREATE_URL},
      {"rtmp://h.invalid:84971/live/x", TVK_RTMP_CREATE_PORT},
      {"rtmp://h.invalid:0/live/x", TVK_RTMP_CREATE_PORT},
      {"rtmp://[::1]:65536/live/x", TVK_RTMP_CREATE_PORT},
      {"rtmp://h.invalid:19a/live/x", TVK_RTMP_CREATE_PORT},
      {"rtmp://h.invalid/live", TVK_RTMP_CREATE_URL},
      {"rtmp://[::1/live/x", TVK_RTMP_CREATE_URL},
      {"rtmp://:1935/live/x", TVK_RTMP_CREATE_URL},
      {"rtmp://h.invalid/live/" + std::string(260, 'a'), TVK_RTMP_CREATE_URL},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 40));
    RtmpConnectParams p;
    RtmpUrlInfo info{};
    // Starting from OK with a null text lets the checks below show that the parser filled in both
    // fields.
    RtmpUrlFault fault{TVK_RTMP_CREATE_OK, nullptr};
    ASSERT_EQ(ParseRtmpUrlEx(c.url.c_str(), &p, &info, &fault), 0);
    EXPECT_EQ(fault.reason, c.reason);
    ASSERT_NE(fault.text, nullptr);
    // More than ten characters, so the refusal carries a real message and not an empty or one-word
    // text.
    EXPECT_GT(std::strlen(fault.text), 10u);
  }
}

// The connect's tcUrl is the URL as written up to the application (instance
// included): the stream name and its query never go into it.
TEST(RtmpUrlEx, TcUrlEndsWithTheApplication) {
  struct Case {
    const char* url;
    const char* tcUrl;
  };
  // The scheme keeps its case as written, and the port appears only when the URL gives one. With
  // three or more path segments the first two form the application, so /live/a/b?t=x/y yields
  // /live/a.
  const Case cases[] = {
      {"rtmp://127.0.0.1:1935/live/cam1", "rtmp://127.0.0.1:1935/live"},
      {"rtmp://127.0.0.1/live/cam1?key=secret", "rtmp://127.0.0.1/live"},
      {"RTMPS://ingest.example.invalid:8443/app/inst/key", "RTMPS://ingest.example.invalid:8443/app/inst"},
      {"rtmp://[::1]:19350/live/a/b?t=x/y", "rtmp://[::1]:19350/live/a"},
      {"rtmp://h.invalid/live/key?token=a/b", "rtmp://h.invalid/live"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RtmpConnectParams p;
    std::memset(&p, 0, sizeof p);
    RtmpUrlInfo info{};
    ASSERT_EQ(ParseRtmpUrlEx(c.url, &p, &info), 1);
    EXPECT_STREQ(p.tcUrl, c.tcUrl);
  }
}

// Each part has a 260-byte field: 259 characters fit, 260 are refused, never cut.
TEST(RtmpUrlEx, PartsFillTheirFieldsExactlyAndLongerOnesAreRefused) {
  const std::string fits(259, 'a');
  const std::string tooLong(260, 'a');
  struct LimitCase {
    std::string url;
    bool valid;
  };
  // Each limit is met at 259 characters and refused at 260. For the query, k? plus 257 q makes a
  // 259-character stream name; 258 q makes 260, which is refused.
  const LimitCase cases[] = {
      {"rtmp://" + fits + "/live/x", true},
      {"rtmp://" + tooLong + "/live/x", false},
      {"rtmp://h.invalid/" + fits + "/x", true},
      {"rtmp://h.invalid/" + tooLong + "/x", false},
      {"rtmp://h.invalid/live/" + fits, true},
      {"rtmp://h.invalid/live/" + tooLong, false},
      {"rtmp://h.invalid/live/k?" + std::string(257, 'q'), true},
      {"rtmp://h.invalid/live/k?" + std::string(258, 'q'), false},
  };
  for (const LimitCase& c : cases) {
    // The trace keeps only the first 40 characters and adds the length, so the long URLs stay
    // readable while each case can still be told apart.
    SCOPED_TRACE(c.url.substr(0, 40) + "... (" + std::to_string(c.url.size()) + ")");
    RtmpConnectParams p;
    std::memset(&p, 0, sizeof p);
    RtmpUrlInfo info{};
    EXPECT_EQ(ParseRtmpUrlEx(c.url.c_str(), &p, &info), c.valid ? 1 : 0);
  }
}

}  // namespace
