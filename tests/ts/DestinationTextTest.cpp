// The destination text of a transport stream sender, as text and as the
// destinations a sender takes from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ts/DestinationText.h"
#include "ts/TSSender.h"

namespace {

struct Expected {
  std::string host;
  unsigned short port;
};

struct TextCase {
  const char* name;
  std::string text;
  std::vector<Expected> entries;
};

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

const TextCase kCases[] = {
    {"One", "192.168.1.20:1234", {{"192.168.1.20", 1234}}},
    {"Two", "10.0.0.5:5002;10.0.0.6:5004", {{"10.0.0.5", 5002}, {"10.0.0.6", 5004}}},
    {"MulticastAndUnicast",
     "239.1.1.1:5000;10.0.0.5:5002",
     {{"239.1.1.1", 5000}, {"10.0.0.5", 5002}}},
    {"MPrefixIsSkipped", "M239.1.1.1:5000", {{"239.1.1.1", 5000}}},
    {"MPrefixOnEveryEntry",
     "M239.1.1.1:5000;M10.0.0.5:5002",
     {{"239.1.1.1", 5000}, {"10.0.0.5", 5002}}},
    // The middle entry has no colon of its own: the search runs into the next
    // entry, and the next ";" search starts from the middle entry again.
    {"GarbageMiddleEntry",
     "10.0.0.5:5002;garbage;10.0.0.6:5004",
     {{"10.0.0.5", 5002}, {"garbage;10.0.0.6", 5004}, {"10.0.0.6", 5004}}},
    {"NoColon", "10.0.0.5", {}},
    {"Empty", "", {}},
    {"OnlyM", "M", {}},
    {"TrailingSemicolon", "10.0.0.5:5002;", {{"10.0.0.5", 5002}}},
    {"ColonlessTailEndsTheList", "10.0.0.5:5002;10.0.0.6", {{"10.0.0.5", 5002}}},
    // A port outside 1-65535 is malformed (it would wrap to a port nobody
    // named): the list ends there.
    {"Port70000EndsTheList", "10.0.0.5:5002;10.0.0.5:70000;10.0.0.6:7", {{"10.0.0.5", 5002}}},
    {"Port65536EndsTheList", "10.0.0.5:65536", {}},
    {"Ports1And65535", "10.0.0.5:1;10.0.0.6:65535", {{"10.0.0.5", 1}, {"10.0.0.6", 65535}}},
    {"NegativePort", "10.0.0.5:-1", {}},
    {"PortWithBlanksAndSign", "10.0.0.5: +42x;10.0.0.6:7", {{"10.0.0.5", 42}, {"10.0.0.6", 7}}},
    {"PortWithoutDigits", "10.0.0.5:abc", {}},
    {"HugePort", "10.0.0.5:99999999999999999999", {}},
    {"HostOf31Characters", Repeat('1', 31) + ":5", {{Repeat('1', 31), 5}}},
    {"HostOf32CharactersEndsTheList",
     "10.0.0.5:5002;" + Repeat('1', 32) + ":5;10.0.0.6:5004",
     {{"10.0.0.5", 5002}}},
    {"SchemeInFront", "udp://10.0.0.5:5000", {}},
    {"EmptyHost", ":5000", {{"", 5000}}},
};

class DestinationText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DestinationText, YieldsTheseEntries) {
  const TextCase& c = GetParam();
  std::vector<TSDestinationEntry> entries;
  int found = ParseTSDestinationText(c.text.c_str(), entries);
  ASSERT_EQ(c.entries.size(), static_cast<size_t>(found));
  ASSERT_EQ(c.entries.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(c.entries[i].host, entries[i].szHost) << i;
    EXPECT_EQ(c.entries[i].port, entries[i].port) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DestinationText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(DestinationTextLimits, TextOf1023CharactersIsReadAndLongerIsRefused) {
  std::string entry = "127.0.0.1:5000;";
  std::string text;
  while (text.size() + entry.size() <= 1023) {
    text += entry;
  }
  text.resize(1023, ' ');  // blanks after the last ";" form no entry
  std::vector<TSDestinationEntry> entries;
  int fits = ParseTSDestinationText(text.c_str(), entries);
  EXPECT_EQ(static_cast<int>(1023 / entry.size()), fits);

  // One more character and the whole text is refused, not cut into a
  // truncated (and so wrong) last entry.
  text += "x";
  entries.clear();
  EXPECT_EQ(0, ParseTSDestinationText(text.c_str(), entries));
  std::string huge(1 << 20, ';');
  EXPECT_EQ(0, ParseTSDestinationText(huge.c_str(), entries));
  EXPECT_EQ(0, ParseTSDestinationText(nullptr, entries));
  EXPECT_TRUE(entries.empty());
}

TEST(DestinationTextLimits, ScanStopsAtTheGivenLength) {
  // No byte past the length is looked at, zero or not.
  const char text[] = {'1', '.', '2', '.', '3', '.', '4', ':',
                       '9', '9', ';', '5', '.', '6', ':', '7'};
  std::vector<TSDestinationEntry> entries;
  EXPECT_EQ(1, ParseTSDestinations(text, 9, entries));
  EXPECT_EQ(9, entries[0].port);
  entries.clear();
  EXPECT_EQ(2, ParseTSDestinations(text, sizeof(text), entries));
  EXPECT_EQ(7, entries[1].port);
}

// What a sender takes from a text: the parsed entries whose socket opened,
// each with the dotted address (all-ones when the host is not one).
TEST(TSSenderDestinations, FollowTheText) {
  WSADATA wsaData;
  ASSERT_EQ(0, WSAStartup(0x0202, &wsaData));
  struct SenderCase {
    const char* text;
    std::vector<std::pair<std::string, unsigned short>> destinations;
  };
  const SenderCase cases[] = {
      {"127.0.0.5:5002;garbage;127.0.0.6:5004",
       {{"127.0.0.5", 5002}, {"255.255.255.255", 5004}, {"127.0.0.6", 5004}}},
      {"M127.0.0.1:7000;127.0.0.1:70000", {{"127.0.0.1", 7000}}},
      {"", {}},
      {"127.0.0.5", {}},
  };
  for (const SenderCase& c : cases) {
    CTSSender sender;
    ASSERT_EQ(1, sender.Init(c.text, 0));
    const auto& dests = sender.Destinations();
    ASSERT_EQ(c.destinations.size(), dests.size()) << c.text;
    for (size_t i = 0; i < dests.size(); ++i) {
      CIpAddress want(c.destinations[i].first.c_str(), c.destinations[i].second);
      EXPECT_EQ(want.GetAddress(), dests[i]->destAddress.GetAddress()) << c.text << " " << i;
      EXPECT_EQ(c.destinations[i].second, dests[i]->destAddress.GetPort()) << c.text << " " << i;
      EXPECT_NE(INVALID_SOCKET, dests[i]->udpSocket.GetHandle());
    }
    sender.Uninit();
    EXPECT_TRUE(sender.Destinations().empty());
  }
  WSACleanup();
}

}  // namespace
