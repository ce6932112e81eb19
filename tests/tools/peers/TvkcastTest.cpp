// tvkcast as a user runs it: error cases with their messages and exit codes,
// and both paths end to end against real readers (nginx-rtmp plus ffprobe, and
// a UDP receiver on loopback).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/Loopback.h"
#include "support/UdpReceiver.h"
#include "support/UpgradeServer.h"
#include "support/posix/Ffprobe.h"
#include "support/posix/NginxRtmpServer.h"
#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"
#include "support/posix/TestMediaFiles.h"

using namespace tvktest;

namespace {

// Upper bound in milliseconds given to RunProgram and PeerProcess::Wait for one tool run. It is
// well above the longest --timeout in the cases (20000 ms), so a hung tool fails the test instead
// of stalling it.
const int kHangGuardMs = 60000;

// Outcome of one tool run. exitCode stays -1 unless RunProgram returns another value, and out and
// err hold the captured standard output and standard error.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Takes args by value so TVKCAST_PATH can be put in front as the program to run; callers pass only
// the command and its options.
ToolRun RunTool(std::vector<std::string> args) {
  args.insert(args.begin(), TVKCAST_PATH);
  ToolRun run;
  run.exitCode = RunProgram(args, kHangGuardMs, &run.out, &run.err);
  return run;
}

// A clip of odd size, so its SPS carries cropping.
ClipFormat SmallClip() {
  // At 25 fps for 2 seconds the clip holds 50 video frames, the count the tests below expect.
  // keyInterval 25 means the key and other frames counted in the RTMP test must add up to those
  // 50.
  ClipFormat clipFormat;
  clipFormat.width = 642;
  clipFormat.height = 362;
  clipFormat.fps = 25;
  clipFormat.seconds = 2;
  clipFormat.keyInterval = 25;
  return clipFormat;
}

// Every test gets the clip files and a scratch directory. SetUp stops the test if either is
// missing, so test bodies can use clip_ and temp_ directly.
class Tvkcast : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // EnsureTestClip fills clip_ with the H.264 and AAC file paths (clip_.h264, clip_.aac) that
    // the cases pass to the tool; error says why it could not.
    ASSERT_TRUE(EnsureTestClip(SmallClip(), &clip_, &error)) << error;
    ASSERT_TRUE(temp_.Valid());
  }

  ClipFiles clip_;
  TempDir temp_;
  NetworkScope network_;
};

// Counts PES starts per PID in 188-byte datagrams; false on any malformed one.
bool CountPesStarts(const std::vector<std::string>& datagrams, size_t* video, size_t* audio) {
  *video = *audio = 0;
  // Each datagram must be exactly one 188-byte packet starting with sync byte 0x47. One bad
  // datagram makes the whole count fail, not just that one.
  for (const std::string& d : datagrams) {
    if (d.size() != 188 || static_cast<uint8_t>(d[0]) != 0x47) return false;
    // Bit 0x40 of byte 1 marks a PES start in this packet. The PID is the low five bits of byte 1
    // followed by byte 2; for example, bytes 0x41 0x01 give start set and PID 0x101.
    const bool start = (static_cast<uint8_t>(d[1]) & 0x40) != 0;
    const int pid = ((static_cast<uint8_t>(d[1]) & 0x1F) << 8) | static_cast<uint8_t>(d[2]);
    // PID 0x100 is counted as video and 0x101 as audio. Packets on any other PID are checked for
    // form but not counted.
    if (start && pid == 0x100) ++*video;
    if (start && pid == 0x101) ++*audio;
  }
  return true;
}

}  // namespace

// Each case runs the tool once and checks its exit code and a fragment of the expected message.
// Across the table, 2 marks bad usage or addresses, 3 an unusable media file, 4 a server that
// cannot be resolved, reached or started on, and 5 an RTMP server that never lets the publish
// through.
TEST_F(Tvkcast, ErrorCasesGiveAMessageAndAnExitCode) {
  ASSERT_TRUE(WriteTextFile(temp_.File("empty.h264"), ""));
  // Accepts connections (the kernel completes them) but never answers the handshake.
  LoopbackListener silent;
  ASSERT_TRUE(silent.IsOpen());
  // silentUrl points at the listener that never answers, so cases that pass parsing fail only at
  // the handshake. deadUrl uses a port nothing listens on, so a connect there is refused.
  const std::string silentUrl = "rtmp://127.0.0.1:" + std::to_string(silent.Port()) + "/live/x";
  const std::string deadUrl =
      "rtmp://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/live/x";
  const std::string missing = temp_.File("missing.h264");
  // The clip, then a NAL unit of a type H.264 does not use: the video is split
  // as it is sent, so this is found after the clip's frames went out.
  std::string clipBytes;
  ASSERT_TRUE(ReadWholeFile(clip_.h264, &clipBytes));
  const std::string breaksOff = temp_.File("breaks-off.h264");
  // std::string(..., 5) keeps the embedded zero bytes that a plain literal would stop at. After
  // start code 00 00 01, the header byte 0x18 has low five bits 24, the type named in the
  // videoBreaksOffLater message.
  ASSERT_TRUE(WriteTextFile(breaksOff, clipBytes + std::string("\0\0\1\x18\x55", 5)));
  // Nothing reads this port, so the frames sent before the bad NAL unit go nowhere and the run
  // fails only on that unit.
  const std::string unusedDestination = "127.0.0.1:" + std::to_string(UnusedLoopbackPort());

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  // Messages are matched as substrings. unresolvableName checks only up to "EAI_" and
  // missingCaFile stops after ".pem: ", so the system's own error text that follows is not pinned
  // down.
  const Case cases[] = {
      {"noCommand", {}, 2, "no command given"},
      {"unknownOption",
       {"ts", "127.0.0.1:5000", "--video", clip_.h264, "--speed", "2"},
       2,
       "--speed is not known to 'ts'"},
      {"missingVideo",
       {"rtmp", silentUrl, "--video", missing},
       3,
       "cannot open '" + missing + "': No such file or directory"},
      {"unreadableVideo", {"ts", "127.0.0.1:5000", "--video", temp_.Path()}, 3, "cannot read"},
      {"emptyVideo",
       {"ts", "127.0.0.1:5000", "--video", temp_.File("empty.h264")},
       3,
       "does not begin with an H.264 Annex-B start code"},
      {"videoIsAac",
       {"rtmp", silentUrl, "--video", clip_.aac},
       3,
       "video file '" + clip_.aac + "' does not begin with an H.264 Annex-B start code"},
      {"videoBreaksOffLater",
       {"ts", unusedDestination, "--video", breaksOff, "--fast"},
       3,
       "video file '" + breaksOff + "' holds NAL unit type 24, which H.264 does not use"},
      {"audioIsH264",
       {"ts", "127.0.0.1:5000", "--video", clip_.h264, "--audio", clip_.h264},
       3,
       "audio file '" + clip_.h264 + "' does not begin with an ADTS header"},
      {"badHost",
       {"rtmp", "rtmp://local_host!:1935/live/x", "--video", clip_.h264},
       2,
       "is neither a host name nor a dotted IPv4 address"},
      {"unresolvableName",
       {"rtmp", "rtmp://no-such-host.invalid:1935/live/x", "--video", clip_.h264, "--timeout",
        "5000"},
       4,
       "cannot publish: lookup of no-such-host.invalid: failed (EAI_"},
      {"noStreamName",
       {"rtmp", "rtmp://127.0.0.1:1935/live", "--video", clip_.h264},
       2,
       "application or stream name missing"},
      {"badDestination",
       {"ts", "udp://127.0.0.1:5000;127.0.0.1:87546", "--video", clip_.h264},
       2,
       "bad destination list: entry 2: port 87546 is outside 1-65535"},
      {"srtOptionUnknown",
       {"ts", "srt://127.0.0.1:9000?pasphrase=0123456789", "--video", clip_.h264},
       2,
       "bad destination list: entry 1: unknown option 'pasphrase'"},
      {"badProbeUrl", {"probe", "127.0.0.1:80"}, 2, "expected SCHEME://HOST:PORT"},
      {"neverPublishes",
       {"rtmp", silentUrl, "--video", clip_.h264, "--timeout", "1500"},
       5,
       "cannot publish: RTMP handshake with 127.0.0.1:" + std::to_string(silent.Port()) +
           ": no answer within 1500 ms (not an RTMP server?)"},
      {"tlsToPlainPort",
       {"rtmp", "rtmps://127.0.0.1:" + std::to_string(silent.Port()) + "/live/x", "--video",
        clip_.h264, "--timeout", "1500", "--no-verify"},
       4,
       "cannot publish: TLS handshake with 127.0.0.1:" + std::to_string(silent.Port()) +
           ": no answer within 1500 ms (not a TLS port? rtmp:// is plain RTMP)"},
      {"missingCaFile",
       {"rtmp", "rtmps://127.0.0.1:" + std::to_string(silent.Port()) + "/live/x", "--video",
        clip_.h264, "--ca-file", missing + ".pem"},
       4,
       "cannot start a connection to 127.0.0.1 port " + std::to_string(silent.Port()) +
           ": caFile " + missing + ".pem: "},
      {"unreachable",
       {"rtmp", deadUrl, "--video", clip_.h264, "--timeout", "5000"},
       4,
       "cannot publish: TCP connect to 127.0.0.1:"},
      {"unreachableWithReconnect",
       {"rtmp", deadUrl, "--video", clip_.h264, "--timeout", "1000", "--reconnect", "100"},
       4,
       "no connection to the server within 1000 ms: TCP connect to 127.0.0.1:"},
      {"probeClosedPort",
       {"probe", "tcp://127.0.0.1:" + std::to_string(UnusedLoopbackPort()), "--timeout", "3000"},
       4,
       "not reachable"},
      {"probeUnknownName",
       {"probe", "tcp://no-such-host.invalid:80", "--timeout", "20000"},
       4,
       "not reachable: no-such-host.invalid:80"},
  };
  // Cases run one after another with no early stop. A failure names the case and prints both
  // captured streams.
  for (const Case& c : cases) {
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos)
        << c.name << ": expected \"" << c.message << "\" in\n"
        << run.out << run.err;
  }
}

// probe must exit 0 and print "reachable: " with the host and port it reached, for a numeric IPv4
// address, a host name and a bracketed IPv6 address.
TEST_F(Tvkcast, ProbeFindsAListeningServer) {
  LoopbackListener listener;
  LoopbackListener listener6(16, true);
  ASSERT_TRUE(listener.IsOpen());
  const std::string port = std::to_string(listener.Port());
  struct Case {
    std::string url;
    std::string where;
  } cases[] = {
      {listener.Url("tcp", "/"), "127.0.0.1:" + port},
      {"rtmp://localhost:" + port + "/live/cam1", "localhost:" + port},
      {listener6.Url("rtmp", "/live"), "[::1]:" + std::to_string(listener6.Port())},
  };
  for (const Case& c : cases) {
    if (c.where[0] == '[' && !listener6.IsOpen()) continue;  // no IPv6 here
    // The 5000 ms timeout stays far below kHangGuardMs, so a probe that never gives up still ends
    // the test.
    ToolRun run = RunTool({"probe", c.url, "--timeout", "5000"});
    EXPECT_EQ(run.exitCode, 0) << c.url << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find("reachable: " + c.where), std::string::npos) << run.out;
  }
}

// Paced in real time, every frame reaches the receiver as one video or audio
// PES in well-formed 188-byte datagrams.
TEST_F(Tvkcast, TransportStreamDeliversEveryFrame) {
  UdpReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  PeerProcess tool;
  const std::string log = temp_.File("ts.log");
  // Without --fps, the 25 fps checked in the log line below must come from the clip itself.
  ASSERT_TRUE(tool.Start({TVKCAST_PATH, "ts", receiver.Endpoint(), "--video", clip_.h264, "--audio",
                          clip_.aac},  // the frame rate comes from the SPS
                         log));
  // Datagrams are collected while the tool is still sending, before Wait. SIZE_MAX sets no limit
  // on their count, and 3000 is the receive wait.
  std::vector<std::string> datagrams = receiver.ReceiveMany(SIZE_MAX, 3000);
  int exitCode = -1;
  ASSERT_TRUE(tool.Wait(kHangGuardMs, &exitCode));
  std::string text;
  ReadWholeFile(log, &text);
  ASSERT_EQ(exitCode, 0) << text;
  size_t video = 0, audio = 0;
  ASSERT_TRUE(CountPesStarts(datagrams, &video, &audio));
  // 50 video PES starts means one per frame of the 2 s, 25 fps clip.
  EXPECT_EQ(video, 50u);
  EXPECT_GT(audio, 90u);  // 2 s of 1024-sample frames at 48 kHz, give or take the encoder's priming
  EXPECT_NE(text.find("642x362 at 25 fps, audio "), std::string::npos) << text;
  EXPECT_NE(text.find("video frames: 50 accepted, 0 dropped"), std::string::npos) << text;
  // The audio count the tool logs must equal the audio PES starts that arrived, so no accepted
  // audio frame was lost on the way.
  EXPECT_NE(text.find("audio frames: " + std::to_string(audio) + " accepted, 0 dropped"),
            std::string::npos)
      << text;
}

// Publishes to a local nginx-rtmp that records the stream, checks the tool's summary, then reads
// the recording back with ffprobe.
TEST_F(Tvkcast, RtmpPublishReachesNginxWhole) {
  NginxRtmpServer nginx;
  std::string error;
  ASSERT_TRUE(nginx.Start(&error)) << error;
  ToolRun run = RunTool({"rtmp", nginx.Url("cam"), "--video", clip_.h264, "--audio", clip_.aac,
                         "--fps", "25", "--fast"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("video frames: 50 accepted, 0 dropped"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("event: CONNECTED"), std::string::npos) << run.err;
  // The library's own counters in the summary: everything sent, nothing lost.
  EXPECT_NE(run.out.find("dropped by the library: 0 key frames, 0 other video frames, 0 audio"),
            std::string::npos)
      << run.out;
  const size_t sentAt = run.out.find("sent by the library: ");
  ASSERT_NE(sentAt, std::string::npos) << run.out;
  unsigned keys = 0, others = 0;
  // sscanf must fill both counts from the "sent by the library" line, and key plus other frames
  // must make all 50 frames of the clip.
  ASSERT_EQ(std::sscanf(run.out.c_str() + sentAt,
                        "sent by the library: %u key frames, %u other video frames", &keys, &others),
            2);
  EXPECT_EQ(keys + others, 50u);
  nginx.Stop();  // closes the recording

  ProbeResult probe = ProbeStreams(nginx.RecordPath("cam"), 30000);
  ASSERT_EQ(probe.exitCode, 0) << probe.errors;
  const ProbedStream* video = probe.First("video");
  const ProbedStream* audio = probe.First("audio");
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  // 642x362 comes back unchanged, so the cropping in the clip's SPS reached the recording intact.
  EXPECT_EQ(video->at("width"), "642");
  EXPECT_EQ(video->at("height"), "362");
  EXPECT_EQ(video->at("nb_read_frames"), "50");
  const size_t audioSent = run.out.find("audio frames: ");
  ASSERT_NE(audioSent, std::string::npos);
  // 14 is the length of "audio frames: ", so substr starts at the accepted count and stoul reads
  // only its digits. The recording must hold exactly as many audio frames as the tool accepted.
  EXPECT_EQ(std::stoul(audio->at("nb_read_frames")), std::stoul(run.out.substr(audioSent + 14)));
}

TEST_F(Tvkcast, RtmpRejectionByTheServerEndsAtOnce) {
  NginxRtmpServer nginx;
  std::string error;
  ASSERT_TRUE(nginx.Start(&error)) << error;
  // nginx closes the connection of a connect to an application it does not have.
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx.Port()) + "/nosuchapp/x";
  // The 30000 ms timeout is long, so the expected ending comes from nginx closing the connection,
  // not from the tool giving up.
  ToolRun run = RunTool({"rtmp", url, "--video", clip_.h264, "--timeout", "30000"});
  // Exit code 5 pairs with an error naming the connect command and the server's address, and with
  // "result: not published" in standard output.
  EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
  EXPECT_NE(run.err.find("the connection ended before the server accepted the publish: connect "
                         "command to 127.0.0.1:" +
                         std::to_string(nginx.Port()) +
                         ": the server closed the connection (wrong application name"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("result: not published"), std::string::npos) << run.out;
}

// Runs upgrade-check three times against one local server. An offer prints version, link and time
// with exit 0, the noOffer reply gives exit 1 with a reason, and a port with no server gives exit
// 4.
TEST_F(Tvkcast, UpgradeCheckPrintsTheOfferOrSaysWhyNot) {
  UpgradeServer server;
  ASSERT_TRUE(server.IsOpen());
  UpgradeReplyPlan offer;
  offer.plainJson = UpgradeReplyJson("2.5.17", "http://127.0.0.1/dl/cam.bin", "2026-12-01 10:00");
  UpgradeReplyPlan noOffer;
  noOffer.plainJson = UpgradeReplyJson("2.5.17", "x", "y", "false");
  const std::vector<std::string> request = {"--device",  "CAM01", "--name-id", "7",
                                            "--version", "1.2.3", "--timeout", "3000"};
  // check appends the same device, name id, version and timeout arguments to every run, so only
  // the URL and the server's reply differ between runs.
  auto check = [&](const std::string& url) {
    std::vector<std::string> args = {"upgrade-check", url};
    args.insert(args.end(), request.begin(), request.end());
    return RunTool(args);
  };

  server.SetReply(offer);
  ToolRun run = check(server.Url());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "version: 2.5.17\nlink: http://127.0.0.1/dl/cam.bin\ntime: 2026-12-01 10:00\n")
      << run.err;
  // Exactly one request reached the server for the offer, and it carried the id passed with
  // --device.
  std::vector<std::string> asked = server.PlainRequests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("CAM01"), std::string::npos) << asked[0];

  // The reply is switched between runs on the same server. With noOffer the tool must report,
  // within its 3000 ms timeout, that no usable answer came.
  server.SetReply(noOffer);
  run = check(server.Url());
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("no usable answer from the upgrade server within 3000 ms"),
            std::string::npos)
      << run.err;

  run = check("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/upgrade/check");
  EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
  EXPECT_NE(run.err.find("cannot connect to the upgrade server"), std::string::npos) << run.err;
}
