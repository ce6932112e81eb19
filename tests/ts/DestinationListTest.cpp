// The extended create's reading of the destination list: every entry read in
// full, or the whole list refused with a reason the host can show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ts/DestinationText.h"

namespace {

// Expected reading of one entry. mode is compared only for SRT entries, so UDP rows carry 0.
struct Want {
  int kind;
  std::string host;
  unsigned short port;
  int mode;
};

struct GoodCase {
  const char* name;
  std::string text;
  std::vector<Want> destinations;
};

// Short names keep each table row on one line.
const int U = TSDestination::kUdp;
const int S = TSDestination::kSrt;
const int kCaller = SrtLinkConfig::kCaller;
const int kListener = SrtLinkConfig::kListener;
const int kRendezvous = SrtLinkConfig::kRendezvous;

// Good lists show the parser's rules. Blanks and empty entries between ';' are skipped, and an
// upper-case M before a UDP address is dropped. The scheme matches in any case, an SRT entry
// without mode= is a caller, an empty SRT host is allowed for a listener, and entries keep the
// order of the text.
const GoodCase kGood[] = {
    {"ClassicEntry", "127.0.0.1:22010", {{U, "127.0.0.1", 22010, 0}}},
    {"UdpScheme", "udp://127.0.0.1:22010", {{U, "127.0.0.1", 22010, 0}}},
    {"MulticastMarkBlanksAndEmptyEntries",
     " M239.1.1.1:5000 ;; 127.0.0.1:1 ;",
     {{U, "239.1.1.1", 5000, 0}, {U, "127.0.0.1", 1, 0}}},
    {"SrtCaller", "srt://127.0.0.1:9000", {{S, "127.0.0.1", 9000, kCaller}}},
    {"SrtSchemeInCapitals", "SRT://127.0.0.1:65535", {{S, "127.0.0.1", 65535, kCaller}}},
    {"SrtName", "srt://ingest-1.test:9000?latency=200", {{S, "ingest-1.test", 9000, kCaller}}},
    {"SrtIPv6Listener", "srt://[::1]:9000?mode=listener", {{S, "::1", 9000, kListener}}},
    {"SrtListenerOnEveryAddress", "srt://:9000?mode=listener", {{S, "", 9000, kListener}}},
    {"SrtRendezvous",
     "srt://127.0.0.1:9000?mode=rendezvous",
     {{S, "127.0.0.1", 9000, kRendezvous}}},
    {"UdpAndSrtInOrder",
     "127.0.0.1:5000;srt://127.0.0.1:9000?mode=caller;udp://127.0.0.2:5002",
     {{U, "127.0.0.1", 5000, 0}, {S, "127.0.0.1", 9000, kCaller}, {U, "127.0.0.2", 5002, 0}}},
};

class DestinationListGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(DestinationListGood, IsReadInFull) {
  const GoodCase& c = GetParam();
  std::vector<TSDestination> got;
  TSDestinationError error;
  // The defaults come from a plain SrtLinkConfig. Success must also leave error.code at kNone.
  ASSERT_TRUE(ParseTSDestinationList(c.text.c_str(), c.text.size(), SrtLinkConfig(), got, error))
      << error.text;
  EXPECT_EQ(TSDestinationError::kNone, error.code);
  ASSERT_EQ(c.destinations.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c.destinations[i].kind, got[i].kind);
    EXPECT_EQ(c.destinations[i].host, got[i].host);
    EXPECT_EQ(c.destinations[i].port, got[i].port);
    // For SRT entries, host and port must also be copied into srt, next to the mode.
    if (got[i].kind == S) {
      EXPECT_EQ(c.destinations[i].mode, got[i].srt.mode);
      EXPECT_EQ(got[i].host, got[i].srt.host);
      EXPECT_EQ(got[i].port, got[i].srt.port);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DestinationListGood, ::testing::ValuesIn(kGood),
                         [](const ::testing::TestParamInfo<GoodCase>& info) {
                           return std::string(info.param.name);
                         });

// One refused text with its error code and the 1-based entry at fault. entry is 0 when no single
// entry is to blame, as for an empty or too long list. says is a fragment the reason must contain.
struct BadCase {
  const char* name;
  std::string text;
  int code;
  int entry;
  const char* says;  // part of the reason
};

const int kUnreadable = TSDestinationError::kUnreadable;
const int kPort = TSDestinationError::kPort;
const int kOption = TSDestinationError::kOption;

const BadCase kBad[] = {
    {"Bogus", "bogus", kUnreadable, 1, "no ':PORT'"},
    {"Empty", "", kUnreadable, 0, "no destination"},
    {"OnlySeparators", " ; ;", kUnreadable, 0, "no destination"},
    {"UdpPath", "udp://127.0.0.1:22010/live", kUnreadable, 1, "no path or options"},
    {"UdpName", "localhost:22010", kUnreadable, 1, "not a dotted IPv4 address"},
    {"UdpIPv6", "[::1]:22010", kUnreadable, 1, "IPv6 works with srt://"},
    {"CommaSeparated", "127.0.0.1:22010,127.0.0.1:22011", kUnreadable, 1, "separated by ';'"},
    {"GarbageMiddleEntry", "127.0.0.5:5002;garbage;127.0.0.6:5004", kUnreadable, 2, "no ':PORT'"},
    {"LowerCaseMark", "m239.1.1.1:5000", kUnreadable, 1, "not a dotted IPv4 address"},
    {"PortOver65535", "127.0.0.1:87546", kPort, 1, "87546 is outside 1-65535"},
    {"PortZero", "127.0.0.1:0", kPort, 1, "outside 1-65535"},
    {"PortMissing", "127.0.0.1:", kUnreadable, 1, "no port"},
    {"PortSigned", "127.0.0.1:+5", kUnreadable, 1, "not a number"},
    {"SecondEntryBad", "127.0.0.1:22010;127.0.0.1:99999", kPort, 2, "entry 2:"},
    {"EntryNumbersSkipEmptyOnes", "127.0.0.1:1;;bogus", kUnreadable, 2, "entry 2:"},
    {"UnknownScheme", "rtp://127.0.0.1:5000", kUnreadable, 1, "unknown scheme 'rtp'"},
    {"SrtWithoutPort", "srt://127.0.0.1", kUnreadable, 1, "no ':PORT'"},
    {"SrtPortOver65535", "srt://127.0.0.1:70000", kPort, 1, "outside 1-65535"},
    {"SrtPath", "srt://127.0.0.1:9000/live", kUnreadable, 1, "no path"},
    {"SrtCallerWithoutHost", "srt://:9000", kUnreadable, 1, "no host"},
    {"SrtListenerOnName", "srt://ingest.test:9000?mode=listener", kOption, 1, "not a host name"},
    {"SrtOpenBracket", "srt://[::1:9000", kUnreadable, 1, "closing ']'"},
    {"SrtNotIPv6", "srt://[zz]:9000", kUnreadable, 1, "not an IPv6 address"},
    {"SrtBadHost", "srt://bad host:9000", kUnreadable, 1, "not a host name or address"},
    {"SrtLatencyNotNumber", "srt://h:1?latency=abc", kOption, 1, "decimal number"},
    {"SrtLatencyTooLarge", "srt://h:1?latency=60001", kOption, 1, "latency"},
    {"SrtShortPassphrase", "srt://h:1?passphrase=secret", kOption, 1, "10-79"},
    {"SrtKeyLength", "srt://h:1?pbkeylen=20", kOption, 1, "pbkeylen"},
    {"SrtPayloadNot188s", "srt://h:1?payloadsize=1000", kOption, 1, "payloadsize"},
    {"SrtPayloadTooLarge", "srt://h:1?payload_size=1504", kOption, 1, "payloadsize"},
    {"SrtConnectTimeoutZero", "srt://h:1?conntimeo=0", kOption, 1, "conntimeo"},
    {"SrtMode", "srt://h:1?mode=server2", kOption, 1, "mode"},
    {"SrtLocalPort", "srt://h:1?mode=rendezvous&localport=70000", kPort, 1, "localport 70000"},
    {"SrtUnknownOption", "srt://h:1?pasphrase=secretsecret", kOption, 1,
     "unknown option 'pasphrase'"},
    {"SrtOptionWithoutValue", "srt://h:1?passphrase", kOption, 1, "needs a value"},
    {"SrtBadEscape", "srt://h:1?streamid=%zz", kOption, 1, "needs a value"},
    {"SrtCutEscape", "srt://h:1?streamid=ab%2", kOption, 1, "needs a value"},
    {"SrtLongStreamId", "srt://h:1?streamid=" + std::string(513, 'x'), kOption, 1, "streamid"},
    {"PassphraseBeforeBadOption", "srt://h:1?passphrase=secretsecret&latency=-1", kOption, 1,
     "latency"},
    // Whatever the host wrote, the reason quotes only a short piece of it.
    {"LongScheme", std::string(300, 'x') + "://h:1", kUnreadable, 1,
     "unknown scheme 'xxxxxxxxxxxxxxxx'"},
    {"LongBracketedHost", "srt://[" + std::string(300, 'a') + "]:1", kUnreadable, 1,
     "is not an IPv6 address"},
    {"ListTooLong", std::string(4096, ' '), kUnreadable, 0, "4095"},
};

class DestinationListBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(DestinationListBad, IsRefusedWithItsReason) {
  const BadCase& c = GetParam();
  std::vector<TSDestination> got;
  got.resize(1);  // cleared on failure
  TSDestinationError error;
  // A refused list leaves got empty whatever it held before, so a caller never gets part of a
  // list.
  EXPECT_FALSE(ParseTSDestinationList(c.text.c_str(), c.text.size(), SrtLinkConfig(), got, error));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(c.code, error.code);
  EXPECT_EQ(c.entry, error.entry);
  EXPECT_NE(std::string::npos, error.text.find(c.says)) << error.text;
  EXPECT_LT(error.text.size(), 192u) << error.text;  // fits TVK_TS_CREATE_ERROR::text
  // A reason may be shown or logged: it never carries a passphrase.
  EXPECT_EQ(std::string::npos, error.text.find("secret")) << error.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, DestinationListBad, ::testing::ValuesIn(kBad),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                           return std::string(info.param.name);
                         });

// Values in an entry's query override the defaults passed in, and settings the query leaves out
// keep them. So entry 1 keeps latency 300 and payload size 376, and entry 0 keeps the default
// passphrase.
TEST(DestinationListSrt, QueryOverridesTheRecordsDefaults) {
  SrtLinkConfig defaults;
  defaults.latencyMs = 300;
  defaults.passphrase = "default-passphrase";
  defaults.streamId = "from-the-record";
  defaults.payloadSize = 376;
  // Values are percent-decoded: %23 gives '#', %3B ';' and %26 '&', so an encoded ';' does not
  // split the entry, while '+' stays a plus sign. The parser accepts both spellings, payload_size
  // as well as payloadsize.
  const std::string text =
      "srt://127.0.0.1:9000?latency=50&streamid=%23!::r=live/x,m=publish&pbkeylen=32"
      "&conntimeo=700&payload_size=1316&localport=9100;"
      "srt://127.0.0.1:9001?passphrase=semi%3Bcolon%26amp+plus;"
      "srt://127.0.0.1:9002?passphrase=&streamid=";
  std::vector<TSDestination> got;
  TSDestinationError error;
  ASSERT_TRUE(ParseTSDestinationList(text.c_str(), text.size(), defaults, got, error))
      << error.text;
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(50, got[0].srt.latencyMs);
  EXPECT_EQ("#!::r=live/x,m=publish", got[0].srt.streamId);
  EXPECT_EQ(32, got[0].srt.keyLength);
  EXPECT_EQ(700u, got[0].srt.connectTimeoutMs);
  EXPECT_EQ(1316, got[0].srt.payloadSize);
  EXPECT_EQ(9100, got[0].srt.localPort);
  EXPECT_EQ("default-passphrase", got[0].srt.passphrase);
  EXPECT_EQ(300, got[1].srt.latencyMs);
  EXPECT_EQ("semi;colon&amp+plus", got[1].srt.passphrase);
  EXPECT_EQ("from-the-record", got[1].srt.streamId);
  EXPECT_EQ(376, got[1].srt.payloadSize);
  // An empty value turns a default off.
  EXPECT_EQ("", got[2].srt.passphrase);
  EXPECT_EQ("", got[2].srt.streamId);
}

TEST(DestinationListLimits, LengthBoundsTheScanAndAZeroEndsIt) {
  const std::string text = "127.0.0.1:5000;127.0.0.1:5002";
  std::vector<TSDestination> got;
  TSDestinationError error;
  ASSERT_TRUE(ParseTSDestinationList(text.c_str(), 14, SrtLinkConfig(), got, error));
  EXPECT_EQ(1u, got.size());
  const char withZero[] = "127.0.0.1:5000\0bogus";
  // sizeof counts the bytes past the zero, but the scan ends at the zero and never reaches
  // "bogus".
  ASSERT_TRUE(ParseTSDestinationList(withZero, sizeof(withZero), SrtLinkConfig(), got, error));
  EXPECT_EQ(1u, got.size());
  // A null text is refused as unreadable even with a non-zero length.
  EXPECT_FALSE(ParseTSDestinationList(nullptr, 10, SrtLinkConfig(), got, error));
  EXPECT_EQ(TSDestinationError::kUnreadable, error.code);
  std::string longest = "127.0.0.1:5000";
  // A list padded with blanks to exactly kTSDestinationListMax characters must still be read.
  longest.resize(kTSDestinationListMax, ' ');
  EXPECT_TRUE(ParseTSDestinationList(longest.c_str(), longest.size(), SrtLinkConfig(), got, error));
}

}  // namespace
