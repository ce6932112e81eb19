// ffprobe and ffmpeg as readers of what was published: stream descriptions with
// decoded frame counts, and a full decode that reports every error.
#ifndef TVK_TESTS_SUPPORT_POSIX_FFPROBE_H
#define TVK_TESTS_SUPPORT_POSIX_FFPROBE_H

#include <map>
#include <string>
#include <vector>

namespace tvktest {

// One stream as ffprobe describes it: codec_type, codec_name, width, height,
// sample_rate, channels, channel_layout, profile and nb_read_frames (frames actually decoded).
using ProbedStream = std::map<std::string, std::string>;

struct ProbeResult {
  int exitCode = -1;
  std::vector<ProbedStream> streams;
  std::string errors;  // ffprobe's stderr

  const ProbedStream* First(const std::string& codecType) const;
};

// Runs ffprobe with -count_frames on a file or URL (an RTMP URL is read until the
// stream ends), killed after timeoutMs.
ProbeResult ProbeStreams(const std::string& input, int timeoutMs);

// The ffprobe command line for the same probe, for running it as a PeerProcess.
std::vector<std::string> ProbeCommand(const std::string& input);

// Parses ffprobe's "flat" output.
std::vector<ProbedStream> ParseFlatStreams(const std::string& text);

// The presentation times (seconds) of the frames ffprobe decodes from one
// stream ("v:0", "a:0"), in the order it hands them out; empty on failure.
std::vector<double> DecodedFrameTimes(const std::string& input, const std::string& stream,
                                      int timeoutMs);

struct ProbedPacket {
  double pts = 0;  // seconds
  double dts = 0;
  bool key = false;
};
// The packets of one stream in file (decoding) order, from -show_packets.
std::vector<ProbedPacket> PacketTimes(const std::string& input, const std::string& stream,
                                      int timeoutMs);

// Decodes every frame of input with ffmpeg; returns ffmpeg's error output (empty
// when everything decoded) or a failure text.
std::string DecodeErrors(const std::string& input, int timeoutMs);

// The MD5 of every decoded picture of the first video stream, in the order the
// decoder hands them out (presentation order); empty when ffmpeg fails.
std::vector<std::string> DecodedFrameHashes(const std::string& input, int timeoutMs);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_POSIX_FFPROBE_H
