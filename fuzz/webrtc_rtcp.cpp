// A receiver's RTCP: the compound reader hands on only what lies inside the
// bytes, and the NACKs it finds drive the retransmission history, whose
// resends must stay within its budget however many are asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzQuiet.h"
#include "webrtc/RtcpPackets.h"
#include "webrtc/RtpHeader.h"
#include "webrtc/RtpRetransmitHistory.h"

TVK_FUZZ_QUIET_STDOUT

namespace {

struct Sink : IRtcpFeedbackSink {
  CRtpRetransmitHistory* history;
  uint64_t resentBytes = 0;
  int64_t now = 1000000;
  void OnNack(uint32_t, uint16_t sequence) override {
    const uint8_t* p = nullptr;
    size_t n = 0;
    if (history->Lookup(sequence, now, &p, &n) == CRtpRetransmitHistory::Resend::kResend) {
      if (p[2] != (sequence >> 8) || p[3] != (sequence & 0xFF)) std::abort();
      resentBytes += n;
    }
  }
  void OnReceiverEstimate(uint64_t, const uint32_t* ssrcs, size_t count) override {
    if (count > 255 || (count > 0 && ssrcs == nullptr)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  CRtpRetransmitHistory::Limits limits;
  limits.packets = 64;
  limits.maxPacketSize = 100;
  limits.resendBurstBytes = 1000;
  CRtpRetransmitHistory history(limits);
  uint8_t packet[100] = {};
  for (uint16_t seq = 0; seq < 64; ++seq) {
    RtpHeaderFields h;
    h.sequence = seq;
    WriteRtpHeader(h, packet, sizeof(packet));
    history.Store(packet, sizeof(packet), 0);
  }
  Sink sink;
  sink.history = &history;
  ReadRtcpCompound(bytes.data(), size, sink);
  if (sink.resentBytes > limits.resendBurstBytes) std::abort();
  LooksLikeRtcp(bytes.data(), size);
  return 0;
}
