// The tvkcast command line: which arguments each command takes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "CommandLine.h"

using namespace tvkcast;

namespace {

// Splits at whitespace the way a shell does without quoting, so an empty line gives no words at
// all (the "no command" case) and no word can be empty or hold a space.
std::vector<std::string> Split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

}  // namespace

// Each line must fail, and its error must contain the reason as a substring, so these cases pin
// both what is rejected and the wording that names it.
TEST(CommandLine, RejectsBadArgumentsWithAReason) {
  struct Case {
    const char* line;
    const char* reason;
  };
  const Case cases[] = {
      {"", "no command"},
      {"publish rtmp://127.0.0.1:1/a/b", "unknown command 'publish'"},
      {"rtmp --video v.h264", "needs a URL"},
      {"rtmp rtmp://127.0.0.1:1/a/b", "needs --video"},
      {"ts 127.0.0.1:5000", "needs --video"},
      {"ts --video v.h264", "needs a destination list"},
      {"rtmp rtmp://127.0.0.1:1/a/b --video", "--video needs a value"},
      {"rtmp rtmp://127.0.0.1:1/a/b --video v --fps 0", "--fps '0'"},
      {"rtmp rtmp://127.0.0.1:1/a/b --video v --fps abc", "--fps 'abc'"},
      {"rtmp rtmp://127.0.0.1:1/a/b --video v --reconnect -5", "--reconnect '-5'"},
      {"rtmp rtmp://127.0.0.1:1/a/b --video v --bitrate 0", "--bitrate '0'"},
      {"rtmp rtmp://127.0.0.1:1/a/b --video v --timeout 1x", "--timeout '1x'"},
      {"rtmp rtmp://127.0.0.1:1/a/b --video v extra", "unexpected argument 'extra'"},
      {"rtmp rtmp://127.0.0.1:1/a/b --video v --bogus", "--bogus is not known to 'rtmp'"},
      {"ts 127.0.0.1:5000 --video v --user u", "--user is not known to 'ts'"},
      {"ts 127.0.0.1:5000 --video v --no-verify", "--no-verify is not known to 'ts'"},
      {"rtmp rtmps://h.invalid/a/b --video v --ca-file", "--ca-file needs a value"},
      {"rtmp rtmps://h.invalid/a/b --video v --ca-file c.pem --no-verify", "exclude each other"},
      {"probe http://127.0.0.1:80 --video v", "--video is not known to 'probe'"},
      {"upgrade-check http://127.0.0.1/x --device d --name-id 1",
       "needs --device ID, --name-id N and --version"},
      {"upgrade-check http://127.0.0.1/x --device 0123456789abcdef --name-id 1 --version 1.2.3",
       "--device"},
      {"upgrade-check http://127.0.0.1/x --device d --name-id x --version 1.2.3", "--name-id 'x'"},
      {"upgrade-check http://127.0.0.1/x --device d --name-id 1 --version 1.2", "--version '1.2'"},
      {"upgrade-check http://127.0.0.1/x --device d --name-id 1 --version 1.2.70000",
       "--version '1.2.70000'"},
      {"upgrade-check http://127.0.0.1/x --device d --name-id 1 --version 1.-2.3",
       "--version '1.-2.3'"},
  };
  // A fresh Options for each case, so no value left by an earlier parse can make a line pass or
  // change its message.
  for (const Case& c : cases) {
    Options options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(Split(c.line), options, error)) << c.line;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << " -> " << error;
  }
}

// One rtmp line sets every rtmp option at once; the checks below read each field back.
TEST(CommandLine, ReadsEveryOption) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(
      Split("rtmp rtmp://127.0.0.1:1935/live/x --video v.h264 --audio a.aac --user u "
            "--password p --reconnect 2000 --fps 29.97 --loop --fast --timeout 500 "
            "--bitrate 2500000"),
      o, error))
      << error;
  EXPECT_EQ(o.command, Command::kRtmp);
  EXPECT_EQ(o.target, "rtmp://127.0.0.1:1935/live/x");
  EXPECT_EQ(o.videoPath, "v.h264");
  EXPECT_EQ(o.audioPath, "a.aac");
  EXPECT_TRUE(o.hasUser);
  EXPECT_EQ(o.user, "u");
  EXPECT_TRUE(o.hasPassword);
  EXPECT_EQ(o.password, "p");
  EXPECT_EQ(o.reconnectMs, 2000);
  EXPECT_EQ(o.bitrate, 2500000u);
  EXPECT_DOUBLE_EQ(o.fps, 29.97);
  EXPECT_TRUE(o.loop);
  EXPECT_TRUE(o.fast);
  EXPECT_TRUE(o.hasTimeout);
  EXPECT_EQ(o.timeoutMs, 500u);

  // This parse reuses o, so only the TLS fields are checked here; the --no-verify case gets its
  // own Options so that an empty caFile shows the parser left it unset.
  ASSERT_TRUE(ParseCommandLine(
      Split("rtmp rtmps://h.invalid/live/x --video v --ca-file /tmp/ca.pem"), o, error))
      << error;
  EXPECT_EQ(o.caFile, "/tmp/ca.pem");
  EXPECT_FALSE(o.noVerify);
  Options noVerify;
  ASSERT_TRUE(
      ParseCommandLine(Split("rtmp rtmps://h.invalid/live/x --video v --no-verify"), noVerify, error))
      << error;
  EXPECT_TRUE(noVerify.noVerify);
  EXPECT_TRUE(noVerify.caFile.empty());

  // The same o held a user, a timeout and fps 29.97 from the first parse, so these expectations
  // show that each parse puts the defaults back rather than keeping earlier values: reconnectMs
  // -1, fps 30.0, no user, no timeout.
  ASSERT_TRUE(ParseCommandLine(Split("rtmp rtmp://127.0.0.1:1935/live/x --video v"), o, error));
  EXPECT_FALSE(o.hasUser);
  EXPECT_EQ(o.reconnectMs, -1);
  EXPECT_DOUBLE_EQ(o.fps, 30.0);
  EXPECT_FALSE(o.hasTimeout);

  // A negative --name-id is accepted, and 65535 is accepted as a version part while 70000 is
  // rejected among the bad cases above.
  ASSERT_TRUE(ParseCommandLine(
      Split("upgrade-check http://127.0.0.1/x --device cam-7 --name-id -3 --version 2.5.65535"), o,
      error))
      << error;
  EXPECT_EQ(o.command, Command::kUpgradeCheck);
  EXPECT_EQ(o.deviceId, "cam-7");
  EXPECT_EQ(o.nameId, -3);
  EXPECT_EQ(o.version[0], 2);
  EXPECT_EQ(o.version[1], 5);
  EXPECT_EQ(o.version[2], 65535);

  // A ts destination list joins its entries with ';', and here one entry carries an 'M' before its
  // address.
  ASSERT_TRUE(
      ParseCommandLine(Split("ts M239.1.1.1:5000;127.0.0.1:5002 --video v --loop"), o, error));
  EXPECT_EQ(o.command, Command::kTs);
  // A --timeout of 0 is accepted for probe, whereas --fps 0 and --bitrate 0 are rejected.
  ASSERT_TRUE(ParseCommandLine(Split("probe http://127.0.0.1:80 --timeout 0"), o, error));
  EXPECT_EQ(o.timeoutMs, 0u);
  // --help right after the command yields kHelp even though the URL and --video that rtmp requires
  // are missing.
  ASSERT_TRUE(ParseCommandLine(Split("rtmp --help"), o, error));
  EXPECT_EQ(o.command, Command::kHelp);
}

TEST(CommandLine, PasswordIsNotLimitedToPrintableWords) {
  Options o;
  std::string error;
  // The vector is built by hand because Split cannot produce an empty user or a password that
  // contains spaces and shell characters.
  std::vector<std::string> args = {
      "rtmp", "rtmp://127.0.0.1:1/a/b", "--video", "v", "--user", "", "--password", "p w;&x"};
  ASSERT_TRUE(ParseCommandLine(args, o, error)) << error;
  // An empty --user still counts as given: hasUser is true and user is the empty string.
  EXPECT_TRUE(o.hasUser);
  EXPECT_EQ(o.user, "");
  EXPECT_EQ(o.password, "p w;&x");
  // A 260-byte password is rejected, and the message states the limit as 259.
  args.back() = std::string(260, 'p');
  EXPECT_FALSE(ParseCommandLine(args, o, error));
  EXPECT_NE(error.find("at most 259"), std::string::npos);
}

TEST(CommandLine, TsOutputOptions) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(Split("ts 239.1.1.1:5000 --video v --ttl 16 --interface 10.0.0.2 "
                                     "--dscp 46 --packets 7 --rtp --pace"),
                               o, error))
      << error;
  EXPECT_EQ(o.ttl, 16);
  EXPECT_EQ(o.multicastInterface, "10.0.0.2");
  EXPECT_EQ(o.dscp, 46);
  EXPECT_EQ(o.packetsPerDatagram, 7);
  EXPECT_TRUE(o.rtp);
  EXPECT_TRUE(o.pace);

  // Without options, ttl stays 0; since --ttl 0 is rejected below, 0 can only mean that no ttl was
  // given.
  Options plain;
  ASSERT_TRUE(ParseCommandLine(Split("ts 127.0.0.1:5000 --video v"), plain, error));
  EXPECT_EQ(plain.ttl, 0);
  EXPECT_EQ(plain.packetsPerDatagram, 1);
  EXPECT_FALSE(plain.rtp || plain.pace);

  struct Case {
    const char* line;
    const char* reason;
  };
  // Rejected values: ttl 0 and 256, dscp 64, a packet count of 2 (while 7 and the default 1 pass),
  // and an interface given by name rather than by address; --rtp is refused for rtmp.
  const Case cases[] = {
      {"ts 127.0.0.1:5000 --video v --ttl 0", "--ttl '0'"},
      {"ts 127.0.0.1:5000 --video v --ttl 256", "--ttl '256'"},
      {"ts 127.0.0.1:5000 --video v --dscp 64", "--dscp '64'"},
      {"ts 127.0.0.1:5000 --video v --packets 2", "--packets '2'"},
      {"ts 127.0.0.1:5000 --video v --interface eth0", "--interface 'eth0'"},
      {"rtmp rtmp://127.0.0.1:1/a/b --video v --rtp", "--rtp is not known to 'rtmp'"},
  };
  for (const Case& c : cases) {
    Options options;
    EXPECT_FALSE(ParseCommandLine(Split(c.line), options, error)) << c.line;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << " -> " << error;
  }
}
