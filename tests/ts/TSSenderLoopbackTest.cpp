// A sender with real loopback destinations: what each receiver gets is exactly
// what the multiplexer built, datagram for datagram.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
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
    // Winsock 2.2 must be started before the sender or the receivers open sockets; TearDown
    // balances it with WSACleanup.
    WSAStartup(0x0202, &data);
  }
  void TearDown() override { WSACleanup(); }

  // A few frames of different sizes: a key frame of many packets, small
  // frames, audio; returns every packet the sender built, in order.
  std::vector<std::string> WriteSomeFrames(CTSSender& sender) {
    std::vector<std::string> built;
    const size_t sizes[] = {60000, 900, 10, 1500, 183, 30000};
    long long pts = 90000;
    // 3 rounds of 6 sizes, each written as a video frame then an audio frame of size / 10 + 7
    // bytes: 36 writes, with the PTS rising by 3600 on every write across both streams.
    for (int round = 0; round < 3; ++round) {
      for (size_t size : sizes) {
        for (int video : {1, 0}) {
          std::vector<unsigned char> frame(video ? size : size / 10 + 7);
          for (size_t i = 0; i < frame.size(); ++i) {
            // The contents depend on size and round, so packets from different frames do not look
            // alike.
            frame[i] = static_cast<unsigned char>(i + size + round);
          }
          TVK_FRAME_INFO info = {};
          info.pts = pts;
          info.dts = pts;
          pts += 3600;
          EXPECT_EQ(1, sender.WriteData(video, frame.data(), static_cast<int>(frame.size()),
                                        reinterpret_cast<const unsigned char*>(&info)));
          // The packets are copied right after each write, because LastPackets describes only the
          // latest write.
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
  // Destinations are separated by ';', and each one gets the same stream.
  sender.Init((a.Endpoint() + ";" + b.Endpoint()).c_str(), 1);
  ASSERT_EQ(2u, sender.Destinations().size());
  std::vector<std::string> built = WriteSomeFrames(sender);
  // Over 1000 packets: the three 60000-byte video frames alone need more than 320 packets each.
  ASSERT_GT(built.size(), 1000u);

  std::vector<std::string> gotA = a.ReceiveMany(built.size(), 5000);
  std::vector<std::string> gotB = b.ReceiveMany(built.size(), 5000);
  ASSERT_EQ(built.size(), gotA.size());
  ASSERT_EQ(built.size(), gotB.size());
  // Every datagram is one 188-byte packet, in the order built; a loss or a reorder fails at that
  // index.
  for (size_t i = 0; i < built.size(); ++i) {
    ASSERT_EQ(188u, gotA[i].size()) << i;
    ASSERT_EQ(built[i], gotA[i]) << "datagram " << i;
    ASSERT_EQ(gotA[i], gotB[i]) << "datagram " << i;
  }
  // No extra datagrams follow the expected ones.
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
    // A receiver opened and closed at once leaves an endpoint where nobody listens.
    tvktest::UdpReceiver closed;
    ASSERT_TRUE(closed.Open());
    closedEndpoint = closed.Endpoint();
  }
  // "garbage;127.0.0.1" becomes the all-ones address (sends refused: no
  // broadcast), and one port has nobody listening.
  CTSSender sender;
  sender.Init((a.Endpoint() + ";garbage;" + closedEndpoint + ";" + b.Endpoint()).c_str(), 1);
  ASSERT_EQ(4u, sender.Destinations().size());
  // The unparsable entry is kept as a destination with the all-ones address instead of being
  // dropped.
  EXPECT_EQ(0xFFFFFFFFu, sender.Destinations()[1]->destAddress.GetAddress());
  std::vector<std::string> built = WriteSomeFrames(sender);
  // Both working receivers still get the whole stream, although failing destinations sit between
  // them in the list.
  EXPECT_EQ(built, a.ReceiveMany(built.size(), 5000));
  EXPECT_EQ(built, b.ReceiveMany(built.size(), 5000));
  sender.Uninit();
}

TEST_F(TSSenderLoopback, ContinuityCountersSeenByAReceiverHaveNoGaps) {
  tvktest::UdpReceiver a;
  ASSERT_TRUE(a.Open());
  CTSSender sender;
  // With "M" in front of the endpoint the receiver still gets every packet.
  sender.Init(("M" + a.Endpoint()).c_str(), 1);
  std::vector<std::string> built = WriteSomeFrames(sender);
  std::vector<std::string> got = a.ReceiveMany(built.size(), 5000);
  ASSERT_EQ(built.size(), got.size());
  // One slot for each 13-bit PID; -1 marks a PID not seen yet, whose first counter is taken as
  // given.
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

TEST_F(TSSenderLoopback, WritersOnSeveralThreadsNeverMixTheirFrames) {
  tvktest::UdpReceiver a;
  ASSERT_TRUE(a.Open());
  CTSSender sender;
  sender.Init(a.Endpoint().c_str(), 1);
  const int kThreads = 3;
  const int kFrames = 250;
  const size_t kLength = 2000;  // 12 video packets, 11 audio packets
  // PAT and PMT before video frame 1 and after frames 99, 199, ..., 499 (500
  // video frames from two threads); then the frames.
  const size_t expected = 2 * 6 + 2 * kFrames * 12 + kFrames * 11;
  std::vector<std::string> got;
  // The collector reads while the writers send, so datagrams are taken as they arrive.
  std::thread collector([&] { got = a.ReceiveMany(expected, 5000); });
  std::atomic<int> ready(0);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&sender, &ready, t] {
      // Start together so the writes overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
        std::this_thread::yield();
      }
      for (int n = 0; n < kFrames; ++n) {
        // Thread and frame number in front, a fill that depends on both behind.
        std::vector<unsigned char> frame(kLength, static_cast<unsigned char>(t * 31 + n));
        frame[0] = static_cast<unsigned char>(t);
        frame[1] = static_cast<unsigned char>(n);
        // Thread 0 writes audio and threads 1 and 2 write video; a null info pointer gives zero
        // timestamps.
        sender.WriteData(t != 0, frame.data(), static_cast<int>(frame.size()), nullptr);
      }
    });
  }
  for (std::thread& w : writers) {
    w.join();
  }
  collector.join();
  ASSERT_EQ(expected, got.size());
  std::vector<const uint8_t*> packets;
  for (const std::string& d : got) {
    packets.push_back(reinterpret_cast<const uint8_t*>(d.data()));
  }
  // Counters without gaps per PID, and every PES whole: one frame's bytes only.
  int next[0x2000];
  for (int& n : next) {
    // Counters start at 0 because the sender is new and every packet must have arrived.
    n = 0;
  }
  for (const uint8_t* p : packets) {
    int pid = tvktest::TsPid(p);
    ASSERT_EQ(next[pid], tvktest::TsCounter(p)) << "pid " << pid;
    next[pid] = (next[pid] + 1) % 16;
  }
  std::vector<int> nextFrame(kThreads, 0);  // each thread's frames arrive in its order
  for (int pid : {0x0100, 0x0101}) {
    size_t headerLength = pid == 0x0100 ? 25 : 14;
    for (const tvktest::Bytes& unit : tvktest::TsPesUnits(packets, pid)) {
      ASSERT_EQ(headerLength + kLength, unit.size());
      // Thread and frame number come from the first two frame bytes; kFrames of 250 fits in one
      // byte.
      int t = unit[headerLength];
      int n = unit[headerLength + 1];
      ASSERT_LT(t, kThreads);
      // Thread 0's frames must be on the audio PID and the others' on the video PID.
      ASSERT_EQ(t != 0 ? 0x0100 : 0x0101, pid);
      // Each thread's frames arrive in the order it wrote them, whatever other threads' frames
      // come between.
      ASSERT_EQ(nextFrame[t], n) << "thread " << t;
      nextFrame[t] = n + 1;
      for (size_t i = headerLength + 2; i < unit.size(); ++i) {
        ASSERT_EQ(static_cast<uint8_t>(t * 31 + n), unit[i]) << "thread " << t << " frame " << n;
      }
    }
  }
  EXPECT_EQ(std::vector<int>(kThreads, kFrames), nextFrame);
  sender.Uninit();
}

}  // namespace
