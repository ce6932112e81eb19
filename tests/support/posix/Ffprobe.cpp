/*
 * Runs ffprobe and ffmpeg as child programs through RunProgram, each with a timeout, and turns
 * their text output into stream maps, frame times, packet times, error text and per-frame hashes.
 * Each reader takes stdout as a whole once the program has ended and parses it line by line. Lines
 * that do not have the expected shape are skipped rather than failing the call.
 */
#include "support/posix/Ffprobe.h"

#include <cstdlib>
#include <sstream>

#include "support/posix/PeerProcess.h"

namespace tvktest {

// Returns the first stream, in index order, whose codec_type line matched codecType, or null when
// none did; a stream with no codec_type entry is passed over.
const ProbedStream* ProbeResult::First(const std::string& codecType) const {
  for (const ProbedStream& s : streams) {
    auto it = s.find("codec_type");
    if (it != s.end() && it->second == codecType) return &s;
  }
  return nullptr;
}

std::vector<std::string> ProbeCommand(const std::string& input) {
  return {"ffprobe",
          "-v",
          "error",
          "-count_frames",
          "-show_entries",
          "stream=index,codec_type,codec_name,profile,width,height,sample_rate,channels,"
          "channel_layout,nb_read_frames",
          "-of",
          "flat",
          input};
}

std::vector<ProbedStream> ParseFlatStreams(const std::string& text) {
  // Lines look like: streams.stream.0.codec_name="h264"
  std::vector<ProbedStream> streams;
  std::istringstream in(text);
  std::string line;
  const std::string prefix = "streams.stream.";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    size_t dot = line.find('.', prefix.size());
    size_t eq = line.find('=', prefix.size());
    // Needs a dot after the index and an '=' after that dot; the key is everything between them,
    // so streams.stream.0.disposition.default=0 gives the key "disposition.default".
    if (dot == std::string::npos || eq == std::string::npos || eq < dot) continue;
    // strtoul stops at the dot, so "streams.stream.12.width=320" gives index 12; indices above 64
    // are dropped, which bounds the resize, and skipped indices become empty maps.
    size_t index = std::strtoul(line.c_str() + prefix.size(), nullptr, 10);
    if (index > 64) continue;
    if (streams.size() <= index) streams.resize(index + 1);
    // Surrounding double quotes are stripped: codec_name="h264" stores h264, while width=320 stays
    // 320.
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    streams[index][line.substr(dot + 1, eq - dot - 1)] = value;
  }
  return streams;
}

ProbeResult ProbeStreams(const std::string& input, int timeoutMs) {
  ProbeResult result;
  std::string out;
  // On a timeout or spawn failure exitCode is -1, and streams is still parsed from whatever output
  // was captured.
  result.exitCode = RunProgram(ProbeCommand(input), timeoutMs, &out, &result.errors);
  result.streams = ParseFlatStreams(out);
  return result;
}

std::vector<double> DecodedFrameTimes(const std::string& input, const std::string& stream,
                                      int timeoutMs) {
  std::string out;
  std::vector<double> times;
  if (RunProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                  "frame=pts_time", "-of", "csv=p=0", input},
                 timeoutMs, &out) != 0) {
    return times;
  }
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) times.push_back(std::strtod(line.c_str(), nullptr));
  }
  return times;
}

std::vector<ProbedPacket> PacketTimes(const std::string& input, const std::string& stream,
                                      int timeoutMs) {
  std::string out;
  std::vector<ProbedPacket> packets;
  if (RunProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                  "packet=pts_time,dts_time,flags", "-of", "csv=p=0", input},
                 timeoutMs, &out) != 0) {
    return packets;
  }
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // pts_time,dts_time,flags
    const size_t a = line.find(',');
    // b is the second comma, and a line with fewer than two is skipped. For
    // "0.040000,0.000000,K__", a is 8 and b is 17, giving pts 0.04, dts 0 and key true from the K
    // after b.
    const size_t b = a == std::string::npos ? a : line.find(',', a + 1);
    if (b == std::string::npos) continue;
    ProbedPacket p;
    p.pts = std::strtod(line.c_str(), nullptr);
    p.dts = std::strtod(line.c_str() + a + 1, nullptr);
    p.key = line.find('K', b) != std::string::npos;
    packets.push_back(p);
  }
  return packets;
}

std::string DecodeErrors(const std::string& input, int timeoutMs) {
  std::string err;
  int code = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", input, "-f", "null", "-"},
                        timeoutMs, nullptr, &err);
  // A nonzero exit with no stderr, including -1 after a timeout kill, still yields a non-empty
  // text, so it cannot read as success.
  if (code != 0 && err.empty()) return "ffmpeg exit code " + std::to_string(code);
  return err;
}

std::vector<std::string> DecodedFrameHashes(const std::string& input, int timeoutMs) {
  std::string out;
  if (RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", input, "-map", "0:v:0", "-f",
                  "framemd5", "-"},
                 timeoutMs, &out, nullptr) != 0) {
    return {};
  }
  std::vector<std::string> hashes;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // framemd5 output begins with '#' header lines; each frame line yields the text after its last
    // comma, kept as is.
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma != std::string::npos) hashes.push_back(line.substr(comma + 1));
  }
  return hashes;
}

}  // namespace tvktest
