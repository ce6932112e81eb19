#include "rtmp/RtmpLinkMonitor.h"

#include "common/BitrateStep.h"

namespace {

constexpr unsigned kTicksPerAdvice = 4;
constexpr uint64_t kRoundTripSampleMs = 250;
// What the system may hold unsent: about 50 ms of what the link delivers (so
// a slow link's backlog stays in our queue, where the latency bound sees it
// and drops whole frames), within bounds that keep a fast link's writes
// large (the system's default buffer limit is 4 MB). The floor is a few
// packets: a frame larger than the limit still goes in one write.
constexpr unsigned kUnsentMinLimit = 4 * 1024;
constexpr unsigned kUnsentMaxLimit = 4 * 1024 * 1024;  // and above: no limit
// Until the link's rate is known (the first tick, 250 ms into the publish)
// the system's own limit: a fast link starts at full speed without a wake-up
// for every few hundred kilobytes, and a slow one takes in no more than the
// host wrote in that quarter of a second.
constexpr unsigned kUnsentFirstLimit = 0;
constexpr unsigned kUnsentShareDivisor = 20;  // a twentieth of a second

}  // namespace

CRtmpLinkMonitor::CRtmpLinkMonitor(CRtmpStats* stats)
    : m_pStats(stats),
      m_nRttUs(0),
      m_nRttSampledMs(0),
      m_nUnackedSampledMs(0),
      m_nUnsentLimit(0),
      m_nTicks(0),
      m_nDroppedAtTick(0),
      m_nDroppedAtPace(0),
      m_bYoung(false),
      m_nRecommended(0),
      m_nAnnounced(0),
      m_bBitrateEvents(false),
      m_nDeadPathTimeoutMs(CRtmpLinkWatchdog::kDefaultTimeoutMs) {}

void CRtmpLinkMonitor::Configure(uint64_t videoBitsPerSecond, uint64_t minVideoBitsPerSecond,
                                 bool bitrateEvents, int deadPathTimeoutMs) {
  m_advisor.Configure(videoBitsPerSecond, minVideoBitsPerSecond);
  m_nRecommended = m_advisor.Recommended();
  m_nAnnounced = m_nRecommended;
  m_bBitrateEvents = bitrateEvents;
  if (deadPathTimeoutMs != 0) {
    m_nDeadPathTimeoutMs = deadPathTimeoutMs > 0 ? static_cast<uint32_t>(deadPathTimeoutMs) : 0;
  }
}

void CRtmpLinkMonitor::Connected(IRtmpTcpLink* link, uint64_t nowMs) {
  SampleRoundTrip(link, nowMs, true);
  m_nUnsentLimit = kUnsentFirstLimit;
  link->LimitUnsent(m_nUnsentLimit);
}

void CRtmpLinkMonitor::PublishStarted(IRtmpTcpLink* link, uint64_t nowMs) {
  m_nTicks = 0;
  m_nDroppedAtTick = m_pStats->FramesDropped();
  m_nDroppedAtPace = m_nDroppedAtTick;
  m_pace.Reset();  // a new connection starts at the system's own pace
  m_bYoung = true;
  m_pStats->SetYoungSpanMs(2 * (m_nRttUs.load() / 1000));
  uint64_t acked = 0;  // the first sample of what the link delivers
  if (link->AckedBytes(&acked)) m_pStats->SetDelivered(acked, nowMs);
  m_watchdog.Start(m_nDeadPathTimeoutMs, nowMs);
  if (m_nDeadPathTimeoutMs != 0) link->GiveUpAfter(m_nDeadPathTimeoutMs);
}

void CRtmpLinkMonitor::Written(IRtmpTcpLink* link, uint64_t nowMs) {
  SampleUnacked(link, nowMs);
  SampleRoundTrip(link, nowMs, false);
}

void CRtmpLinkMonitor::SampleRoundTrip(IRtmpTcpLink* link, uint64_t nowMs, bool force) {
  // At most a few times a second.
  if (!force && nowMs - m_nRttSampledMs < kRoundTripSampleMs) return;
  m_nRttSampledMs = nowMs;
  m_nRttUs = link->RoundTripUs();
}

void CRtmpLinkMonitor::SampleUnacked(IRtmpTcpLink* link, uint64_t nowMs) {
  // At most once a millisecond: a fast link writes many messages in one.
  if (nowMs == m_nUnackedSampledMs) return;
  m_nUnackedSampledMs = nowMs;
  unsigned unacked = 0;
  if (link->UnackedBytes(&unacked)) m_pStats->SetUnacked(unacked);
  // Until the timer knows the link's rate, every write also reads what was
  // acknowledged: the first frames on a slow link are judged by it too.
  uint64_t acked = 0;
  if (m_bYoung && link->AckedBytes(&acked)) m_pStats->SetDeliveredSoFar(acked, nowMs);
}

bool CRtmpLinkMonitor::YoungTick(IRtmpTcpLink* link, uint64_t nowMs) {
  if (!m_bYoung) return false;
  // A first frame larger than the system's buffer keeps the writes from
  // completing (and sampling) for a while: read the counts anyway.
  m_nUnackedSampledMs = 0;
  SampleUnacked(link, nowMs);
  return true;
}

bool CRtmpLinkMonitor::Tick(IRtmpTcpLink* link, uint64_t nowMs, uint32_t boundMs) {
  m_nUnackedSampledMs = 0;
  SampleUnacked(link, nowMs);
  SampleRoundTrip(link, nowMs, false);
  uint64_t acked = 0;
  if (link->AckedBytes(&acked)) m_pStats->SetDelivered(acked, nowMs);
  uint64_t allBits = 0, audioBits = 0;
  m_pStats->SendRates(nowMs, &allBits, &audioBits);
  const uint64_t delivered = m_pStats->DeliveryRate();
  if (delivered != 0) m_bYoung = false;
  // What the link delivers (from the first tick on, so that a fast link
  // soon has the system's own buffering back); where the system does not
  // say, what it took over the last second (once there is a second of it).
  uint64_t rate = m_pStats->DeliveryRateSoFar();
  if (rate == 0 && m_nTicks + 1 >= kTicksPerAdvice) rate = allBits / 8;
  if (rate != 0) LimitUnsent(link, rate);
  Pace(link, nowMs, delivered, boundMs);
  if (++m_nTicks % kTicksPerAdvice != 0) return false;
  // On Windows the ideal backlog is asked for again once a second anyway.
  link->LimitUnsent(m_nUnsentLimit);
  return Advise(nowMs, delivered, allBits, audioBits, boundMs);
}

void CRtmpLinkMonitor::LimitUnsent(IRtmpTcpLink* link, uint64_t rate) {
  uint64_t limit = rate / kUnsentShareDivisor;
  if (limit < kUnsentMinLimit) limit = kUnsentMinLimit;
  // A link that fast keeps the system's own buffering: nothing to hide
  // there, and every limit costs wake-ups.
  if (limit >= kUnsentMaxLimit) limit = 0;
  // Only a real change is worth a system call.
  const uint64_t current = m_nUnsentLimit;
  if ((limit == 0) != (current == 0) || limit * 4 < current * 3 || limit * 3 > current * 4) {
    m_nUnsentLimit = static_cast<unsigned>(limit);
    link->LimitUnsent(m_nUnsentLimit);
  }
}

void CRtmpLinkMonitor::Pace(IRtmpTcpLink* link, uint64_t nowMs, uint64_t capacity,
                            uint32_t boundMs) {
  const uint64_t dropped = m_pStats->FramesDropped();
  CRtmpLinkPace::Tick tick;
  tick.capacity = capacity;
  tick.queueMs = m_pStats->QueueMs(nowMs);
  tick.boundMs = boundMs;
  tick.dropping = dropped != m_nDroppedAtPace;
  tick.waiting = m_pStats->Waiting();
  m_nDroppedAtPace = dropped;
  uint64_t pace = 0;
  if (m_pace.Update(tick, &pace) && link->LimitRate(pace)) m_pace.Applied(pace);
}

bool CRtmpLinkMonitor::Advise(uint64_t nowMs, uint64_t delivered, uint64_t allBits,
                              uint64_t audioBits, uint32_t boundMs) {
  const uint64_t dropped = m_pStats->FramesDropped();
  CRtmpBitrateAdvisor::Sample sample;
  // What the link can carry (under congestion its recent peak: a
  // loss-recovery stall says little of its capacity); without the system's
  // count, what it took.
  const uint64_t carried = delivered > m_pace.Peak() ? delivered : m_pace.Peak();
  sample.sendBitsPerSecond = delivered != 0 ? carried * 8 : allBits;
  sample.audioBitsPerSecond = audioBits;
  sample.queueMs = m_pStats->QueueMs(nowMs);
  sample.boundMs = boundMs;
  sample.framesDropped = dropped != m_nDroppedAtTick;
  m_nDroppedAtTick = dropped;
  const uint64_t recommended = m_advisor.Update(sample);
  m_nRecommended = recommended;
  const uint64_t moved =
      recommended > m_nAnnounced ? recommended - m_nAnnounced : m_nAnnounced - recommended;
  if (moved < kBitrateMinStep) return false;
  m_nAnnounced = recommended;
  return m_bBitrateEvents;
}

bool CRtmpLinkMonitor::PathDead(IRtmpTcpLink* link, uint64_t nowMs) {
  CRtmpLinkWatchdog::Sample sample;
  sample.ackedKnown = link->AckedBytes(&sample.acked);
  unsigned unacked = 0;
  sample.unackedKnown = link->UnackedBytes(&unacked);
  sample.unacked = unacked;
  m_pStats->WriteProgress(&sample.written, &sample.unwritten);
  return m_watchdog.Feed(sample, nowMs);
}
