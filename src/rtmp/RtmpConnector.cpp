/*
 * Tracks connection attempts and reconnect waits for a client that does the socket work itself.
 * StartAttempt numbers an attempt and sets its deadline from the injected clock. The addresses are
 * walked in order, and each one is given a share of the time left. BeginWait takes the next wait
 * from the backoff and marks the connector stopped once the backoff refuses.
 */
#include "rtmp/RtmpConnector.h"

#include <cstdio>

CRtmpConnector::CRtmpConnector(ClockMs clock, uint32_t seed)
    : m_clock(clock),
      m_nConnectTimeoutMs(0),
      m_backoff(ReconnectPolicy(), seed),
      m_bResolveByName(false),
      m_addresses(),
      m_nNextAddress(0),
      m_nShareMs(0),
      m_nAttempt(0),
      m_nDeadline(0),
      m_bLookingUp(false),
      m_bActive(false),
      m_bWaiting(false),
      m_bWakePending(false),
      m_nReconnects(0),
      m_bStopped(false) {
  // Until SetTarget or TakeAddresses supplies addresses, NextAddress and TakeShare see none.
  m_addresses.count = 0;
}

void CRtmpConnector::Configure(unsigned connectTimeoutMs, const ReconnectPolicy& policy) {
  m_nConnectTimeoutMs = connectTimeoutMs;
  m_policy = policy;
}

void CRtmpConnector::SetTarget(bool byName, const CAddressResolver::Result& addresses) {
  m_bResolveByName = byName;
  // With lookup by name the held addresses stay as they are; TakeAddresses replaces them after
  // each lookup.
  if (!byName) m_addresses = addresses;
}

unsigned CRtmpConnector::StartAttempt() {
  m_bActive = true;
  // The deadline runs from now. For example, clock 5000 and a limit of 10000 give 15000.
  m_nDeadline = m_clock() + m_nConnectTimeoutMs;
  // The counter is incremented before it is returned, so the first attempt is numbered 1.
  return ++m_nAttempt;
}

unsigned CRtmpConnector::TimeLeftMs() const {
  const uint64_t now = m_clock();
  const uint64_t deadline = m_nDeadline;
  // The subtraction runs only while the deadline lies ahead, so a passed deadline gives 0 instead
  // of wrapping.
  return deadline > now ? static_cast<unsigned>(deadline - now) : 0;
}

void CRtmpConnector::TakeAddresses(const CAddressResolver::Result& addresses) {
  m_addresses = addresses;
  m_nNextAddress = 0;
}

bool CRtmpConnector::NextAddress(CSocketAddress* address) {
  if (m_nNextAddress >= m_addresses.count) return false;
  *address = m_addresses.addresses[m_nNextAddress++];
  return true;
}

bool CRtmpConnector::TakeShare(unsigned* shareMs) {
  const int left = m_addresses.count - m_nNextAddress;
  if (left <= 0) return false;
  // So that one address that never answers does not use up the attempt.
  m_nShareMs = TimeLeftMs() / static_cast<unsigned>(left + 1);
  *shareMs = m_nShareMs;
  return true;
}

void CRtmpConnector::DescribeTarget(const char* host, bool lookup, char* out, size_t size) const {
  if (size == 0) return;
  if (lookup) {
    std::snprintf(out, size, "%.64s", host);
  } else if (m_nNextAddress > 0 && m_nNextAddress <= m_addresses.count) {
    m_addresses.addresses[m_nNextAddress - 1].ToText(out, size);
  } else {
    std::snprintf(out, size, "?");
  }
}

bool CRtmpConnector::BeginWait(unsigned firstWaitMs, unsigned* waitMs) {
  // The wait grows from the host's reconnect wait as the options say;
  // without them it is that wait every time, as the classic calls have it.
  ReconnectPolicy policy = m_policy;
  // The host's current wait becomes the first wait, so a change by the host applies to the next
  // wait.
  policy.firstWaitMs = firstWaitMs;
  m_backoff.SetPolicy(policy);
  if (!m_backoff.NextWait(waitMs)) {
    // Nothing in this class clears the stopped flag again.
    m_bStopped = true;
    return false;
  }
  m_bWaiting = true;
  return true;
}
