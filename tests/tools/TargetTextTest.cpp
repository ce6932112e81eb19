// URL checks of the command line.
#include <gtest/gtest.h>

#include <string>

#include "TargetText.h"

using namespace tvkcast;

// Each case runs one URL through ParseRtmpUrl; on success every field is compared, on failure the
// error must hold the case's phrase. The cases show the split: the app is everything between the
// host and the last slash before any '?', so "live/sub/cam1?k=v" gives app "live/sub", while the
// slash inside "?k=a/b" stays in the stream. Without a port, rtmp gets 1935 and rtmps 443, and
// brackets around an IPv6 host are dropped.
TEST(TargetText, RtmpUrls) {
  // host, port, app and stream are only read when ok is true; reason is only read when ok is
  // false.
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    int port;
    const char* app;
    const char* stream;
    const char* reason;
  };
  const Case cases[] = {
      {"rtmp://127.0.0.1:1935/live/cam1", true, false, "127.0.0.1", 1935, "live", "cam1", ""},
      {"rtmp://127.0.0.1:1935/live/sub/cam1?k=v", true, false, "127.0.0.1", 1935, "live/sub",
       "cam1?k=v", ""},
      {"rtmp://127.0.0.1:1935/live/cam1?k=a/b", true, false, "127.0.0.1", 1935, "live",
       "cam1?k=a/b", ""},
      {"rtmp://127.0.0.1/live/cam1", true, false, "127.0.0.1", 1935, "live", "cam1", ""},
      {"rtmps://ingest.example.invalid/app/key", true, true, "ingest.example.invalid", 443, "app",
       "key", ""},
      {"rtmps://[::1]:8443/live/cam", true, true, "::1", 8443, "live", "cam", ""},
      {"rtmp://localhost:1935/live/cam", true, false, "localhost", 1935, "live", "cam", ""},
      {"rtmp://127.0.0.1:1935/live", false, false, "", 0, "", "", "stream name missing"},
      {"rtmp://127.0.0.1:1935/live?x=/y", false, false, "", 0, "", "", "stream name missing"},
      {"rtmp://127.0.0.1:1935/live/", false, false, "", 0, "", "", "must not be empty"},
      {"rtmp://127.0.0.1:1935//cam", false, false, "", 0, "", "", "must not be empty"},
      {"rtmp://127.0.0.256:1935/live/cam", false, false, "", 0, "", "", "neither a host name"},
      {"rtmp://bad host/live/cam", false, false, "", 0, "", "", "neither a host name"},
      {"rtmp://[::1/live/cam", false, false, "", 0, "", "", "no closing"},
      {"rtmp://[h.invalid]/live/cam", false, false, "", 0, "", "", "not an IPv6"},
      {"rtmp://127.0.0.1:0/live/cam", false, false, "", 0, "", "", "not a port"},
      {"rtmp://127.0.0.1:65536/live/cam", false, false, "", 0, "", "", "not a port"},
      {"rtmp://127.0.0.1:19x5/live/cam", false, false, "", 0, "", "", "not a port"},
      {"rtmpt://127.0.0.1:443/live/cam", false, false, "", 0, "", "", "expected rtmp[s]://"},
      {"127.0.0.1:1935/live/cam", false, false, "", 0, "", "", "expected rtmp[s]://"},
  };
  for (const Case& c : cases) {
    RtmpUrl url;
    std::string error;
    // ASSERT rather than EXPECT, so a wrong verdict ends the test before the fields of a failed
    // parse are compared.
    ASSERT_EQ(ParseRtmpUrl(c.url, url, error), c.ok) << c.url << ": " << error;
    if (c.ok) {
      EXPECT_EQ(url.tls, c.tls) << c.url;
      EXPECT_EQ(url.host, c.host) << c.url;
      EXPECT_EQ(url.port, c.port) << c.url;
      EXPECT_EQ(url.app, c.app) << c.url;
      EXPECT_EQ(url.stream, c.stream) << c.url;
    } else {
      // The reason is matched as a substring, so a case needs only the distinctive part of the
      // message.
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.url << ": " << error;
      // Every error must echo the whole URL it rejected, not just the faulty part.
      EXPECT_NE(error.find(c.url), std::string::npos) << "the message names the URL";
    }
  }
  RtmpUrl url;
  std::string error;
  EXPECT_FALSE(ParseRtmpUrl("rtmp://127.0.0.1:1935/live/" + std::string(240, 'x'), url, error));
  EXPECT_NE(error.find("longer than 259"), std::string::npos);
}

// The same text goes to both checks, and they differ: the probe needs an explicit port but takes a
// bracketed IPv6 host, while the upgrade check takes a missing scheme or port, rejects bracketed
// IPv6 and accepts "1.2.3" as a host.
TEST(TargetText, ProbeAndUpgradeUrls) {
  struct Case {
    const char* url;
    bool probeOk;
    bool upgradeOk;
  };
  const Case cases[] = {
      {"rtmp://127.0.0.1:1935/live/x", true, true},
      {"http://127.0.0.1:8080", true, true},
      {"tcp://127.0.0.1:80/", true, true},
      {"http://127.0.0.1/upgrade/check", false, true},  // upgrade defaults to port 80
      {"127.0.0.1:8080/x", false, true},                // upgrade takes no scheme
      {"http://updates.example.invalid:8080/check", true, true},
      {"rtmp://localhost:1935/live/x", true, true},
      {"rtmp://[::1]:1935/live/x", true, false},
      {"tcp://[::ffff:127.0.0.1]:80?x", true, false},
      {"rtmp://[::1]/live/x", false, false},  // probe needs the port
      {"rtmp://[::1:1935/live", false, false},
      {"rtmp://[nope]:1935/live", false, false},
      {"rtmp://localhost/live", false, true},
      {"rtmp://1.2.3:80/live", false, true},  // neither a name nor an address
      {"http://localhost:99999/check", false, false},
      {"http://:80/check", false, false},
      {"http://bad host/check", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    Endpoint endpoint;
    std::string error;
    // EXPECT, not ASSERT, so both checks are reported for every URL; the error string is shared
    // and each call may overwrite it.
    EXPECT_EQ(ParseProbeUrl(c.url, endpoint, error), c.probeOk) << c.url << ": " << error;
    EXPECT_EQ(CheckUpgradeUrl(c.url, error), c.upgradeOk) << c.url << ": " << error;
  }
}

TEST(TargetText, DottedAddresses) {
  const char* good[] = {"0.0.0.0", "127.0.0.1", "255.255.255.255", "10.1.2.3"};
  const char* bad[] = {"",         "1.2.3",    "1.2.3.4.5", "1..2.3",     "256.1.1.1",
                       "1.2.3.-4", "1.2.3.4 ", "a.b.c.d",   "0001.2.3.4", "1.2.3.4."};
  for (const char* text : good) EXPECT_TRUE(IsDottedIPv4(text)) << text;
  for (const char* text : bad) EXPECT_FALSE(IsDottedIPv4(text)) << text;
}
