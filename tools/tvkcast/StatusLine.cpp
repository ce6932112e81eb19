/*
 * Builds the text of the live status line and the closing summary, and shows it through
 * CStatusLine. The Format functions turn counters and times into fixed-layout strings through
 * snprintf into stack buffers. Callers join those strings and pass the result to Update, which
 * rewrites one terminal line in place or, off a terminal, writes a plain line at most once per
 * interval. On a terminal, Clear has to come before other output so that it does not run into the
 * live line.
 */
#include "StatusLine.h"

namespace tvkcast {

std::string FormatElapsed(uint64_t milliseconds) {
  char text[48];
  // Each unit truncates rather than rounds: 62500 ms gives 1 minute, 62 % 60 = 2 seconds and 625 %
  // 10 = 5 tenths, so "1:02.5"; minutes grow without limit.
  const unsigned long long minutes = milliseconds / 60000;
  const unsigned seconds = static_cast<unsigned>((milliseconds / 1000) % 60);
  const unsigned tenths = static_cast<unsigned>((milliseconds / 100) % 10);
  std::snprintf(text, sizeof(text), "%llu:%02u.%u", minutes, seconds, tenths);
  return text;
}

std::string FormatBitrate(uint64_t bytes, uint64_t milliseconds) {
  if (milliseconds == 0) return "-";
  char text[48];
  // Bytes times 8 over milliseconds is bits per millisecond, which equals kbit/s: 125000 bytes in
  // 1000 ms show as "1000.0 kbit/s".
  std::snprintf(text, sizeof(text), "%.1f kbit/s",
                static_cast<double>(bytes) * 8.0 / static_cast<double>(milliseconds));
  return text;
}

std::string FormatStatus(uint64_t elapsedMs, const SendStats& stats, const std::string& state,
                         const std::string& lastEvent) {
  std::string text = FormatElapsed(elapsedMs);
  text += "  video " + std::to_string(stats.videoAccepted);
  text += "  audio " + std::to_string(stats.audioAccepted);
  const uint64_t dropped = stats.videoDropped + stats.audioDropped;
  // The dropped count appears only when video and audio together lost at least one frame.
  if (dropped != 0) text += "  dropped " + std::to_string(dropped);
  text += "  " + FormatBitrate(stats.bytesAccepted, elapsedMs);
  if (!state.empty()) text += "  " + state;
  if (!lastEvent.empty()) text += "  last " + lastEvent;
  return text;
}

std::string FormatLinkStatus(unsigned queueMs, uint64_t drops, uint64_t bitsPerSecond,
                             unsigned rttUs) {
  char text[160];
  int n = std::snprintf(text, sizeof(text), "queue %u ms  drops %llu  sending %.1f Mbit/s", queueMs,
                        static_cast<unsigned long long>(drops),
                        static_cast<double>(bitsPerSecond) / 1e6);
  // The round-trip part is appended only when an RTT is given and the first part fitted, so text +
  // n stays inside the buffer.
  if (rttUs != 0 && n > 0 && static_cast<size_t>(n) < sizeof(text)) {
    std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n), "  rtt %.1f ms",
                  static_cast<double>(rttUs) / 1000.0);
  }
  return text;
}

std::string FormatSrtStatus(const SrtStatus& status) {
  static const char* const kStates[] = {"connecting", "listening", "connected", "waiting",
                                        "stopped"};
  // States outside 0..4 show as "?" instead of indexing past the table.
  const char* state = status.state >= 0 && status.state < 5 ? kStates[status.state] : "?";
  char text[200];
  // Any state but 2 ("connected") gets the short form, with the last error in parentheses when
  // there is one.
  if (status.state != 2) {
    std::snprintf(text, sizeof(text), "srt %u: %s", status.number, state);
    std::string line = text;
    if (!status.lastError.empty()) line += " (" + status.lastError + ")";
    return line;
  }
  int n =
      std::snprintf(text, sizeof(text), "srt %u: connected  rtt %.1f ms  lost %llu  retrans %llu",
                    status.number, static_cast<double>(status.rttUs) / 1000.0,
                    static_cast<unsigned long long>(status.packetsLost),
                    static_cast<unsigned long long>(status.packetsRetransmitted));
  // Dropped frames and the advised rate are appended only when nonzero, each after the text
  // written so far.
  if (status.framesDropped != 0 && n > 0 && static_cast<size_t>(n) < sizeof(text)) {
    n += std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n), "  dropped %llu",
                       static_cast<unsigned long long>(status.framesDropped));
  }
  if (status.recommendedBitsPerSecond != 0 && n > 0 && static_cast<size_t>(n) < sizeof(text)) {
    std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n), "  advise %.2f Mbit/s",
                  static_cast<double>(status.recommendedBitsPerSecond) / 1e6);
  }
  return text;
}

void CStatusLine::Update(uint64_t nowMs, const std::string& text) {
  if (m_terminal) {
    std::fputc('\r', m_stream);
    std::fputs(text.c_str(), m_stream);
    // Blank out the rest of a longer earlier line (no terminal escape codes,
    // which not every console understands).
    for (size_t i = text.size(); i < m_shownLength; ++i) std::fputc(' ', m_stream);
    // The width is remembered so that the next Update and Clear know how many columns to blank.
    m_shownLength = text.size();
    std::fflush(m_stream);
    return;
  }
  // Off a terminal the first call always logs and later ones wait out the interval: with 10000 ms
  // and a line at 5000, a call at 14000 is skipped and one at 15000 logs.
  if (m_loggedOnce && nowMs - m_lastLogMs < m_logIntervalMs) return;
  std::fprintf(m_stream, "%s\n", text.c_str());
  std::fflush(m_stream);
  m_loggedOnce = true;
  m_lastLogMs = nowMs;
}

void CStatusLine::Clear() {
  if (!m_terminal || m_shownLength == 0) return;
  std::fputc('\r', m_stream);
  for (size_t i = 0; i < m_shownLength; ++i) std::fputc(' ', m_stream);
  // The second carriage return leaves the cursor at column 0 of the now blank line.
  std::fputc('\r', m_stream);
  std::fflush(m_stream);
  m_shownLength = 0;
}

}  // namespace tvkcast
