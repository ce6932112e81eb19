// The retransmission history and the pacer: what a sender keeps and when it
// lets packets go. Times are passed in, so nothing here waits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "webrtc/RtpHeader.h"
#include "webrtc/RtpPacer.h"
#include "webrtc/RtpRetransmitHistory.h"

namespace {

std::vector<uint8_t> Packet(uint16_t sequence, size_t size) {
  std::vector<uint8_t> p(size, static_cast<uint8_t>(sequence * 31));
  RtpHeaderFields h;
  h.sequence = sequence;
  h.ssrc = 1;
  WriteRtpHeader(h, p.data(), p.size());
  return p;
}

TEST(RtpRetransmitHistory, GivesBackTheLastPacketsByteForByte) {
  CRtpRetransmitHistory::Limits limits;
  limits.packets = 100;
  limits.maxPacketSize = 300;
  limits.resendBurstBytes = 1 << 30;
  CRtpRetransmitHistory history(limits);
  // 250 packets across the sequence number wrap.
  for (int i = 0; i < 250; ++i) {
    const uint16_t seq = static_cast<uint16_t>(65500 + i);
    ASSERT_TRUE(history.Store(Packet(seq, 100 + i % 200).data(), 100 + i % 200, 0));
  }
  EXPECT_FALSE(history.Store(Packet(1, 301).data(), 301, 0));  // larger than a slot
  const uint8_t notRtp[20] = {};
  EXPECT_FALSE(history.Store(notRtp, sizeof(notRtp), 0));
  struct Case {
    int index;  // as stored
    CRtpRetransmitHistory::Resend result;
  } cases[] = {
      {249, CRtpRetransmitHistory::Resend::kResend},
      {150, CRtpRetransmitHistory::Resend::kResend},   // the oldest still held
      {149, CRtpRetransmitHistory::Resend::kUnknown},  // overwritten
      {0, CRtpRetransmitHistory::Resend::kUnknown},
      {300, CRtpRetransmitHistory::Resend::kUnknown},  // never sent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const uint16_t seq = static_cast<uint16_t>(65500 + c.index);
    const uint8_t* p = nullptr;
    size_t n = 0;
    ASSERT_EQ(history.Lookup(seq, 20000, &p, &n), c.result);
    if (c.result == CRtpRetransmitHistory::Resend::kResend) {
      const std::vector<uint8_t> expected = Packet(seq, 100 + c.index % 200);
      ASSERT_EQ(n, expected.size());
      EXPECT_EQ(std::memcmp(p, expected.data(), n), 0);
      // Asked again at once: too soon after the resend.
      EXPECT_EQ(history.Lookup(seq, 20001, &p, &n), CRtpRetransmitHistory::Resend::kTooSoon);
    }
  }
  EXPECT_EQ(history.ResentPackets(), 2u);
  EXPECT_EQ(history.RefusedPackets(), 2u);
}

// A NACK storm for everything held, every millisecond for a second: what goes
// out again stays within the burst plus the rate, whatever is asked.
TEST(RtpRetransmitHistory, NackStormCannotAmplify) {
  CRtpRetransmitHistory::Limits limits;
  limits.packets = 512;
  limits.maxPacketSize = 1200;
  limits.resendBytesPerSecond = 100000;
  limits.resendBurstBytes = 12000;
  limits.minResendIntervalUs = 0;
  CRtpRetransmitHistory history(limits);
  for (uint16_t seq = 0; seq < 512; ++seq) history.Store(Packet(seq, 1200).data(), 1200, 0);
  uint64_t resentBytes = 0;
  for (int64_t now = 0; now <= 1000000; now += 1000) {
    for (uint16_t seq = 0; seq < 512; ++seq) {
      const uint8_t* p;
      size_t n;
      if (history.Lookup(seq, now, &p, &n) == CRtpRetransmitHistory::Resend::kResend) {
        resentBytes += n;
      }
    }
  }
  EXPECT_LE(resentBytes, 12000u + 100000u);
  EXPECT_GE(resentBytes, 100000u);  // the budget is used, not starved
  EXPECT_EQ(history.ResentPackets() * 1200, resentBytes);
  EXPECT_EQ(history.ResentPackets() + history.RefusedPackets(), 1001u * 512u);
}

TEST(RtpPacer, SpreadsAFrameAtTheRate) {
  struct Case {
    const char* name;
    uint64_t rate;
    size_t burst;
    std::vector<size_t> sizes;
    int64_t nowUs;
    std::vector<int64_t> due;
  } cases[] = {
      // 1250 bytes at 1 Mbit/s last 10 ms each.
      {"no burst", 1000000, 0, {1250, 1250, 1250}, 5000, {5000, 15000, 25000}},
      {"two go at once", 1000000, 2500, {1250, 1250, 1250, 1250}, 0, {0, 0, 0, 10000}},
      {"small then large", 8000000, 0, {100, 1000, 10}, 1000, {1000, 1100, 2100}},
      {"rounded up to the microsecond", 3000000, 0, {1, 1, 1}, 0, {0, 3, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRtpPacer pacer(c.rate, c.burst);
    std::vector<int64_t> due(c.sizes.size());
    pacer.ScheduleFrame(c.sizes.data(), c.sizes.size(), c.nowUs, due.data());
    EXPECT_EQ(due, c.due);
  }
}

TEST(RtpPacer, QueuesBehindEarlierFramesAndFollowsRateChanges) {
  CRtpPacer pacer(1000000, 0);
  // A key frame of ten packets (100 ms of link time), then the next frame
  // 33 ms later waits behind it.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pacer.Schedule(1250, 0), i * 10000);
  EXPECT_EQ(pacer.Schedule(1250, 33000), 100000);
  pacer.SetRate(2000000);
  EXPECT_EQ(pacer.Schedule(1250, 33000), 110000);
  EXPECT_EQ(pacer.Schedule(1250, 33000), 115000);
  // After a quiet spell a packet goes when handed over; idle time is not
  // saved up beyond the burst allowance (none here).
  EXPECT_EQ(pacer.Schedule(1250, 1000000), 1000000);
  EXPECT_EQ(pacer.Schedule(1250, 1000000), 1005000);
}

}  // namespace
