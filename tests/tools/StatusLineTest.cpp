// Status texts and how often the status reaches a log.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "EventLog.h"
#include "StatusLine.h"

using namespace tvkcast;

namespace {

// A scratch file in the temporary directory, removed again. (std::tmpfile
// creates its file in the drive's root on Windows, which is often not writable.)
class ScratchFile {
 public:
  // Tries TEMP, TMP, then TMPDIR, else the current directory. The object's address mod 1000003 in
  // the name keeps two scratch files alive in one test apart. "w+b" lets a test write and read
  // back through one handle, and m_file stays null if opening fails, which the tests assert.
  explicit ScratchFile(const char* name) {
    const char* dir = std::getenv("TEMP");  // Windows first: wine passes TMPDIR through
    if (dir == nullptr) dir = std::getenv("TMP");
    if (dir == nullptr) dir = std::getenv("TMPDIR");
    m_path = std::string(dir != nullptr ? dir : ".") + "/" + name + "-" +
             std::to_string(reinterpret_cast<uintptr_t>(this) % 1000003) + ".txt";
    m_file = std::fopen(m_path.c_str(), "w+b");
  }
  // The handle is closed before the path is removed.
  ~ScratchFile() {
    if (m_file != nullptr) std::fclose(m_file);
    std::remove(m_path.c_str());
  }
  std::FILE* Get() const { return m_file; }

 private:
  std::string m_path;
  std::FILE* m_file = nullptr;
};

// Flushes pending writes and rewinds, so the whole file is read from its start.
std::string ReadAll(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char block[256];
  size_t got;
  while ((got = std::fread(block, 1, sizeof(block), file)) > 0) text.append(block, got);
  return text;
}

size_t CountOf(const std::string& text, char c) {
  size_t n = 0;
  for (char x : text) n += (x == c);
  return n;
}

}  // namespace

TEST(StatusLine, Texts) {
  // Milliseconds become minutes:seconds.tenths, with minutes never rolled into hours: 62549 gives
  // 1:02.5 and 3600000 gives 60:00.0.
  EXPECT_EQ(FormatElapsed(0), "0:00.0");
  EXPECT_EQ(FormatElapsed(62549), "1:02.5");
  EXPECT_EQ(FormatElapsed(3600000), "60:00.0");
  // Bytes and milliseconds give the rate: 125000 × 8 bits over 1000 ms is 1000 kbit/s, and no
  // elapsed time gives "-".
  EXPECT_EQ(FormatBitrate(125000, 1000), "1000.0 kbit/s");
  EXPECT_EQ(FormatBitrate(5, 0), "-");
  SendStats stats;
  stats.videoAccepted = 360;
  stats.audioAccepted = 562;
  // 1500000 bytes in 12000 ms is also 1000.0 kbit/s.
  stats.bytesAccepted = 1500000;
  EXPECT_EQ(FormatStatus(12000, stats, "publishing", "CONNECTED"),
            "0:12.0  video 360  audio 562  1000.0 kbit/s  publishing  last CONNECTED");
  stats.videoDropped = 2;
  stats.audioDropped = 1;
  // Video and audio drops are summed: 2 + 1.
  EXPECT_NE(FormatStatus(12000, stats, "", "").find("dropped 3"), std::string::npos);
  // rtt is given in µs and shown in ms (300 → 0.3 ms); a zero rtt leaves the field out.
  EXPECT_EQ(FormatLinkStatus(120, 0, 2100000, 300),
            "queue 120 ms  drops 0  sending 2.1 Mbit/s  rtt 0.3 ms");
  EXPECT_EQ(FormatLinkStatus(0, 7, 0, 0), "queue 0 ms  drops 7  sending 0.0 Mbit/s");
}

TEST(StatusLine, LogGetsAPlainLinePerIntervalTerminalGetsRewrites) {
  ScratchFile logFile("tvkcast-status-log");
  std::FILE* log = logFile.Get();
  ASSERT_NE(log, nullptr);
  // Without a terminal, a status goes out as a plain line once per 10000 ms interval. Updates
  // every 250 ms over 30 s give lines at 0, 10 s and 20 s, and Clear adds none.
  CStatusLine logged(log, false, 10000);
  for (uint64_t ms = 0; ms < 30000; ms += 250) logged.Update(ms, "status " + std::to_string(ms));
  logged.Clear();
  const std::string logText = ReadAll(log);
  EXPECT_EQ(CountOf(logText, '\n'), 3u) << logText;  // at 0, 10 s and 20 s
  EXPECT_EQ(CountOf(logText, '\r'), 0u);

  ScratchFile ttyFile("tvkcast-status-tty");
  std::FILE* tty = ttyFile.Get();
  ASSERT_NE(tty, nullptr);
  // On a terminal each update rewrites the line after a carriage return and pads with spaces to
  // the previous length, so "short" plus 14 spaces covers the 19 characters before it.
  CStatusLine live(tty, true);
  live.Update(0, "a long first status");
  live.Update(250, "short");
  live.Clear();
  const std::string ttyText = ReadAll(tty);
  EXPECT_EQ(CountOf(ttyText, '\n'), 0u);
  // the shorter line blanks out what is left of the longer one
  EXPECT_EQ(ttyText.substr(0, 40), "\ra long first status\rshort              ");
}

TEST(EventLog, NamesCountsAndNewEventLines) {
  EXPECT_EQ(EventName(TVK_EVENT_CONNECT_FAILED), "CONNECT_FAILED");
  EXPECT_EQ(EventName(TVK_EVENT_PUBLISH_DENIED), "PUBLISH_DENIED");
  EXPECT_EQ(EventName(TVK_EVENT_SEND_COMPLETE), "SEND_COMPLETE");
  // Unknown codes are named EVENT_ followed by the number.
  EXPECT_EQ(EventName(99), "EVENT_99");
  EXPECT_EQ(EventName(15), "EVENT_15");
  EXPECT_EQ(EventName(TVK_EVENT_SRT_CONNECTED), "SRT_CONNECTED");
  EXPECT_EQ(EventName(TVK_EVENT_SRT_GAVE_UP), "SRT_GAVE_UP");
  CEventLog log;
  EXPECT_EQ(log.Last(), -1);
  EXPECT_EQ(log.Summary(), "none");
  CEventLog::OnEvent(TVK_EVENT_CONNECTED, &log);
  CEventLog::OnEvent(TVK_EVENT_SEND_DISCARDED, &log);
  CEventLog::OnEvent(TVK_EVENT_SEND_DISCARDED, &log);
  // OnEvent gets the log through its pointer argument; a null one records nothing.
  CEventLog::OnEvent(TVK_EVENT_CONNECTED, nullptr);  // no log given: ignored
  EXPECT_EQ(log.Count(TVK_EVENT_SEND_DISCARDED), 2u);
  EXPECT_EQ(log.Last(), TVK_EVENT_SEND_DISCARDED);
  EXPECT_EQ(log.Summary(), "CONNECTED x1, SEND_DISCARDED x2");

  ScratchFile outFile("tvkcast-events");
  std::FILE* out = outFile.Get();
  ASSERT_NE(out, nullptr);
  // The printer shows only the events since its last print, folding repeats into one line with a
  // count.
  CEventPrinter printer(log);
  EXPECT_TRUE(printer.HasNew());
  printer.PrintNew(out);
  EXPECT_FALSE(printer.HasNew());
  CEventLog::OnEvent(TVK_EVENT_DISCONNECTED, &log);
  printer.PrintNew(out);
  EXPECT_EQ(ReadAll(out), "event: CONNECTED\nevent: SEND_DISCARDED (x2)\nevent: DISCONNECTED\n");
}

TEST(StatusLine, SrtLinks) {
  SrtStatus connected;
  connected.number = 2;
  connected.state = TVK_SRT_STATE_CONNECTED;
  connected.rttUs = 81234;
  connected.packetsLost = 12;
  connected.packetsRetransmitted = 14;
  // rttUs 81234 shows as 81.2 ms.
  EXPECT_EQ(FormatSrtStatus(connected), "srt 2: connected  rtt 81.2 ms  lost 12  retrans 14");
  connected.framesDropped = 3;
  connected.recommendedBitsPerSecond = 3456789;
  // Dropped frames and the advised rate appear only when nonzero; 3456789 bit/s shows as 3.46
  // Mbit/s.
  EXPECT_EQ(FormatSrtStatus(connected),
            "srt 2: connected  rtt 81.2 ms  lost 12  retrans 14  dropped 3  advise 3.46 Mbit/s");
  SrtStatus waiting;
  waiting.number = 1;
  waiting.state = TVK_SRT_STATE_WAITING;
  waiting.lastError = "the peer refused the passphrase";
  // A waiting link shows its last error in parentheses, and an unknown state shows "?".
  EXPECT_EQ(FormatSrtStatus(waiting), "srt 1: waiting (the peer refused the passphrase)");
  waiting.state = TVK_SRT_STATE_LISTENING;
  waiting.lastError.clear();
  EXPECT_EQ(FormatSrtStatus(waiting), "srt 1: listening");
  waiting.state = 42;
  EXPECT_EQ(FormatSrtStatus(waiting), "srt 1: ?");
}
