// Destroying a client while its host name lookup is still running: the lookup
// cannot be interrupted, so the client must not wait for it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "platform/AddressLookup.h"
#include "platform/Platform.h"
#include "rtmp/RTMPClient.h"

namespace {

const unsigned long kLookupDelayMs = 5000;

class RTMPClientLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    WSAStartup(0x0202, &data);
    TvkSetLookupTestDelay(kLookupDelayMs);
  }
  void TearDown() override {
    TvkSetLookupTestDelay(0);
    WSACleanup();
  }
};

void CountEvent(TVK_EVENT event, void* user) {
  if (event == TVK_EVENT_CONNECT_FAILED || event == TVK_EVENT_CONNECTED) {
    ++*static_cast<int*>(user);
  }
}

TEST_F(RTMPClientLookup, DestroyDuringSlowLookupDoesNotWaitForIt) {
  int events = 0;
  for (int i = 0; i < 3; ++i) {
    CRTMPClient* client = new CRTMPClient();
    RtmpOpenOptions options;
    ASSERT_TRUE(client->Open("rtmp://slow-lookup.invalid:1935/live/cam1", options, CountEvent,
                             &events));
    Sleep(20 * i);  // the lookup thread has started (or not yet)
    const auto start = std::chrono::steady_clock::now();
    client->Shutdown();
    delete client;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::printf("destroy during a %lu ms lookup returned after %lld ms\n", kLookupDelayMs,
                static_cast<long long>(ms));
    // A hang guard far below the lookup's delay, not a timing figure.
    EXPECT_LT(ms, static_cast<long long>(kLookupDelayMs / 2));
  }
  EXPECT_EQ(events, 0);  // the late results reach nobody
}

}  // namespace
