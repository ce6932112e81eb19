/*
 * Turns the arguments after the program name into an Options value, or into false with a one-line
 * reason, and holds the usage text. ParseCommandLine resets the options and matches the first
 * argument against kCommands. It then walks the rest: a bare word becomes the target, and a "--"
 * flag is looked up in a table whose group bit must be in the command's OptionsOf mask. A flag's
 * value is the next argument, checked by ParseInteger, ParseVersion, ParseTsOutOption or the codec
 * and address helpers. Rules that involve several options are checked only after the loop, so
 * options may come in any order.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cstdlib>

#include "TargetText.h"

namespace tvkcast {

namespace {

// Pairs a command word with its enum value; the match is exact and case-sensitive.
struct CommandName {
  const char* name;
  Command command;
};

// The lookup does not stop at the first match, and the words are distinct, so at most one entry
// matches.
const CommandName kCommands[] = {
    {"rtmp", Command::kRtmp},
    {"ts", Command::kTs},
    {"probe", Command::kProbe},
    {"upgrade-check", Command::kUpgradeCheck},
};

// Which options each command takes.
enum OptionMask : unsigned {
  // A flag is accepted only when its group bit is set in the mask OptionsOf returns for the
  // command.
  kMedia = 1u << 0,    // --video --codec --audio --fps --loop --fast
  kAuth = 1u << 1,     // --user --password --reconnect
  kTimeout = 1u << 2,  // --timeout
  kUpgrade = 1u << 3,  // --device --name-id --version
  kTsOut = 1u << 4,    // --ttl --interface --dscp --packets --rtp --pace
  kTls = 1u << 5,      // --ca-file --no-verify
};

// kHelp falls to the default and takes no options, though only commands from kCommands reach this
// switch.
unsigned OptionsOf(Command command) {
  switch (command) {
    case Command::kRtmp:
      return kMedia | kAuth | kTimeout | kTls;
    case Command::kTs:
      return kMedia | kTsOut | kTimeout;
    case Command::kProbe:
      return kTimeout;
    case Command::kUpgradeCheck:
      return kUpgrade | kTimeout;
    default:
      return 0;
  }
}

// strtol allows leading spaces and a sign, and errno catches a number too large for long. The
// empty check is needed because strtol on "" stops at the terminator and would pass as 0. "12x"
// fails because end points at 'x'; "300" for a range of 1 to 255 fails the bounds, which are
// inclusive.
bool ParseInteger(const std::string& text, long minValue, long maxValue, long& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end != nullptr && *end == '\0' && value >= minValue && value <= maxValue;
}

bool ParseVersion(const std::string& text, unsigned short version[3]) {
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t dot = (i < 2) ? text.find('.', start) : text.size();
    if (dot == std::string::npos) return false;
    long value = 0;
    const std::string part = text.substr(start, dot - start);
    if (part.empty() || part[0] == '-' || part[0] == '+' || !ParseInteger(part, 0, 65535, value))
      return false;
    version[i] = static_cast<unsigned short>(value);
    start = dot + 1;
  }
  return true;
}

}  // namespace

// The transport stream's output options of 'ts'.
bool ParseTsOutOption(const std::string& arg, const std::string& value, Options& options,
                      std::string& error) {
  // Called only for flags of the kTsOut group; any other argument leaves options unchanged and
  // returns true. --rtp and --pace take no value and ignore an empty one.
  long number = 0;
  if (arg == "--ttl") {
    if (!ParseInteger(value, 1, 255, number)) {
      error = "--ttl '" + value + "': expected a time-to-live from 1 to 255";
      return false;
    }
    options.ttl = static_cast<int>(number);
  } else if (arg == "--interface") {
    if (!IsDottedIPv4(value)) {
      error = "--interface '" + value + "': expected the IPv4 address of a local interface";
      return false;
    }
    options.multicastInterface = value;
  } else if (arg == "--dscp") {
    if (!ParseInteger(value, 0, 63, number)) {
      error = "--dscp '" + value + "': expected a DiffServ code point from 0 to 63";
      return false;
    }
    options.dscp = static_cast<int>(number);
  } else if (arg == "--packets") {
    // The texts are compared exactly, so "07" or " 7" are refused.
    if (value != "1" && value != "7") {
      error = "--packets '" + value + "': expected 1 or 7 packets per datagram";
      return false;
    }
    options.packetsPerDatagram = value == "1" ? 1 : 7;
  } else if (arg == "--rtp") {
    options.rtp = true;
  } else if (arg == "--pace") {
    options.pace = true;
  }
  return true;
}

bool ParseCommandLine(const std::vector<std::string>& args, Options& options, std::string& error) {
  // The options are reset so that no field from an earlier call survives.
  options = Options();
  error.clear();
  // With no arguments the result is false with "no command given". A help word in first place
  // gives true with kHelp and an empty error.
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    options.command = Command::kHelp;
    if (args.empty()) error = "no command given";
    return !args.empty();
  }
  bool known = false;
  for (const CommandName& entry : kCommands) {
    if (args[0] == entry.name) {
      options.command = entry.command;
      known = true;
    }
  }
  if (!known) {
    error = "unknown command '" + args[0] + "'";
    return false;
  }
  // Kept as a reference for the messages below; args outlives the call.
  const std::string& commandName = args[0];
  const unsigned allowed = OptionsOf(options.command);
  bool hasDevice = false, hasNameId = false, hasVersion = false;

  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help anywhere after the command wins at once: true is returned without checking what
    // remains. Any error in earlier arguments has already returned false.
    if (arg == "--help" || arg == "-h") {
      options.command = Command::kHelp;
      return true;
    }
    // Anything not starting with "--", such as "-x" or "-", counts as the target, and only one
    // target is allowed.
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      if (!options.target.empty()) {
        error = "unexpected argument '" + arg + "'";
        return false;
      }
      options.target = arg;
      continue;
    }
    struct Flag {
      const char* name;
      unsigned group;
      bool takesValue;
    };
    static const Flag kFlags[] = {
        {"--video", kMedia, true},    {"--codec", kMedia, true},
        {"--audio", kMedia, true},    {"--fps", kMedia, true},
        {"--loop", kMedia, false},    {"--fast", kMedia, false},     {"--user", kAuth, true},
        {"--password", kAuth, true},  {"--reconnect", kAuth, true},  {"--timeout", kTimeout, true},
        {"--device", kUpgrade, true}, {"--name-id", kUpgrade, true}, {"--version", kUpgrade, true},
        {"--ttl", kTsOut, true},      {"--interface", kTsOut, true}, {"--dscp", kTsOut, true},
        {"--packets", kTsOut, true},  {"--rtp", kTsOut, false},      {"--pace", kTsOut, false},
        {"--ca-file", kTls, true},    {"--no-verify", kTls, false},
    };
    const Flag* flag = nullptr;
    // The names are unique, so the lack of a break still finds at most one flag.
    for (const Flag& candidate : kFlags) {
      if (arg == candidate.name) flag = &candidate;
    }
    // An unknown flag and a flag that belongs to another command get the same message.
    if (flag == nullptr || (flag->group & allowed) == 0) {
      error = "option " + arg + " is not known to '" + commandName + "'";
      return false;
    }
    std::string value;
    if (flag->takesValue) {
      if (i + 1 >= args.size()) {
        error = "option " + arg + " needs a value";
        return false;
      }
      // The value is consumed by ++i even if it starts with "--", so "--user --loop" sets the user
      // to "--loop".
      value = args[++i];
    }
    long number = 0;
    // Each flag has a single group bit, so equality selects exactly the transport stream flags.
    if (flag->group == kTsOut) {
      if (!ParseTsOutOption(arg, value, options, error)) return false;
    } else if (arg == "--video") {
      options.videoPath = value;
    } else if (arg == "--codec") {
      if (!ParseCodecName(value, options.codec)) {
        error = "--codec '" + value + "': expected h264, hevc or av1";
        return false;
      }
    } else if (arg == "--audio") {
      options.audioPath = value;
    } else if (arg == "--fps") {
      // strtod also accepts forms like "2.5e1" (25). The negated range test also refuses NaN,
      // because every comparison with NaN is false.
      char* end = nullptr;
      options.hasFps = true;
      options.fps = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(options.fps >= 1.0 && options.fps <= 240.0)) {
        error = "--fps '" + value + "': expected a frame rate from 1 to 240";
        return false;
      }
    } else if (arg == "--loop") {
      options.loop = true;
    } else if (arg == "--fast") {
      options.fast = true;
    } else if (arg == "--ca-file") {
      options.caFile = value;
    } else if (arg == "--no-verify") {
      options.noVerify = true;
    } else if (arg == "--user") {
      options.hasUser = true;
      options.user = value;
    } else if (arg == "--password") {
      options.hasPassword = true;
      options.password = value;
    } else if (arg == "--reconnect") {
      // From 0 to one hour. Without the flag the value stays -1, which means no automatic
      // reconnection.
      if (!ParseInteger(value, 0, 3600000, number)) {
        error = "--reconnect '" + value + "': expected milliseconds from 0 to 3600000";
        return false;
      }
      options.reconnectMs = static_cast<int>(number);
    } else if (arg == "--timeout") {
      // From 0 to 24 hours. hasTimeout tells an explicit 0 apart from the command's default limit.
      if (!ParseInteger(value, 0, 86400000, number)) {
        error = "--timeout '" + value + "': expected milliseconds from 0 to 86400000";
        return false;
      }
      options.hasTimeout = true;
      options.timeoutMs = static_cast<unsigned long>(number);
    } else if (arg == "--device") {
      // The length is counted in bytes of the string.
      if (value.empty() || value.size() > 15) {
        error = "--device '" + value + "': expected 1 to 15 characters";
        return false;
      }
      options.deviceId = value;
      hasDevice = true;
    } else if (arg == "--name-id") {
      // Written as -2147483647L - 1 so that the bound stays a long where long has 32 bits; the
      // literal 2147483648L would not fit there.
      if (!ParseInteger(value, -2147483647L - 1, 2147483647L, number)) {
        error = "--name-id '" + value + "': expected a 32-bit integer";
        return false;
      }
      options.nameId = static_cast<int>(number);
      hasNameId = true;
    } else if (arg == "--version") {
      if (!ParseVersion(value, options.version)) {
        error = "--version '" + value + "': expected A.B.C with numbers from 0 to 65535";
        return false;
      }
      hasVersion = true;
    }
  }

  // Every command needs a target: a destination list for ts, a URL for the others.
  if (options.target.empty()) {
    error = "'" + commandName + "' needs " +
            (options.command == Command::kTs ? "a destination list" : "a URL");
    return false;
  }
  // Only rtmp and ts have kMedia in their mask, so only they need a video file.
  if ((allowed & kMedia) && options.videoPath.empty()) {
    error = "'" + commandName + "' needs --video FILE";
    return false;
  }
  // The presence flags are needed because zero is a valid value for each of the three.
  if (options.command == Command::kUpgradeCheck && !(hasDevice && hasNameId && hasVersion)) {
    error = "'upgrade-check' needs --device ID, --name-id N and --version A.B.C";
    return false;
  }
  if (options.noVerify && !options.caFile.empty()) {
    error = "--ca-file and --no-verify exclude each other";
    return false;
  }
  // The limit is compared with the byte length of each string, whether or not the flag was given.
  if (options.user.size() > kMaxTextLength || options.password.size() > kMaxTextLength) {
    error = "--user and --password take at most " + std::to_string(kMaxTextLength) + " characters";
    return false;
  }
  return true;
}

// One literal built from adjacent strings, printed for --help and after a usage error.
const char* UsageText() {
  return "usage:\n"
         "  tvkcast rtmp URL --video FILE [--codec h264|hevc|av1] [--audio FILE.aac]\n"
         "               [--user U] [--password P] [--reconnect MS] [--fps N] [--loop]\n"
         "               [--fast] [--timeout MS] [--ca-file FILE.pem | --no-verify]\n"
         "      publish H.264 or HEVC Annex-B (.h264, .h265/.hevc) or AV1 (.ivf, .obu; the\n"
         "      codec found from the file unless --codec says) and ADTS AAC to\n"
         "      rtmp[s]://HOST[:PORT]/APP[/INSTANCE]/STREAM (HOST a name, IPv4 or [IPv6]);\n"
         "      rtmps:// verifies the server against the system's roots, or --ca-file only;\n"
         "      --timeout limits the wait for the server to accept the publish (default 15000)\n"
         "  tvkcast ts DESTINATION[;...] --video FILE [--codec h264|hevc] [--audio FILE.aac]\n"
         "               [--fps N] [--loop] [--fast] [--ttl N] [--interface ADDRESS] [--dscp N]\n"
         "               [--packets 1|7] [--rtp] [--pace] [--timeout MS]\n"
         "      send the same as an MPEG transport stream to [M]ADDRESS:PORT or\n"
         "      udp://ADDRESS:PORT (UDP datagrams) and srt://HOST:PORT?OPTIONS (SRT:\n"
         "      mode=caller|listener|rendezvous, latency=MS, passphrase=P, pbkeylen=16|24|32,\n"
         "      streamid=ID, conntimeo=MS, payloadsize=N, localport=N (rendezvous);\n"
         "      %XX escapes in values);\n"
         "      (H.264 or HEVC; AV1 has no transport stream carriage here);\n"
         "      --fps defaults to the frame rate in the H.264 SPS or the IVF header, else 30;\n"
         "      --ttl sets the time-to-live, --interface the multicast interface, --dscp\n"
         "      the DiffServ mark, --packets 7 sends 1,316-byte datagrams, --rtp wraps them\n"
         "      in RTP (payload type 33), --pace spreads each frame over its duration;\n"
         "      --timeout limits the wait for every srt:// peer (default 15000)\n"
         "  tvkcast probe URL [--timeout MS]\n"
         "      test a TCP connection to SCHEME://HOST:PORT (HOST a name, IPv4 or [IPv6];\n"
         "      each address of a name tried in turn; default limit 5000 ms in all)\n"
         "  tvkcast upgrade-check URL --device ID --name-id N --version A.B.C [--timeout MS]\n"
         "      ask an upgrade server for the current version (default limit 10000 ms)\n"
         "exit codes: 0 done, 1 stream broken off or no answer, 2 usage, 3 input file,\n"
         "            4 server unreachable, 5 publish (or SRT connection) not made in time\n";
}

}  // namespace tvkcast
