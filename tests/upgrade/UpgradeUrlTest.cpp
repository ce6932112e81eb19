/*
 * Runs ParseUpgradeUrl over a table of URLs, each row giving the expected return (1 parsed, 0
 * refused) and, for parsed rows, the host, port and path. The rows show that the scheme is
 * optional, that a missing port gives 80, that a port must be 1 to 65535 and all digits, that a
 * colon in the query is not a port, and that a missing path gives "/".
 */
#include "upgrade/UpgradeUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UrlCase {
  std::string url;
  int result;
  const char* host = nullptr;
  int port = 0;
  const char* path = nullptr;
};

// The length rows probe limits: a path of 255 characters ("/" plus 254) and a host of 259 still
// parse, and one character more is refused; their over-long value is left null so that check is
// skipped.
const UrlCase kUrlCases[] = {
    {"http://192.0.2.10/upgrade/check", 1, "192.0.2.10", 80, "/upgrade/check"},
    {"192.0.2.10:8080/x", 1, "192.0.2.10", 8080, "/x"},
    {"https://upgrade.example:443/a/b?c=d&e=1", 1, "upgrade.example", 443, "/a/b?c=d&e=1"},
    {"upgrade.example", 1, "upgrade.example", 80, "/"},
    {"//127.0.0.1:9", 1, "127.0.0.1", 9, "/"},
    {"http://host/check?at=10:30", 1, "host", 80, "/check?at=10:30"},
    {"http://host:65535/", 1, "host", 65535, "/"},
    {"http://host:0/", 0},
    {"http://host:65536/", 0},
    {"http://host:80x/", 0},
    {"http://host:/", 0},
    {"http:///path", 0},
    {"", 0},
    {"h/" + std::string(254, 'p'), 1, "h", 80, nullptr},
    {"h/" + std::string(255, 'p'), 0},
    {std::string(259, 'h'), 1, nullptr, 80, "/"},
    {std::string(260, 'h'), 0},
};

TEST(UpgradeUrl, SplitsHostPortAndPath) {
  for (const UrlCase& c : kUrlCases) {
    UpgradeUrl parsed;
    ASSERT_EQ(c.result, ParseUpgradeUrl(c.url.c_str(), &parsed)) << c.url;
    if (c.result == 0) {
      continue;
    }
    if (c.host != nullptr) {
      EXPECT_STREQ(c.host, parsed.szHost) << c.url;
    }
    EXPECT_EQ(c.port, parsed.nPort) << c.url;
    if (c.path != nullptr) {
      EXPECT_STREQ(c.path, parsed.szPath) << c.url;
    }
  }
  UpgradeUrl parsed;
  EXPECT_EQ(0, ParseUpgradeUrl(nullptr, &parsed));
}

}  // namespace
