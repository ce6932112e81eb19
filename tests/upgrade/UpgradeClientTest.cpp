#include "upgrade/UpgradeClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/Loopback.h"
#include "support/UpgradeRecorder.h"
#include "support/UpgradeServer.h"

namespace {

using tvktest::UpgradeReplyJson;
using tvktest::UpgradeReplyPlan;

UpgradeReplyPlan Plan(const std::string& plainJson,
                      UpgradeReplyPlan::Delivery delivery = UpgradeReplyPlan::kWhole) {
  UpgradeReplyPlan plan;
  plan.plainJson = plainJson;
  plan.delivery = delivery;
  return plan;
}

UpgradeReplyPlan RawBody(const std::string& body) {
  UpgradeReplyPlan plan;
  plan.body = body;
  return plan;
}

const std::string kGoodReply = UpgradeReplyJson("3.1.4", "http://dl.example/t.exe", "2026-12-16");

class UpgradeClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_server.IsOpen()); }
  void TearDown() override { m_client.reset(); }

  // Opens a client on the reference server and waits for the connection.
  void Connect(const std::string& host = "127.0.0.1") {
    m_client.reset(new CUpgradeClient());
    ASSERT_EQ(1, m_client->Open(m_server.Url(host).c_str(), &tvktest::UpgradeRecorder::OnEvent,
                                &m_recorder));
    ASSERT_TRUE(m_recorder.WaitForEvent(TVK_EVENT_CONNECTED));
  }

  int Send(size_t sent) {
    tag_TVK_UPGRADE_SEND_INFO info = {};
    info.nameId = 42;
    std::strcpy(info.deviceId, "DEV-7");
    info.softwareVersion[0] = 1;
    info.softwareVersion[1] = 2;
    info.softwareVersion[2] = 3;
    // The previous request must have left the single request buffer.
    EXPECT_TRUE(m_recorder.WaitForEvent(TVK_EVENT_SEND_COMPLETE, sent));
    return m_client->SendRequestText(&info, &tvktest::UpgradeRecorder::OnResult, &m_recorder);
  }

  tvktest::NetworkScope m_network;
  tvktest::UpgradeServer m_server;
  tvktest::UpgradeRecorder m_recorder;
  std::unique_ptr<CUpgradeClient> m_client;
};

TEST_F(UpgradeClientTest, RequestOnTheWire) {
  m_server.SetReply(Plan(kGoodReply));
  Connect();
  ASSERT_EQ(1, Send(0));
  ASSERT_TRUE(m_server.WaitForRequests(1));
  const std::string raw = m_server.RawRequests()[0];
  const std::string expectedHead =
      "POST /upgrade/check HTTP/1.1\r\nAccept: */*\r\n"
      "Accept-Language: zh-cn\r\n"
      "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT "
      "5.0)\r\nHost: 127.0.0.1:" +
      std::to_string(m_server.Port()) + "\r\nContent-Type:application/x-www-form-urlencoded\r\n";
  EXPECT_EQ(expectedHead, raw.substr(0, expectedHead.size()));
  const std::string plain =
      "{\"lists_data\": {\"deviceId\":\"DEV-7\",\"nameId\":42,\"softwareVersion\":\"1.2.3\"}}";
  EXPECT_EQ(plain, m_server.PlainRequests()[0]);
  const size_t bodyStart = raw.find("\r\n\r\n") + 4;
  EXPECT_EQ("api=", raw.substr(bodyStart, 4));
  EXPECT_EQ(4 * plain.size(), raw.size() - bodyStart - 4);
  EXPECT_NE(std::string::npos,
            raw.find("Content-Length:" + std::to_string(4 + 4 * plain.size()) + " \r\n"));
}

struct VersionCase {
  const char* version;
  unsigned short expected[3];
};

TEST_F(UpgradeClientTest, ResultCarriesOfferedVersionLinkAndTime) {
  const VersionCase kCases[] = {
      {"2.5.17", {2, 5, 17}}, {"2.5", {2, 5, 0}}, {"2.5.17.4", {2, 5, 17}}};
  std::vector<UpgradeReplyPlan> plans;
  for (const VersionCase& c : kCases) {
    plans.push_back(Plan(UpgradeReplyJson(c.version, std::string("http://u/") + c.version,
                                          std::string("t-") + c.version)));
  }
  m_server.SetReplies(plans);
  Connect();
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(1, Send(i));
    ASSERT_TRUE(m_recorder.WaitForResults(i + 1)) << kCases[i].version;
    const tag_TVK_UPGRADE_RECEIVE_INFO result = m_recorder.Results()[i];
    EXPECT_EQ(kCases[i].expected[0], result.softwareVersion[0]) << kCases[i].version;
    EXPECT_EQ(kCases[i].expected[1], result.softwareVersion[1]) << kCases[i].version;
    EXPECT_EQ(kCases[i].expected[2], result.softwareVersion[2]) << kCases[i].version;
    EXPECT_EQ(std::string("http://u/") + kCases[i].version, result.urlConn);
    EXPECT_EQ(std::string("t-") + kCases[i].version, result.addTime);
  }
  const std::vector<const void*> addresses = m_recorder.RecordAddresses();
  EXPECT_EQ(addresses[0], addresses[1]) << "one record, rewritten by each reply";
  EXPECT_EQ(addresses[0], addresses[2]);
  EXPECT_EQ(1, m_server.Connections());
}

TEST_F(UpgradeClientTest, SplitDeliveriesAreCollected) {
  const UpgradeReplyPlan::Delivery kDeliveries[] = {UpgradeReplyPlan::kHeaderThenBody,
                                                    UpgradeReplyPlan::kByteByByte};
  std::vector<UpgradeReplyPlan> plans;
  for (UpgradeReplyPlan::Delivery delivery : kDeliveries) {
    plans.push_back(Plan(kGoodReply, delivery));
  }
  m_server.SetReplies(plans);
  Connect();
  for (size_t i = 0; i < plans.size(); ++i) {
    ASSERT_EQ(1, Send(i));
    ASSERT_TRUE(m_recorder.WaitForResults(i + 1)) << "delivery " << i;
    EXPECT_EQ(4, m_recorder.Results()[i].softwareVersion[2]);
  }
}

TEST_F(UpgradeClientTest, ReplyWithoutLengthEndsWithTheConnection) {
  UpgradeReplyPlan plan = Plan(kGoodReply, UpgradeReplyPlan::kHeaderThenBody);
  plan.contentLength = false;
  m_server.SetReply(plan);
  Connect();
  ASSERT_EQ(1, Send(0));
  ASSERT_TRUE(m_recorder.WaitForResults(1));
  EXPECT_STREQ("http://dl.example/t.exe", m_recorder.Results()[0].urlConn);
  EXPECT_TRUE(m_recorder.WaitForEvent(TVK_EVENT_DISCONNECTED));
}

TEST_F(UpgradeClientTest, RejectedRepliesGiveNoResult) {
  const std::string oversize = "{\"api\":\"" + std::string(5000, 'A') + "\"}";
  UpgradeReplyPlan badLength = RawBody("{\"api\":\"00\"}");
  badLength.declaredLength = 99999999;
  const UpgradeReplyPlan kRejected[] = {
      Plan(UpgradeReplyJson("2.5.17", "u", "t", "false")),  // result_versions false
      Plan(UpgradeReplyJson("25", "u", "t")),               // version without a dot
      RawBody("<html>not json</html>"),
      RawBody("{\"apx\":\"00\"}"),  // no "api"
      RawBody("{\"api\":17}"),
      RawBody(oversize),  // does not fit in the reply buffer
  };
  // Each rejected reply is followed by a good one on the same connection:
  // exactly one result per pair shows that the rejected one gave none.
  std::vector<UpgradeReplyPlan> plans;
  for (const UpgradeReplyPlan& rejected : kRejected) {
    plans.push_back(rejected);
    plans.push_back(Plan(kGoodReply));
  }
  m_server.SetReplies(plans);
  Connect();
  size_t sent = 0;
  for (size_t i = 0; i < sizeof(kRejected) / sizeof(kRejected[0]); ++i) {
    ASSERT_EQ(1, Send(sent++));
    ASSERT_TRUE(m_server.WaitForRequests(sent));
    ASSERT_EQ(1, Send(sent++));
    ASSERT_TRUE(m_recorder.WaitForResults(i + 1)) << "case " << i;
    ASSERT_EQ(i + 1, m_recorder.Results().size()) << "case " << i;
    EXPECT_EQ(3, m_recorder.Results()[i].softwareVersion[0]) << "case " << i;
  }
}

TEST_F(UpgradeClientTest, DeeplyNestedRepliesAreNotJson) {
  // JSON nested far past the reader's own stack limit made it throw on the
  // worker thread, which aborted the process. Such a body is no JSON reply:
  // no result, and the client carries on.
  const std::string kNested = std::string(1500, '[');
  // With a length: the good reply behind it on the same connection is read.
  {
    SCOPED_TRACE("Content-Length");
    m_server.SetReplies({RawBody(kNested), Plan(kGoodReply)});
    Connect();
    ASSERT_EQ(1, Send(0));
    ASSERT_TRUE(m_server.WaitForRequests(1));
    ASSERT_EQ(1, Send(1));
    ASSERT_TRUE(m_recorder.WaitForResults(1));
    EXPECT_EQ(1u, m_recorder.Results().size());
    EXPECT_EQ(3, m_recorder.Results()[0].softwareVersion[0]);
  }
  // Without a length the body ends with the connection or fills the buffer.
  // The server serves one connection at a time.
  m_client.reset();
  const struct {
    size_t size;
    bool fillsBuffer;
  } kOpenEnded[] = {{2000, false}, {CUpgradeClient::kBufferSize, true}};
  for (const auto& c : kOpenEnded) {
    SCOPED_TRACE(c.size);
    const size_t requestsBefore = m_server.RawRequests().size();
    UpgradeReplyPlan plan = RawBody(std::string(c.size, '['));
    plan.contentLength = false;
    m_server.SetReply(plan);
    tvktest::UpgradeRecorder recorder;
    CUpgradeClient client;
    ASSERT_EQ(1,
              client.Open(m_server.Url().c_str(), &tvktest::UpgradeRecorder::OnEvent, &recorder));
    ASSERT_TRUE(recorder.WaitForEvent(TVK_EVENT_CONNECTED));
    tag_TVK_UPGRADE_SEND_INFO info = {};
    ASSERT_EQ(1, client.SendRequestText(&info, &tvktest::UpgradeRecorder::OnResult, &recorder));
    if (c.fillsBuffer) {
      // A full buffer that is no reply stops reading until the next request
      // re-arms it; reading then finds the close.
      ASSERT_TRUE(recorder.WaitForEvent(TVK_EVENT_SEND_COMPLETE));
      ASSERT_TRUE(m_server.WaitForRequests(requestsBefore + 1));
      client.SendRequestText(&info, &tvktest::UpgradeRecorder::OnResult, &recorder);
    }
    ASSERT_TRUE(recorder.WaitForDisconnect());
    EXPECT_TRUE(recorder.Results().empty());
  }
}

TEST_F(UpgradeClientTest, RepliesKeepComingPastTheEndOfTheReplyBuffer) {
  // Ten replies in one flight (about 4.5 KB) for one request: the client
  // moves the unfinished one to the front of its buffer and reads on.
  const int kReplies = 10;
  std::shared_ptr<const UpgradeReplyPlan> chain;
  for (int i = kReplies - 1; i >= 0; --i) {
    UpgradeReplyPlan plan = Plan(UpgradeReplyJson(
        "1.0." + std::to_string(i), "http://dl.example/" + std::string(40, 'x'), "2026-12-16"));
    plan.then = chain;
    chain = std::make_shared<const UpgradeReplyPlan>(plan);
  }
  m_server.SetReply(*chain);
  Connect();
  ASSERT_EQ(1, Send(0));
  ASSERT_TRUE(m_recorder.WaitForResults(kReplies));
  for (int i = 0; i < kReplies; ++i) {
    EXPECT_EQ(i, m_recorder.Results()[i].softwareVersion[2]);
  }
}

TEST_F(UpgradeClientTest, OversizeReplyIsSkippedAndTheNextOneRead) {
  // Refused because it can never fit; its announced body is dropped as it
  // arrives, so the reply behind it in the same flight is read cleanly.
  UpgradeReplyPlan oversize = RawBody("{\"api\":\"" + tvktest::UpgradeScramble(kGoodReply, "1") +
                                      std::string(4000, '0') + "\"}");
  oversize.then = std::make_shared<const UpgradeReplyPlan>(Plan(kGoodReply));
  m_server.SetReplies({oversize, Plan(kGoodReply)});
  Connect();
  ASSERT_EQ(1, Send(0));
  ASSERT_TRUE(m_recorder.WaitForResults(1));
  // A second request on the same connection: its reply is the second result.
  ASSERT_EQ(1, Send(1));
  ASSERT_TRUE(m_recorder.WaitForResults(2));
  EXPECT_EQ(2u, m_recorder.Results().size());
  EXPECT_EQ(3, m_recorder.Results()[0].softwareVersion[0]);
  EXPECT_EQ(3, m_recorder.Results()[1].softwareVersion[0]);
}

TEST_F(UpgradeClientTest, ConnectsByHostName) {
  m_server.SetReply(Plan(kGoodReply));
  Connect("localhost");
  ASSERT_EQ(1, Send(0));
  ASSERT_TRUE(m_recorder.WaitForResults(1));
  EXPECT_EQ(1, m_recorder.Results()[0].softwareVersion[1]);
}

TEST(UpgradeClientOpen, FailsForBadUrlsAndUnknownHosts) {
  tvktest::NetworkScope network;
  for (const char* url : {"http://nosuchhost.invalid:80/x", "http://127.0.0.1:0/", ""}) {
    CUpgradeClient client;
    EXPECT_EQ(0, client.Open(url, nullptr, nullptr)) << url;
  }
}

TEST(UpgradeClientOpen, RequestBeforeConnectionIsRefused) {
  tvktest::NetworkScope network;
  tvktest::UpgradeRecorder recorder;
  const std::string url = "http://127.0.0.1:" + std::to_string(tvktest::UnusedLoopbackPort());
  CUpgradeClient client;
  ASSERT_EQ(1, client.Open(url.c_str(), &tvktest::UpgradeRecorder::OnEvent, &recorder));
  tag_TVK_UPGRADE_SEND_INFO info = {};
  // Nothing listens: the connection never comes up, before or after the failure.
  EXPECT_EQ(0, client.SendRequestText(&info, &tvktest::UpgradeRecorder::OnResult, &recorder));
  ASSERT_TRUE(recorder.WaitForEvent(TVK_EVENT_CONNECT_FAILED));
  EXPECT_EQ(0, client.SendRequestText(&info, &tvktest::UpgradeRecorder::OnResult, &recorder));
  EXPECT_EQ(0u, recorder.EventCount(TVK_EVENT_CONNECTED));
}

}  // namespace
