// The tvkcast command line.
#ifndef TVKCAST_COMMANDLINE_H
#define TVKCAST_COMMANDLINE_H

#include <string>
#include <vector>

#include "VideoCodec.h"

namespace tvkcast {

enum class Command { kHelp, kRtmp, kTs, kProbe, kUpgradeCheck };

// Process exit codes.
enum ExitCode {
  kExitOk = 0,
  kExitFailed = 1,        // the stream broke off or the check got no answer
  kExitUsage = 2,         // bad option, URL or destination list
  kExitInput = 3,         // a media file is missing, unreadable or of the wrong kind
  kExitUnreachable = 4,   // no TCP connection to the server
  kExitNotPublished = 5,  // the server did not let us publish within the time limit
};

struct Options {
  Command command = Command::kHelp;
  std::string target;  // URL or destination list
  std::string videoPath;
  VideoCodec codec = VideoCodec::kAuto;  // --codec; else from the file's content
  std::string audioPath;
  bool hasUser = false;
  std::string user;
  bool hasPassword = false;
  std::string password;
  int reconnectMs = -1;  // -1: no automatic reconnection
  std::string caFile;    // rtmps://: verify against this PEM bundle only
  bool noVerify = false; // rtmps://: no certificate verification
  bool hasFps = false;
  double fps = 30.0;  // without --fps: the SPS's timing information, else 30
  bool loop = false;
  bool fast = false;
  bool hasTimeout = false;
  unsigned long timeoutMs = 0;
  // ts: how the transport stream goes out (0 / empty: the library's defaults).
  int ttl = 0;
  std::string multicastInterface;
  int dscp = 0;
  int packetsPerDatagram = 1;
  bool rtp = false;
  bool pace = false;
  std::string deviceId;
  int nameId = 0;
  unsigned short version[3] = {0, 0, 0};
};

// Default time limits in milliseconds when --timeout is not given.
const unsigned long kDefaultProbeTimeoutMs = 5000;
const unsigned long kDefaultPublishTimeoutMs = 15000;
const unsigned long kDefaultUpgradeTimeoutMs = 10000;

// Parses argv[1..]. On failure returns false with a one-line reason in error.
bool ParseCommandLine(const std::vector<std::string>& args, Options& options, std::string& error);

// The usage text printed by --help and after a usage error.
const char* UsageText();

}  // namespace tvkcast

#endif  // TVKCAST_COMMANDLINE_H
