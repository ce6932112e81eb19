// Batched sends on a socket whose kernel path refuses UDP segmentation offload:
// the batch must notice, fall back to one message per datagram and still
// deliver every datagram, in order. A socket that sends without UDP checksums
// (SO_NO_CHECK) is one the kernel will not segment for (EINVAL), on any
// kernel, so it stands in for a route without offload. Linux only.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "platform/DatagramBatch.h"
#include "support/UdpReceiver.h"

namespace {

TEST(DatagramBatchFallback, RefusedOffloadFallsBackWithoutLosingADatagram) {
  tvktest::UdpReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(INVALID_SOCKET, s);
  int on = 1;
  ASSERT_EQ(0, setsockopt(s, SOL_SOCKET, SO_NO_CHECK, &on, sizeof(on)));

  const int kCount = 300;
  std::vector<unsigned char> data(188 * kCount);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<unsigned char>(i % 188 == 0 ? i / 188 : i * 13);
  }
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(receiver.Port());
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  CDatagramBatch batch;
  for (int round = 0; round < 2; ++round) {  // the second round starts without offload
    EXPECT_EQ(kCount, batch.Send(s, reinterpret_cast<sockaddr*>(&to), sizeof(to), data.data(), 188,
                                 kCount));
    EXPECT_FALSE(batch.UsesOffload());
    std::vector<std::string> got = receiver.ReceiveMany(kCount, 5000);
    ASSERT_EQ(static_cast<size_t>(kCount), got.size());
    for (int i = 0; i < kCount; ++i) {
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(data.data()) + 188 * i, 188), got[i])
          << "round " << round << " datagram " << i;
    }
  }
  closesocket(s);

  // An ordinary socket does use offload here (so the case above is a fallback).
  SOCKET plain = socket(AF_INET, SOCK_DGRAM, 0);
  CDatagramBatch offloaded;
  EXPECT_EQ(kCount, offloaded.Send(plain, reinterpret_cast<sockaddr*>(&to), sizeof(to), data.data(),
                                   188, kCount));
  EXPECT_TRUE(offloaded.UsesOffload());
  EXPECT_EQ(static_cast<size_t>(kCount), receiver.ReceiveMany(kCount, 5000).size());
  closesocket(plain);
}

}  // namespace
