// The upgrade check as a host uses it: only the public header and the shared
// library, against the reference upgrade server on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/Loopback.h"
#include "support/UpgradeRecorder.h"
#include "support/UpgradeServer.h"
#include "tavik.h"

namespace {

// Every test starts with the library initialized and the loopback upgrade server open.
class UpgradeApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, TVK_Initialize());
    ASSERT_TRUE(m_server.IsOpen());
  }
  void TearDown() override { TVK_Uninitialize(); }

  // The request is the same each time; version 2.4.9 is sent as the string "2.4.9" in the JSON
  // checked below.
  static tag_TVK_UPGRADE_SEND_INFO Request() {
    tag_TVK_UPGRADE_SEND_INFO info = {};
    info.nameId = 5;
    std::strcpy(info.deviceId, "HOST-DEVICE");
    info.softwareVersion[0] = 2;
    info.softwareVersion[1] = 4;
    info.softwareVersion[2] = 9;
    return info;
  }

  tvktest::UpgradeServer m_server;
};

TEST_F(UpgradeApi, NullHandleIsRefusedOrIgnored) {
  tag_TVK_UPGRADE_SEND_INFO info = Request();
  // A null handle gives 0 from a send and is ignored by destroy.
  EXPECT_EQ(0, TVK_SendUpgradeData(nullptr, &info, nullptr, nullptr));
  TVK_DestroyUpgradeClient(nullptr);
}

TEST_F(UpgradeApi, HostReceivesOfferedVersionByNameAndByAddress) {
  tvktest::UpgradeReplyPlan plan;
  plan.plainJson =
      tvktest::UpgradeReplyJson("2.5.17", "http://dl.example/setup.exe", "2026-12-16 08:00:00");
  m_server.SetReply(plan);
  for (const char* host : {"localhost", "127.0.0.1"}) {
    tvktest::UpgradeRecorder recorder;
    void* client = TVK_CreateUpgradeClient(m_server.Url(host).c_str(), 0,
                                           &tvktest::UpgradeRecorder::OnEvent, &recorder);
    ASSERT_NE(nullptr, client) << host;
    // A send is taken only once the connection is up, so the test waits for CONNECTED first.
    ASSERT_TRUE(recorder.WaitForEvent(TVK_EVENT_CONNECTED)) << host;
    tag_TVK_UPGRADE_SEND_INFO info = Request();
    ASSERT_EQ(1,
              TVK_SendUpgradeData(client, &info, &tvktest::UpgradeRecorder::OnResult, &recorder));
    ASSERT_TRUE(recorder.WaitForResults(1)) << host;
    // The offered "2.5.17" reaches the host as three numbers.
    const tag_TVK_UPGRADE_RECEIVE_INFO result = recorder.Results()[0];
    EXPECT_EQ(2, result.softwareVersion[0]);
    EXPECT_EQ(5, result.softwareVersion[1]);
    EXPECT_EQ(17, result.softwareVersion[2]);
    EXPECT_STREQ("http://dl.example/setup.exe", result.urlConn);
    EXPECT_STREQ("2026-12-16 08:00:00", result.addTime);
    EXPECT_TRUE(recorder.WaitForEvent(TVK_EVENT_SEND_COMPLETE));
    TVK_DestroyUpgradeClient(client);
  }
  ASSERT_TRUE(m_server.WaitForRequests(2));
  EXPECT_EQ(
      "{\"lists_data\": {\"deviceId\":\"HOST-DEVICE\",\"nameId\":5,"
      "\"softwareVersion\":\"2.4.9\"}}",
      m_server.PlainRequests()[1]);
}

TEST_F(UpgradeApi, CreateFailsForUnknownHostAndBadUrl) {
  tvktest::UpgradeRecorder recorder;
  EXPECT_EQ(nullptr, TVK_CreateUpgradeClient("http://nosuchhost.invalid/x", 0,
                                             &tvktest::UpgradeRecorder::OnEvent, &recorder));
  EXPECT_EQ(nullptr, TVK_CreateUpgradeClient(nullptr, 0, nullptr, nullptr));
  // 99999 is past the largest port, 65535, so the create refuses the URL; the unknown host also
  // fails at create, not later.
  EXPECT_EQ(nullptr, TVK_CreateUpgradeClient("http://127.0.0.1:99999/", 0, nullptr, nullptr));
}

TEST_F(UpgradeApi, SendBeforeConnectedReturnsZero) {
  // Nobody listens on the port: the connection never comes up.
  const std::string url = "http://127.0.0.1:" + std::to_string(tvktest::UnusedLoopbackPort());
  tvktest::UpgradeRecorder recorder;
  void* client =
      TVK_CreateUpgradeClient(url.c_str(), 0, &tvktest::UpgradeRecorder::OnEvent, &recorder);
  ASSERT_NE(nullptr, client);
  tag_TVK_UPGRADE_SEND_INFO info = Request();
  // Before the connection, and after it has failed, a send returns 0 and no CONNECTED event is
  // ever raised.
  EXPECT_EQ(0, TVK_SendUpgradeData(client, &info, &tvktest::UpgradeRecorder::OnResult, &recorder));
  ASSERT_TRUE(recorder.WaitForEvent(TVK_EVENT_CONNECT_FAILED));
  EXPECT_EQ(0, TVK_SendUpgradeData(client, &info, &tvktest::UpgradeRecorder::OnResult, &recorder));
  TVK_DestroyUpgradeClient(client);
  EXPECT_EQ(0u, recorder.EventCount(TVK_EVENT_CONNECTED));
}

}  // namespace
