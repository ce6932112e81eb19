// A sender with real loopback destinations: what each receiver gets is exactly
// what the multiplexer built, datagram for datagram.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TsPackets.h"
#include "support/UdpReceiver.h"
#include "tavik.h"
#include "ts/TSSender.h"

namespace {

class TSSenderLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    WSAStartup(0x0202, &data);
  }
  void TearDown() override { WSACleanup(); }

  // A few frames of different sizes: a key frame of many packets, small
  // frames, audio; returns every packet the sender built, in order.
  std::vector<std::string> WriteSomeFrames(CTSSender& sender) {
    std::vector<std::string> built;
    const size_t sizes[] = {60000, 900, 10, 1500, 183, 30000};
    long long pts = 90000;
    for (int round = 0; round < 3; ++round) {
      for (size_t size : sizes) {
        for (int video : {1, 0}) {
          std::vector<unsigned char> frame(video ? size : size / 10 + 7);
          for (size_t i = 0; i < frame.size(); ++i) {
            frame[i] = static_cast<unsigned char>(i + size + round);
          }
          TVK_FRAME_INFO info = {};
          info.pts = pts;
          info.dts = pts;
          pts += 3600;
          EXPECT_EQ(1, sender.WriteData(video, frame.data(), static_cast<int>(frame.size()),
                                        reinterpret_cast<const unsigned char*>(&info)));
          for (size_t k = 0; k < sender.LastPacketCount(); ++k) {
            built.emplace_back(reinterpret_cast<const char*>(sender.LastPackets()) + 188 * k, 188);
          }
        }
      }
    }
    return built;
  }
};

TEST_F(TSSenderLoopback, EveryDestinationGetsEveryPacketInOrder) {
  tvktest::UdpReceiver a;
  tvktest::UdpReceiver b;
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  CTSSender sender;
  sender.Init((a.Endpoint() + ";" + b.Endpoint()).c_str(), 1);
  ASSERT_EQ(2u, sender.Destinations().size());
  std::vector<std::string> built = WriteSomeFrames(sender);
  ASSERT_GT(built.size(), 1000u);

  std::vector<std::string> gotA = a.ReceiveMany(built.size(), 5000);
  std::vector<std::string> gotB = b.ReceiveMany(built.size(), 5000);
  ASSERT_EQ(built.size(), gotA.size());
  ASSERT_EQ(built.size(), gotB.size());
  for (size_t i = 0; i < built.size(); ++i) {
    ASSERT_EQ(188u, gotA[i].size()) << i;
    ASSERT_EQ(built[i], gotA[i]) << "datagram " << i;
    ASSERT_EQ(gotA[i], gotB[i]) << "datagram " << i;
  }
  EXPECT_TRUE(a.Drain(20).empty());
  sender.Uninit();
}

TEST_F(TSSenderLoopback, AFailingDestinationDoesNotDisturbTheOthers) {
  tvktest::UdpReceiver a;
  tvktest::UdpReceiver b;
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  std::string closedEndpoint;
  {
    tvktest::UdpReceiver closed;
    ASSERT_TRUE(closed.Open());
    closedEndpoint = closed.Endpoint();
  }
  // "garbage;127.0.0.1" becomes the all-ones address (sends refused: no
  // broadcast), and one port has nobody listening.
  CTSSender sender;
  sender.Init((a.Endpoint() + ";garbage;" + closedEndpoint + ";" + b.Endpoint()).c_str(), 1);
  ASSERT_EQ(4u, sender.Destinations().size());
  EXPECT_EQ(0xFFFFFFFFu, sender.Destinations()[1]->destAddress.GetAddress());
  std::vector<std::string> built = WriteSomeFrames(sender);
  EXPECT_EQ(built, a.ReceiveMany(built.size(), 5000));
  EXPECT_EQ(built, b.ReceiveMany(built.size(), 5000));
  sender.Uninit();
}

TEST_F(TSSenderLoopback, ContinuityCountersSeenByAReceiverHaveNoGaps) {
  tvktest::UdpReceiver a;
  ASSERT_TRUE(a.Open());
  CTSSender sender;
  sender.Init(("M" + a.Endpoint()).c_str(), 1);
  std::vector<std::string> built = WriteSomeFrames(sender);
  std::vector<std::string> got = a.ReceiveMany(built.size(), 5000);
  ASSERT_EQ(built.size(), got.size());
  int next[0x2000];
  for (int& n : next) {
    n = -1;
  }
  for (const std::string& d : got) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(d.data());
    ASSERT_EQ(0x47, p[0]);
    int pid = tvktest::TsPid(p);
    if (next[pid] >= 0) {
      ASSERT_EQ(next[pid], tvktest::TsCounter(p)) << "pid " << pid;
    }
    next[pid] = (tvktest::TsCounter(p) + 1) % 16;
  }
  sender.Uninit();
}

}  // namespace
