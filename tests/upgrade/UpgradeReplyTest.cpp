/*
 * These tests cover the reply-side helpers of the upgrade client, feeding each one hand-built
 * bytes. FindUpgradeHttpReply frames an HTTP reply inside a buffer and reports it as incomplete,
 * complete or malformed, together with the body offset and length. ExtractUpgradeApiText pulls the
 * "api" string out of a JSON body, with caps on both nesting depth and text size.
 * ParseUpgradeReply fills a receive record from reply JSON built by the shared UpgradeReplyJson
 * helper, splitting the version and bounding each text field.
 */
#include "upgrade/UpgradeReply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/UpgradeServer.h"

namespace {

// A bodyOffset of 0 means the header is expected to stay incomplete, so the offset, length and
// hasLength checks are skipped for that case.
struct FramingCase {
  const char* name;
  std::string bytes;
  int status;
  int bodyOffset = 0;
  int bodyLength = 0;
  bool hasLength = false;
};

// The offsets are byte counts. "HTTP/1.1 200 OK\r\n" is 17 bytes, "Content-Length: 5\r\n" is 19
// and the blank line is 2, giving 38. "Server: x\r\n" adds 11, giving 30. The status line alone
// gives 19.
const FramingCase kFramingCases[] = {
    {"no header end yet", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", kUpgradeReplyIncomplete},
    {"header end split", "HTTP/1.1 200 OK\r\n\r", kUpgradeReplyIncomplete},
    {"body still short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcd",
     kUpgradeReplyIncomplete, 38, 5, true},
    {"whole body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", kUpgradeReplyComplete, 38,
     5, true},
    {"next reply behind", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabHTTP/1.1",
     kUpgradeReplyComplete, 38, 2, true},
    {"field name in any case, spaces around value",
     "HTTP/1.1 200 OK\r\nX: 1\r\ncontent-LENGTH :  3 \r\n\r\nxyz", kUpgradeReplyComplete, 47, 3,
     true},
    {"no length: body open ended", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n{\"api\"",
     kUpgradeReplyComplete, 30, 6, false},
    {"status line only", "HTTP/1.1 200 OK\r\n\r\nab", kUpgradeReplyComplete, 19, 2, false},
    {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nab",
     kUpgradeReplyMalformed},
    {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nab", kUpgradeReplyMalformed},
    {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n",
     kUpgradeReplyMalformed},
    {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
     kUpgradeReplyMalformed},
    {"Content-Length-ish other field", "HTTP/1.1 200 OK\r\nContent-Lengthy: 9\r\n\r\nab",
     kUpgradeReplyComplete, 39, 2, false},
    {"empty", "", kUpgradeReplyIncomplete},
};

TEST(UpgradeHttpReply, Framing) {
  for (const FramingCase& c : kFramingCases) {
    // The preset values are sentinels. Cases that expect an incomplete header start with
    // bHeaderComplete true, so they pass only if the function clears it.
    UpgradeHttpReply reply = {true, -7, -7, false};
    const int status =
        FindUpgradeHttpReply(c.bytes.data(), static_cast<int>(c.bytes.size()), &reply);
    ASSERT_EQ(c.status, status) << c.name;
    // "body still short" expects the header to be complete even though the status is incomplete,
    // so the header flag and the status are checked separately.
    EXPECT_EQ(c.bodyOffset != 0, reply.bHeaderComplete) << c.name;
    if (reply.bHeaderComplete) {
      EXPECT_EQ(c.bodyOffset, reply.nBodyOffset) << c.name;
      EXPECT_EQ(c.bodyLength, reply.nBodyLength) << c.name;
      EXPECT_EQ(c.hasLength, reply.bHasLength) << c.name;
    }
  }
}

TEST(UpgradeHttpReply, EveryPrefixIsReadWithinBounds) {
  // Cut a reply at every position (the bytes after the cut are not there):
  // never complete before the last byte, complete with it.
  const std::string whole = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"api\":\"A\"}";
  // The loop stops before whole.size(), so every proper prefix is tried, from zero bytes up to one
  // byte short of the whole reply.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    std::string prefix = whole.substr(0, cut);
    // Dropping spare capacity, where the library honours it, makes the allocation end close to the
    // cut, so an overread is more likely to leave it.
    prefix.shrink_to_fit();
    // The reply is left uninitialised because only the returned status is checked here.
    UpgradeHttpReply reply;
    EXPECT_EQ(kUpgradeReplyIncomplete,
              FindUpgradeHttpReply(prefix.data(), static_cast<int>(prefix.size()), &reply))
        << cut;
  }
  UpgradeHttpReply reply;
  EXPECT_EQ(kUpgradeReplyComplete,
            FindUpgradeHttpReply(whole.data(), static_cast<int>(whole.size()), &reply));
}

// The table shows the rules. A string "api" member of a root object is found, even with a leading
// comment or trailing text. A non-string value, a different key case or a non-object root is
// rejected. Truncated JSON or markup is not JSON.
TEST(UpgradeApiText, ExtractsTheApiString) {
  struct {
    const char* body;
    int result;
    const char* api;
  } const kCases[] = {
      {"{\"api\":\"0A1B\"}", kUpgradeApiFound, "0A1B"},
      {"/* note */ {\"api\" : \"ff\", \"other\": 1} trailing", kUpgradeApiFound, "ff"},
      {"{\"api\":12}", kUpgradeApiRejected, nullptr},
      {"{\"API\":\"12\"}", kUpgradeApiRejected, nullptr},
      {"[\"api\"]", kUpgradeApiRejected, nullptr},
      {"\"api\"", kUpgradeApiRejected, nullptr},
      {"{\"api\":\"0A", kUpgradeApiNotJson, nullptr},
      {"<html>", kUpgradeApiNotJson, nullptr},
      {"", kUpgradeApiNotJson, nullptr},
  };
  for (const auto& c : kCases) {
    // The output is preset to "unchanged" and is compared only when a value is expected.
    char api[kUpgradeApiTextSize] = "unchanged";
    EXPECT_EQ(c.result, ExtractUpgradeApiText(c.body, api)) << c.body;
    if (c.api != nullptr) {
      EXPECT_STREQ(c.api, api) << c.body;
    }
  }
}

TEST(UpgradeApiText, RejectsTextThatDoesNotFit) {
  char api[kUpgradeApiTextSize];
  // kUpgradeApiTextSize - 1 characters plus the terminator fill the buffer exactly, and one
  // character more is rejected rather than cut.
  const std::string fits = "{\"api\":\"" + std::string(kUpgradeApiTextSize - 1, 'A') + "\"}";
  EXPECT_EQ(kUpgradeApiFound, ExtractUpgradeApiText(fits.c_str(), api));
  const std::string tooLong = "{\"api\":\"" + std::string(kUpgradeApiTextSize, 'A') + "\"}";
  EXPECT_EQ(kUpgradeApiRejected, ExtractUpgradeApiText(tooLong.c_str(), api));
}

TEST(UpgradeApiText, NestingIsCappedOutsideStringsAndComments) {
  // Deep nesting made the JSON reader throw; it is refused as not JSON.
  // Brackets inside strings and comments are text, not nesting.
  const std::string deep = std::string(1500, '[');
  const std::string closed = std::string(1500, '[') + std::string(1500, ']');
  // Sixty-three arrays around one object make 64 levels, which still parse. sixtyFive adds a 65th
  // level and is refused as not JSON.
  const std::string sixtyFour = std::string(63, '[') + "{\"api\":\"0A\"}" + std::string(63, ']');
  const std::string sixtyFive = "[" + sixtyFour + "]";
  // The escaped quote after the brackets tests that escapes are honoured, so the string ends at
  // the real closing quote and "api" is still found.
  const std::string inString = "{\"x\":\"" + deep + "\\\"\", \"api\":\"0B\"}";
  // Both a block comment and a line comment hold brackets, and neither may count toward the depth.
  const std::string inComments = "/* " + deep + " */ {\"api\":\"0C\"} // " + deep + "\n";
  struct {
    const std::string& body;
    int result;
  } const kCases[] = {
      {deep, kUpgradeApiNotJson},       {closed, kUpgradeApiNotJson},
      {sixtyFour, kUpgradeApiRejected},  // parses: an array, no "api" at the root
      {sixtyFive, kUpgradeApiNotJson},  {inString, kUpgradeApiFound},
      {inComments, kUpgradeApiFound},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    char api[kUpgradeApiTextSize];
    EXPECT_EQ(c.result, ExtractUpgradeApiText(c.body.c_str(), api));
  }
  tag_TVK_UPGRADE_RECEIVE_INFO record;
  // ParseUpgradeReply returns 0 for the same over-deep body.
  EXPECT_EQ(0, ParseUpgradeReply(deep.c_str(), &record));
}

struct VersionCase {
  std::string version;
  unsigned short expected[3];
};

// Missing parts become 0, and parts past the third are ignored. Non-numeric parts give 0. The
// value 70000 does not fit an unsigned short: 70000 - 65536 = 4464.
TEST(UpgradeReplyJson, SplitsVersions) {
  const VersionCase kCases[] = {
      {"2.5.17", {2, 5, 17}},  {"2.5", {2, 5, 0}},          {"2.5.17.4", {2, 5, 17}},
      {"..2..5.9", {2, 5, 9}}, {"2.5.", {2, 5, 0}},         {"2.5..7", {2, 5, 0}},
      {"x.y.z", {0, 0, 0}},    {"70000.1.1", {4464, 1, 1}},
  };
  for (const VersionCase& c : kCases) {
    tag_TVK_UPGRADE_RECEIVE_INFO record;
    // Filling the record with 0x5A first makes any byte the parser leaves unwritten visible.
    std::memset(&record, 0x5A, sizeof(record));
    const std::string json = tvktest::UpgradeReplyJson(c.version, "http://u/x", "2026-12-16");
    ASSERT_EQ(1, ParseUpgradeReply(json.c_str(), &record)) << c.version;
    EXPECT_EQ(c.expected[0], record.softwareVersion[0]) << c.version;
    EXPECT_EQ(c.expected[1], record.softwareVersion[1]) << c.version;
    EXPECT_EQ(c.expected[2], record.softwareVersion[2]) << c.version;
    EXPECT_STREQ("http://u/x", record.urlConn);
    EXPECT_STREQ("2026-12-16", record.addTime);
    // Cleared before filling: no old bytes behind the texts.
    EXPECT_EQ(0, record.urlConn[sizeof(record.urlConn) - 1]);
    EXPECT_EQ(0, record.addTime[sizeof(record.addTime) - 1]);
  }
}

// Any JSON value counts as true except false, a zero number, an empty string, an empty array, an
// empty object and null.
TEST(UpgradeReplyJson, ResultVersionsTruth) {
  struct {
    const char* value;
    int result;
  } const kCases[] = {
      {"true", 1},      {"1", 1},     {"-2.5", 1}, {"\"yes\"", 1}, {"[0]", 1},
      {"{\"a\":1}", 1}, {"false", 0}, {"0", 0},    {"0.0", 0},     {"\"\"", 0},
      {"[]", 0},        {"{}", 0},    {"null", 0},
  };
  for (const auto& c : kCases) {
    tag_TVK_UPGRADE_RECEIVE_INFO record;
    const std::string json = tvktest::UpgradeReplyJson("1.2.3", "u", "t", c.value);
    EXPECT_EQ(c.result, ParseUpgradeReply(json.c_str(), &record)) << c.value;
  }
}

TEST(UpgradeReplyJson, RejectsMissingOrWrongMembers) {
  const std::string longText(300, 'L');
  // Each case must return 0. They cover a non-object root, a missing result_versions, a version
  // that is not an object, a non-string softwareVersion, a missing urlConn or addTime, a version
  // without a dot or with only dots, and versions or texts that are too long.
  const std::string kCases[] = {
      "not json",
      "[1,2]",
      "{\"version\": {\"softwareVersion\": \"1.2\", \"urlConn\": \"u\", \"addTime\": \"t\"}}",
      "{\"result_versions\": true}",
      "{\"result_versions\": true, \"version\": \"1.2.3\"}",
      "{\"result_versions\": true, \"version\": {\"softwareVersion\": 1.2, \"urlConn\": \"u\", "
      "\"addTime\": \"t\"}}",
      "{\"result_versions\": true, \"version\": {\"softwareVersion\": \"1.2\", \"addTime\": "
      "\"t\"}}",
      "{\"result_versions\": true, \"version\": {\"softwareVersion\": \"1.2\", \"urlConn\": "
      "\"u\"}}",
      tvktest::UpgradeReplyJson("25", "u", "t"),
      tvktest::UpgradeReplyJson("", "u", "t"),
      tvktest::UpgradeReplyJson("...", "u", "t"),
      tvktest::UpgradeReplyJson(std::string(32, '1') + ".1", "u", "t"),
      tvktest::UpgradeReplyJson("1.2", std::string(260, 'u'), "t"),
      tvktest::UpgradeReplyJson("1.2", "u", std::string(266, 't')),
  };
  for (const std::string& json : kCases) {
    tag_TVK_UPGRADE_RECEIVE_INFO record;
    EXPECT_EQ(0, ParseUpgradeReply(json.c_str(), &record)) << json;
  }
  // The longest texts that fit are taken whole.
  tag_TVK_UPGRADE_RECEIVE_INFO record;
  // A 31-character version is accepted, while the 34-character one above is refused. urlConn takes
  // 259 characters but not 260, and addTime takes 265 but not 266.
  const std::string fits = tvktest::UpgradeReplyJson(std::string(29, '1') + ".1",
                                                     std::string(259, 'u'), std::string(265, 't'));
  ASSERT_EQ(1, ParseUpgradeReply(fits.c_str(), &record));
  EXPECT_EQ(std::string(259, 'u'), record.urlConn);
  EXPECT_EQ(std::string(265, 't'), record.addTime);
}

}  // namespace
