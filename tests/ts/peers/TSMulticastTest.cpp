// Multicast destinations, in a private network namespace with a multicast
// route on loopback: a socket that joined the group receives every packet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/UdpReceiver.h"
#include "support/posix/NetNamespace.h"
#include "tavik.h"
#include "ts/TSSender.h"

namespace {

// The group address is shared by the receiving socket and the sender's destination text, and it is
// also used to count memberships on loopback.
const char kGroup[] = "239.1.1.1";

// The parameter is a prefix put in front of the destination text, so the same test runs with and
// without a leading "M".
class TSMulticast : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Entering a private network namespace needs root, so other users get a skipped test instead
    // of a failure.
    if (geteuid() != 0) {
      GTEST_SKIP() << "multicast needs a private network namespace, which needs root";
    }
    std::string error;
    ASSERT_TRUE(netns_.Enter(&error)) << "cannot set up the multicast namespace: " << error;
  }

  tvktest::ScopedNetNamespace netns_;
};

TEST_P(TSMulticast, GroupMemberReceivesEveryPacket) {
  tvktest::UdpReceiver member;
  ASSERT_TRUE(member.Open("0.0.0.0"));
  ASSERT_TRUE(member.Join(kGroup));
  // Only the receiver is a member at this point, so the count of 2 after Init can come only from
  // the sender's own socket.
  ASSERT_EQ(1, tvktest::LoopbackGroupUsers(kGroup));

  std::string text = std::string(GetParam()) + kGroup + ":" + std::to_string(member.Port());
  CTSSender sender;
  sender.Init(text.c_str(), 1);
  ASSERT_EQ(1u, sender.Destinations().size());
  EXPECT_EQ(2, tvktest::LoopbackGroupUsers(kGroup)) << "the sender's socket joins the group";

  std::vector<std::string> built;
  for (int n = 0; n < 60; ++n) {
    // Every tenth frame is 40000 bytes long and the others are 700 + n bytes, each filled with the
    // byte n. For example, n = 0 gives 40000 zeros and n = 7 gives 707 bytes of 7.
    std::vector<unsigned char> frame(n % 10 == 0 ? 40000 : 700 + n, static_cast<unsigned char>(n));
    TVK_FRAME_INFO info = {};
    info.pts = info.dts = 3600 * n;
    // The first flag is false for n = 2, 5, 8, … and true otherwise, so both values are exercised.
    sender.WriteData(n % 3 != 2, frame.data(), static_cast<int>(frame.size()),
                     reinterpret_cast<const unsigned char*>(&info));
    for (size_t k = 0; k < sender.LastPacketCount(); ++k) {
      // Each 188-byte packet from the latest write becomes one expected datagram, kept in send
      // order.
      built.emplace_back(reinterpret_cast<const char*>(sender.LastPackets()) + 188 * k, 188);
    }
  }
  // The comparison is in order and one-to-one, so a lost, duplicated or reordered datagram fails
  // the test.
  std::vector<std::string> got = member.ReceiveMany(built.size(), 5000);
  ASSERT_EQ(built.size(), got.size());
  for (size_t i = 0; i < built.size(); ++i) {
    ASSERT_EQ(built[i], got[i]) << "datagram " << i;
  }

  sender.Uninit();
  EXPECT_EQ(1, tvktest::LoopbackGroupUsers(kGroup)) << "destroying the sender leaves the group";
}

// "M" in front changes nothing.
INSTANTIATE_TEST_SUITE_P(Prefix, TSMulticast, ::testing::Values("", "M"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] ? "WithM" : "Plain");
                         });

}  // namespace
