/*
 * Runs gst-launch-1.0 with a demuxer and a parser feeding identity, whose verbose output prints a
 * last-message line for each buffer, and counts those lines in stdout. A nonzero exit puts the
 * code and stderr into error and leaves ok false.
 */
#include "support/posix/GstH264Units.h"

#include <sstream>

#include "support/posix/PeerProcess.h"

namespace tvktest {

GstH264Units ReadH264UnitsWithGstreamer(const std::string& flvPath, int timeoutMs) {
  return ReadParsedUnitsWithGstreamer(flvPath, "flvdemux", "h264parse", timeoutMs);
}

GstH264Units ReadParsedUnitsWithGstreamer(const std::string& path, const std::string& demux,
                                          const std::string& parse, int timeoutMs) {
  GstH264Units result;
  std::string out, err;
  const int code = RunProgram({"gst-launch-1.0", "-v", "filesrc", "location=" + path, "!", demux,
                               "!", parse, "!", "identity", "silent=false", "!", "fakesink"},
                              timeoutMs, &out, &err);
  if (code != 0) {
    result.error = "gst-launch-1.0 exit " + std::to_string(code) + ": " + err;
    return result;
  }
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Each "chain" message is one buffer the parser handed on; one whose flags lack delta-unit
    // counts as a key unit.
    if (line.find("last-message = chain") == std::string::npos) continue;
    ++result.units;
    if (line.find("delta-unit") == std::string::npos) ++result.keyUnits;
  }
  result.ok = true;
  return result;
}

}  // namespace tvktest
