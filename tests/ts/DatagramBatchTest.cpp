// Batched datagram sending: whatever the calls, the receiver sees every
// datagram, with its bytes, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/DatagramBatch.h"
#include "support/UdpReceiver.h"

namespace {

// One parameter set: count datagrams of size bytes each, handed to a single Send call.
struct BatchCase {
  int count;
  int size;
  bool offload;  // let the batch try segmentation offload
};

class DatagramBatch : public ::testing::TestWithParam<BatchCase> {
 protected:
  void SetUp() override {
    WSADATA data;
    // Winsock is started before the socket is made; TearDown undoes both in reverse order, closing
    // the socket before WSACleanup.
    WSAStartup(0x0202, &data);
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(INVALID_SOCKET, socket_);
  }
  void TearDown() override {
    closesocket(socket_);
    WSACleanup();
  }
  sockaddr_in To(const char* address, unsigned short port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(address);
    return a;
  }
  SOCKET socket_ = INVALID_SOCKET;
};

// Lays out count datagrams back to back. Each begins with its index in four bytes, low byte first,
// and the rest follows i*31, so a swapped, lost or doubled datagram changes the bytes compared.
// For size 188, datagram 2 starts 02 00 00 00; for size 1 only the index's low byte remains.
std::vector<unsigned char> Datagrams(int count, int size) {
  std::vector<unsigned char> data(static_cast<size_t>(count) * size);
  for (size_t i = 0; i < data.size(); ++i) {
    size_t index = i / size;
    data[i] = static_cast<unsigned char>(i % size < 4 ? index >> (8 * (i % size)) : i * 31);
  }
  return data;
}

TEST_P(DatagramBatch, DeliversEveryDatagramInOrder) {
  const BatchCase& c = GetParam();
  tvktest::UdpReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  CDatagramBatch batch;
  if (!c.offload) {
    batch.DisableOffload();
  }
  std::vector<unsigned char> data = Datagrams(c.count, c.size);
  sockaddr_in to = To("127.0.0.1", receiver.Port());
  // Send returns how many datagrams went out, and all of them must, whatever the count or offload
  // choice.
  EXPECT_EQ(c.count, batch.Send(socket_, reinterpret_cast<sockaddr*>(&to), sizeof(to), data.data(),
                                c.size, c.count));
  std::vector<std::string> got = receiver.ReceiveMany(static_cast<size_t>(c.count), 5000);
  ASSERT_EQ(static_cast<size_t>(c.count), got.size());
  // Datagram i must equal bytes i*size up to (i+1)*size of the buffer, which checks order as well
  // as content.
  for (int i = 0; i < c.count; ++i) {
    ASSERT_EQ(static_cast<size_t>(c.size), got[i].size()) << i;
    ASSERT_EQ(0, got[i].compare(0, std::string::npos,
                                reinterpret_cast<const char*>(data.data()) + i * c.size, c.size))
        << "datagram " << i;
  }
  // A drain afterwards finds nothing more, so no datagram arrived twice.
  EXPECT_TRUE(receiver.Drain(20).empty());
}

TEST_P(DatagramBatch, RefusedDatagramsAreSkippedNotRetriedForever) {
  const BatchCase& c = GetParam();
  CDatagramBatch batch;
  if (!c.offload) {
    batch.DisableOffload();
  }
  std::vector<unsigned char> data = Datagrams(c.count, c.size);
  // The system refuses every datagram to port 0, without sending anything.
  sockaddr_in to = To("127.0.0.1", 0);
  // Send returns 0 rather than looping on refused datagrams, and gives control back.
  EXPECT_EQ(0, batch.Send(socket_, reinterpret_cast<sockaddr*>(&to), sizeof(to), data.data(),
                          c.size, c.count));
  // The socket still works for a good destination afterwards.
  tvktest::UdpReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  to = To("127.0.0.1", receiver.Port());
  EXPECT_EQ(c.count, batch.Send(socket_, reinterpret_cast<sockaddr*>(&to), sizeof(to), data.data(),
                                c.size, c.count));
  EXPECT_EQ(static_cast<size_t>(c.count), receiver.ReceiveMany(c.count, 5000).size());
}

// Counts sit just below, at and above 64, and one past 64*64, with larger runs also sent without
// offload; 1400-byte and 1-byte datagrams vary the size. Each test name reads count x size, with
// _plain when offload is off.
INSTANTIATE_TEST_SUITE_P(Counts, DatagramBatch,
                         ::testing::Values(BatchCase{1, 188, true}, BatchCase{2, 188, true},
                                           BatchCase{63, 188, true}, BatchCase{64, 188, true},
                                           BatchCase{65, 188, true},
                                           BatchCase{64 * 64 + 1, 188, true},
                                           BatchCase{1000, 188, false}, BatchCase{65, 188, false},
                                           BatchCase{7, 1400, true}, BatchCase{50, 1, true}),
                         [](const ::testing::TestParamInfo<BatchCase>& info) {
                           return std::to_string(info.param.count) + "x" +
                                  std::to_string(info.param.size) +
                                  (info.param.offload ? "" : "_plain");
                         });

// A count of zero, or a null data pointer, gives 0 even with an invalid socket.
TEST(DatagramBatchArgs, NothingToSend) {
  CDatagramBatch batch;
  unsigned char byte = 0;
  sockaddr_in to = {};
  EXPECT_EQ(0,
            batch.Send(INVALID_SOCKET, reinterpret_cast<sockaddr*>(&to), sizeof(to), &byte, 1, 0));
  EXPECT_EQ(
      0, batch.Send(INVALID_SOCKET, reinterpret_cast<sockaddr*>(&to), sizeof(to), nullptr, 1, 5));
}

}  // namespace
