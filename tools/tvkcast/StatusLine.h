// The one-line live status and the texts of the closing summary.
#ifndef TVKCAST_STATUSLINE_H
#define TVKCAST_STATUSLINE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace tvkcast {

struct SendStats {
  uint64_t videoAccepted = 0;
  uint64_t videoDropped = 0;
  uint64_t audioAccepted = 0;
  uint64_t audioDropped = 0;
  uint64_t bytesAccepted = 0;  // media bytes of the accepted frames
};

// "1:02.5"
std::string FormatElapsed(uint64_t milliseconds);
// "1234.5 kbit/s"; "-" before any time has passed.
std::string FormatBitrate(uint64_t bytes, uint64_t milliseconds);
// "0:12.0  video 360  audio 562  1234.5 kbit/s  publishing  last CONNECTED"
std::string FormatStatus(uint64_t elapsedMs, const SendStats& stats, const std::string& state,
                         const std::string& lastEvent);

// The library's view of an RTMP connection for the status line:
// "queue 120 ms  drops 0  sending 2.1 Mbit/s  rtt 0.3 ms" (rtt left out when
// the system does not give it).
std::string FormatLinkStatus(unsigned queueMs, uint64_t drops, uint64_t bitsPerSecond,
                             unsigned rttUs);

// One srt:// destination for the status line and the summary:
// "srt 2: connected  rtt 81.2 ms  lost 12  retrans 14  dropped 0  link 38.1 Mbit/s"
// or "srt 2: waiting (the peer refused the passphrase)".
struct SrtStatus {
  unsigned number = 0;  // 1-based position in the destination list
  int state = 0;        // a TVK_SRT_STATE
  unsigned rttUs = 0;
  uint64_t packetsLost = 0;
  uint64_t packetsRetransmitted = 0;
  uint64_t framesDropped = 0;
  uint64_t recommendedBitsPerSecond = 0;
  std::string lastError;  // shown while not connected
};
std::string FormatSrtStatus(const SrtStatus& status);

// On a terminal the status is rewritten in place at every update; otherwise a
// plain line is written at most once per interval, so logs stay short.
class CStatusLine {
 public:
  CStatusLine(std::FILE* stream, bool terminal, uint64_t logIntervalMs = 10000)
      : m_stream(stream), m_terminal(terminal), m_logIntervalMs(logIntervalMs) {}

  void Update(uint64_t nowMs, const std::string& text);
  // Removes the live line so that other output starts at a clean line.
  void Clear();

 private:
  std::FILE* m_stream;
  bool m_terminal;
  uint64_t m_logIntervalMs;
  size_t m_shownLength = 0;
  bool m_loggedOnce = false;
  uint64_t m_lastLogMs = 0;
};

}  // namespace tvkcast

#endif  // TVKCAST_STATUSLINE_H
