/*
 * Checks the multitrack wrappers against the single-track packers and against the test tree's
 * recording reader. CRtmpVideoTrackPacker wraps an existing video packer. CRtmpAudioTrackPacker
 * either wraps an AAC packer or stands alone as an Opus track. Each wrapper puts a seven-byte
 * track prefix (header byte, type byte, FourCC, track id) where the inner packer's own header was,
 * and leaves the payload as it is. The first tests compare that output byte for byte; the later
 * ones write a whole recording through ReadEnhancedFlvTracks and check that every track's stream,
 * key flags and times come back. The inner packer must be configured before BuildSequenceStart
 * returns anything.
 */
#include "rtmp/RtmpMultitrack.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RtmpBytes.h"
#include "rtmp/RtmpAv1Packer.h"
#include "rtmp/RtmpAvcPacker.h"
#include "rtmp/RtmpHevcPacker.h"
#include "support/EnhancedFlv.h"
#include "support/RtmpTestMedia.h"
#include "support/VideoSamples.h"

namespace {

namespace s = tvktest::samples;
using ByteVec = std::vector<uint8_t>;

// Copies raw bytes into a std::string so they can be compared with, and appended to, the strings
// that Bytes() builds.
std::string Str(const ByteVec& v) { return std::string(v.begin(), v.end()); }

// Appends each part's nLength bytes from its pData, in order, giving the body as it would be sent;
// an empty parts list gives an empty string.
std::string Join(const RtmpBodyParts& parts) {
  std::string body;
  for (const RtmpBodyPart& part : parts) body.append(part.pData, part.nLength);
  return body;
}

// Unpacks a FourCC high byte first, so 0x61766331 reads back as "avc1".
std::string FourCcText(uint32_t f) {
  return std::string{static_cast<char>(f >> 24), static_cast<char>(f >> 16),
                     static_cast<char>(f >> 8), static_cast<char>(f)};
}

// A codec's packer with a key frame and an inter frame of its own.
struct VideoCodec {
  // Doubles as the FourCC the wrapped track must report, so it has to be exactly four characters.
  const char* name;
  // A factory, so that one test can build two independent packers of the same codec: one plain and
  // one to wrap.
  std::function<std::unique_ptr<IRtmpVideoPacker>()> make;
  // A key frame that TakeConfiguration must accept, so it carries the codec's configuration.
  ByteVec key;
  ByteVec inter;
};

// The HEVC key frame is VPS, SPS, PPS and an IDR slice in Annex B; the AV1 one is a temporal
// delimiter, a sequence header and a key frame.
std::vector<VideoCodec> Codecs() {
  return {
      {"avc1", [] { return std::unique_ptr<IRtmpVideoPacker>(new CRtmpAvcPacker); },
       tvktest::SyntheticKeyFrame(1), tvktest::SyntheticDeltaFrame(2)},
      {"hvc1", [] { return std::unique_ptr<IRtmpVideoPacker>(new CRtmpHevcPacker); },
       s::AnnexB({s::HevcVps(), s::HevcSps(), s::HevcPps(), s::HevcIdrSlice()}),
       s::AnnexB({s::HevcTrailSlice()})},
      {"av01", [] { return std::unique_ptr<IRtmpVideoPacker>(new CRtmpAv1Packer); },
       s::Cat({s::Av1TemporalDelimiter(), s::Av1SequenceHeader(), s::Av1KeyFrame()}),
       s::Cat({s::Av1TemporalDelimiter(), s::Av1InterFrame()})},
  };
}

// The track prefix replaces the packer's own tag header and nothing else:
// the record and the frame payloads are the single-track ones, byte for byte.
TEST(RtmpMultitrack, VideoTrackWrapsEachCodecsMessages) {
  for (const VideoCodec& codec : Codecs()) {
    SCOPED_TRACE(codec.name);
    // single stays a plain packer as the reference, and inner is wrapped as track 3. Both get the
    // same configuration and the same frames, so their outputs can be compared.
    auto single = codec.make();
    auto inner = codec.make();
    CRtmpVideoTrackPacker track(inner.get(), 3);
    const std::string fourCc = codec.name;
    ASSERT_EQ(FourCcText(track.FourCc()), fourCc);

    char out[kRtmpVideoSequenceHeaderMaxSize];
    // Before TakeConfiguration the wrapper has no record to send, so it returns 0 instead of a
    // header.
    EXPECT_EQ(track.BuildSequenceStart(out, sizeof out), 0u) << "no configuration yet";
    ASSERT_TRUE(single->TakeConfiguration(codec.key.data(), codec.key.size()));
    ASSERT_TRUE(inner->TakeConfiguration(codec.key.data(), codec.key.size()));
    char plain[kRtmpVideoSequenceHeaderMaxSize];
    const size_t plainSize = single->BuildSequenceHeader(plain, sizeof plain);
    const size_t n = track.BuildSequenceStart(out, sizeof out);
    // The wrapper drops the plain header's first five bytes and adds seven (two type bytes, the
    // FourCC, the track id), so a 40-byte plain header gives 42.
    ASSERT_EQ(n, plainSize + 2);
    // Key frame, Multitrack; OneTrack, SequenceStart; FourCC; track id; record.
    EXPECT_EQ(Hex(std::string(out, n)),
              Hex(Bytes({0x96, 0x00}) + fourCc + Bytes({3}) + std::string(plain + 5, plainSize - 5)));
    // The size check covers the whole message: a buffer one byte short gets 0, never a cut record.
    EXPECT_EQ(track.BuildSequenceStart(out, n - 1), 0u) << "one byte short";

    struct Frame {
      const ByteVec* data;
      bool hostKey;
      int32_t cts;
    };
    // Composition times of 0, +40 and -40; the negative one checks that the 24-bit field is
    // written in two's complement.
    const Frame frames[] = {{&codec.key, true, 0}, {&codec.inter, false, 40}, {&codec.inter, false, -40}};
    for (const Frame& f : frames) {
      SCOPED_TRACE(f.cts);
      RtmpBodyParts singleParts, parts;
      RtmpFrameFacts singleFacts, facts;
      ASSERT_TRUE(single->PackFrame(f.data->data(), f.data->size(), f.hostKey, f.cts, &singleParts,
                                    &singleFacts));
      const std::string singleBody = Join(singleParts);
      // The single packer puts its own tag header in the first part, so everything after it is the
      // payload the wrapper must reproduce.
      const size_t singlePrefix = singleParts[0].nLength;
      ASSERT_TRUE(track.PackFrame(f.data->data(), f.data->size(), f.hostKey, f.cts, &parts, &facts));
      // The inner packer decides what is a key frame, so the wrapper must report the same keyFrame
      // fact.
      EXPECT_EQ(facts.keyFrame, singleFacts.keyFrame);
      const bool av1 = fourCc == "av01";
      // AV1 messages carry no composition time here; the other codecs carry one only when it is
      // non-zero.
      const bool withCts = f.cts != 0 && !av1;
      // The header byte is 0x96 for key frames and 0xA6 otherwise. The type byte is 1 when a time
      // follows or for AV1, and 3 when no time follows.
      std::string prefix = Bytes({facts.keyFrame ? 0x96 : 0xA6, withCts || av1 ? 0x01 : 0x03}) +
                           fourCc + Bytes({3});
      // The low 24 bits go out big-endian: +40 gives 00 00 28 and -40 gives FF FF D8.
      if (withCts) prefix += Bytes({(f.cts >> 16) & 0xFF, (f.cts >> 8) & 0xFF, f.cts & 0xFF});
      EXPECT_EQ(Hex(Join(parts)), Hex(prefix + singleBody.substr(singlePrefix)));
    }
    // A sequence end is the bare track prefix with type byte 0x02 and no payload.
    ASSERT_EQ(track.BuildSequenceEnd(out, sizeof out), kRtmpTrackPrefixSize);
    EXPECT_EQ(Hex(std::string(out, kRtmpTrackPrefixSize)), Hex(Bytes({0x96, 0x02}) + fourCc + Bytes({3})));
    // The same all-or-nothing size rule as the sequence start: six bytes of room gives 0.
    EXPECT_EQ(track.BuildSequenceEnd(out, kRtmpTrackPrefixSize - 1), 0u);
  }
}

TEST(RtmpMultitrack, AacTrackCarriesTheConfigAndRawFrames) {
  CRtmpAacPacker aac;
  // Track 1 holds aac by pointer, so the format set on aac afterwards is the one the wrapper's
  // sequence start uses.
  CRtmpAudioTrackPacker track(&aac, 1);
  EXPECT_EQ(FourCcText(track.FourCc()), "mp4a");
  char out[64];
  EXPECT_EQ(track.BuildSequenceStart(out, sizeof out), 0u) << "no format yet";
  ASSERT_TRUE(aac.SetFormat(0, 48000, 2, nullptr, 0));
  const size_t n = track.BuildSequenceStart(out, sizeof out);
  // Multitrack; OneTrack, SequenceStart; 'mp4a'; track 1; AAC-LC 48 kHz stereo.
  EXPECT_EQ(Hex(std::string(out, n)), Hex(Bytes({0x95, 0x00}) + "mp4a" + Bytes({1, 0x11, 0x90})));
  EXPECT_EQ(track.BuildSequenceStart(out, n - 1), 0u);

  const ByteVec adts = tvktest::SyntheticAdtsFrame(7, 20, 4);  // 44.1 kHz
  RtmpBodyParts parts;
  bool newConfig = false;
  // PackFrame returns a CRtmpAacPacker status and sets newConfig when the frame's own header
  // changes the configuration.
  ASSERT_EQ(track.PackFrame(adts.data(), adts.size(), &parts, &newConfig), CRtmpAacPacker::PACK_OK);
  EXPECT_TRUE(newConfig) << "the ADTS header's 44.1 kHz replaces the host's 48 kHz";
  // The frame goes out with type byte 0x01, and its seven-byte ADTS header is stripped.
  EXPECT_EQ(Hex(Join(parts)), Hex(Bytes({0x95, 0x01}) + "mp4a" + Bytes({1}) + Str(adts).substr(7)));
  ASSERT_EQ(track.BuildSequenceEnd(out, sizeof out), kRtmpTrackPrefixSize);
  // Only the first seven bytes, the track prefix, are compared; type byte 0x02 marks the end.
  EXPECT_EQ(Hex(std::string(out, 7)), Hex(Bytes({0x95, 0x02}) + "mp4a" + Bytes({1})));
}

// Builds an OpusHead identification header: the magic, version 1, the channel count, a pre-skip of
// 312 and an input rate of 48000 (both little-endian), zero gain, then the mapping family. That
// makes 19 bytes for family 0.
ByteVec OpusHead(int channels, int family) {
  ByteVec h = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<uint8_t>(channels),
               0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, static_cast<uint8_t>(family)};
  // A non-zero family needs both stream counts and a one-byte mapping per channel, so 6 channels
  // with family 1 make 19 + 2 + 6 = 27 bytes.
  if (family != 0) {
    h.push_back(static_cast<uint8_t>(channels));  // streams
    h.push_back(0);                               // coupled streams
    for (int i = 0; i < channels; ++i) h.push_back(static_cast<uint8_t>(i));
  }
  return h;
}

TEST(RtmpMultitrack, OpusTrackTakesOnlyAnIdentificationHeader) {
  struct Case {
    const char* what;
    ByteVec head;
    bool ok;
  };
  const ByteVec stereo = OpusHead(2, 0);
  ByteVec wrongMagic = OpusHead(2, 0);
  // Changes one byte of the magic, so the first eight bytes no longer read OpusHead.
  wrongMagic[4] = 'T';
  ByteVec version1 = OpusHead(2, 0);
  // A version byte of 0x10 has major version 1 in its upper four bits, and the track refuses it.
  version1[8] = 0x10;
  ByteVec noTable = OpusHead(6, 1);
  // Cuts the 27-byte 5.1 header to 20 bytes, which keeps the stream count but drops the coupled
  // count and the mapping table.
  noTable.resize(20);
  const Case cases[] = {
      {"stereo, family 0", OpusHead(2, 0), true},
      {"5.1 with its mapping table", OpusHead(6, 1), true},
      {"cut short", ByteVec(stereo.begin(), stereo.end() - 1), false},
      {"OpusTags, not OpusHead", wrongMagic, false},
      {"major version 1", version1, false},
      {"no channels", OpusHead(0, 0), false},
      {"family 1 without its table", noTable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built with only a track id, the packer is an Opus track that reports the FourCC Opus.
    CRtmpAudioTrackPacker track(2);
    EXPECT_EQ(track.SetOpusHead(c.head.data(), c.head.size()), c.ok);
    char out[512];
    const size_t n = track.BuildSequenceStart(out, sizeof out);
    // A refused header leaves the track with no configuration, so its sequence start is empty.
    if (!c.ok) {
      EXPECT_EQ(n, 0u);
      continue;
    }
    // An accepted OpusHead goes out verbatim after the prefix, mapping table included.
    EXPECT_EQ(Hex(std::string(out, n)), Hex(Bytes({0x95, 0x00}) + "Opus" + Bytes({2}) + Str(c.head)));
  }
  CRtmpAacPacker aac;
  CRtmpAudioTrackPacker aacTrack(&aac, 0);
  const ByteVec head = OpusHead(2, 0);
  EXPECT_FALSE(aacTrack.SetOpusHead(head.data(), head.size())) << "an AAC track takes no OpusHead";
}

TEST(RtmpMultitrack, OpusPacketsGoOutAsTheyAre) {
  CRtmpAudioTrackPacker track(4);
  const ByteVec packet = {0xFC, 0xFF, 0xFE, 0x01};
  RtmpBodyParts parts;
  // It starts as true so the test sees PackFrame clear it: an Opus packet brings no new
  // configuration.
  bool newConfig = true;
  ASSERT_EQ(track.PackFrame(packet.data(), packet.size(), &parts, &newConfig), CRtmpAacPacker::PACK_OK);
  EXPECT_FALSE(newConfig);
  EXPECT_EQ(Hex(Join(parts)), Hex(Bytes({0x95, 0x01}) + "Opus" + Bytes({4}) + Str(packet)));
  // The second part points into the caller's packet, so that buffer must stay alive until the
  // parts have been sent.
  EXPECT_EQ(parts[1].pData, reinterpret_cast<const char*>(packet.data())) << "pointed at, not copied";
  // A zero-length packet yields PACK_NOTHING and clears the parts left from the previous call.
  EXPECT_EQ(track.PackFrame(packet.data(), 0, &parts, &newConfig), CRtmpAacPacker::PACK_NOTHING);
  EXPECT_TRUE(parts.empty());
}

// What the test tree's reader recovers from a recording of several tracks:
// each track's elementary stream, key flags and times, whatever the message
// form (FLV's own for track 0, OneTrack multitrack for the others).
TEST(RtmpMultitrack, TracksSplitBackThroughTheRecordingReader) {
  std::vector<tvktest::FlvTag> tags;
  // Appends a tag of FLV type 8 (audio) or 9 (video) with its time and body; call order is the
  // order the reader sees.
  auto tag = [&](uint8_t type, uint32_t time, const std::string& body) {
    tags.push_back(tvktest::FlvTag{type, time, tvktest::Bytes(body.begin(), body.end())});
  };
  // Track 0: H.264 in FLV's own form, and AAC; track 1: HEVC; track 2: AV1;
  // audio track 1: Opus.
  CRtmpAvcPacker avc;
  CRtmpHevcPacker hevcInner;
  CRtmpAv1Packer av1Inner;
  // HEVC and AV1 go out as multitrack tracks 1 and 2, while AVC stays in FLV's own form and reads
  // back as track 0.
  CRtmpVideoTrackPacker hevc(&hevcInner, 1);
  CRtmpVideoTrackPacker av1(&av1Inner, 2);
  CRtmpAacPacker aac;
  CRtmpAudioTrackPacker opus(1);
  ASSERT_TRUE(aac.SetFormat(0, 48000, 2, nullptr, 0));  // as the ADTS headers say
  const ByteVec head = OpusHead(2, 0);
  ASSERT_TRUE(opus.SetOpusHead(head.data(), head.size()));

  const ByteVec avcFrames[] = {tvktest::SyntheticKeyFrame(1), tvktest::SyntheticDeltaFrame(2),
                               tvktest::SyntheticDeltaFrame(3)};
  const ByteVec hevcFrames[] = {s::AnnexB({s::HevcVps(), s::HevcSps(), s::HevcPps(), s::HevcIdrSlice()}),
                                s::AnnexB({s::HevcTrailSlice()}), s::AnnexB({s::HevcCraSlice()})};
  const ByteVec av1Frames[] = {s::Cat({s::Av1SequenceHeader(), s::Av1KeyFrame()}), s::Av1InterFrame(),
                               s::Av1InterFrame()};
  // Composition times for the three frames; AV1 is packed with 0 throughout because it carries
  // none.
  const int32_t cts[] = {0, 80, -40};
  ASSERT_TRUE(avc.TakeConfiguration(avcFrames[0].data(), avcFrames[0].size()));
  ASSERT_TRUE(hevcInner.TakeConfiguration(hevcFrames[0].data(), hevcFrames[0].size()));
  ASSERT_TRUE(av1Inner.TakeConfiguration(av1Frames[0].data(), av1Frames[0].size()));
  char out[kRtmpVideoSequenceHeaderMaxSize];
  // The sequence headers come first, all at time 0, so every track is configured before its frames
  // arrive.
  tag(9, 0, std::string(out, avc.BuildSequenceHeader(out, sizeof out)));
  tag(9, 0, std::string(out, hevc.BuildSequenceStart(out, sizeof out)));
  tag(9, 0, std::string(out, av1.BuildSequenceStart(out, sizeof out)));
  // 0xAF is FLV's own audio header byte for AAC, so this track needs no multitrack prefix.
  tag(8, 0, std::string(out, aac.BuildSequenceHeader(0xAF, out, sizeof out)));
  tag(8, 0, std::string(out, opus.BuildSequenceStart(out, sizeof out)));
  std::vector<ByteVec> adts;
  for (int i = 0; i < 3; ++i) {
    // The frames are 40 ms apart, at times 0, 40 and 80.
    const uint32_t t = 40 * static_cast<uint32_t>(i);
    RtmpBodyParts parts;
    ASSERT_TRUE(avc.PackFrame(avcFrames[i].data(), avcFrames[i].size(), i == 0, cts[i], &parts));
    tag(9, t, Join(parts));
    // HEVC gets hostKey false even for the IDR frame. The expected key flags show that the packer
    // takes keys from the slices and marks both the IDR frame and the CRA frame.
    ASSERT_TRUE(hevc.PackFrame(hevcFrames[i].data(), hevcFrames[i].size(), false, cts[i], &parts));
    tag(9, t, Join(parts));
    ASSERT_TRUE(av1.PackFrame(av1Frames[i].data(), av1Frames[i].size(), false, 0, &parts));
    tag(9, t, Join(parts));
    adts.push_back(tvktest::SyntheticAdtsFrame(i, 30));
    bool newConfig;
    ASSERT_EQ(aac.PackFrame(adts.back().data(), adts.back().size(), 0xAF, &parts, &newConfig),
              CRtmpAacPacker::PACK_OK);
    tag(8, t, Join(parts));
    // Each Opus packet has a different first byte, so the third one can be recognised after
    // reading.
    const ByteVec packet = {static_cast<uint8_t>(0xF0 + i), 0x01};
    ASSERT_EQ(opus.PackFrame(packet.data(), packet.size(), &parts, &newConfig), CRtmpAacPacker::PACK_OK);
    tag(8, t, Join(parts));
  }
  // Only HEVC and Opus send a sequence end, at time 120, and only those two tracks are checked for
  // one.
  tag(9, 120, std::string(out, hevc.BuildSequenceEnd(out, sizeof out)));
  tag(8, 120, std::string(out, opus.BuildSequenceEnd(out, sizeof out)));

  // The reader splits the tags by kind and track id; error stays empty when every tag parses.
  const tvktest::ExTracks tracks = tvktest::ReadEnhancedFlvTracks(tags);
  ASSERT_EQ(tracks.error, "");
  // Video tracks 0, 1 and 2; audio track 0 (AAC) and track 1 (Opus).
  ASSERT_EQ(tracks.video.size(), 3u);
  ASSERT_EQ(tracks.audio.size(), 2u);

  struct Expected {
    int id;
    const char* fourCc;
    ByteVec stream;
    std::vector<bool> keys;
    std::vector<int32_t> cts;
  };
  // Each expected stream is the record's parameter sets in Annex B, followed by the frames as they
  // were given.
  const Expected expected[] = {
      {0, "avc1",
       s::Cat({s::AnnexB({tvktest::SyntheticSps(), tvktest::SyntheticPps()}), avcFrames[0],
               avcFrames[1], avcFrames[2]}),
       {true, false, false}, {0, 80, -40}},
      {1, "hvc1", s::Cat({s::AnnexB({s::HevcVps(), s::HevcSps(), s::HevcPps()}), hevcFrames[0],
                          hevcFrames[1], hevcFrames[2]}),
       {true, false, true}, {0, 80, -40}},
      // The reader puts a temporal delimiter in front of each unit and the
      // record's sequence header in front of the first.
      {2, "av01", s::Cat({s::Av1TemporalDelimiter(), s::Av1SequenceHeader(), s::Av1SequenceHeader(),
                          s::Av1KeyFrame(), s::Av1TemporalDelimiter(), s::Av1InterFrame(),
                          s::Av1TemporalDelimiter(), s::Av1InterFrame()}),
       {true, false, false}, {0, 0, 0}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.fourCc);
    // at() throws if the reader produced no track with this id.
    const tvktest::ExVideoTrack& t = tracks.video.at(e.id);
    EXPECT_EQ(FourCcText(t.fourCc), e.fourCc);
    EXPECT_EQ(t.sequenceStarts, 1);
    ASSERT_EQ(t.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(t.frames[i].key, e.keys[i]) << i;
      EXPECT_EQ(t.frames[i].cto, e.cts[i]) << i;
      // The dts comes from the tag time, so frame i sits at 40 * i.
      EXPECT_EQ(t.frames[i].dts, 40 * i) << i;
    }
    EXPECT_EQ(Hex(Str(tvktest::ElementaryStream(t))), Hex(Str(e.stream)));
  }
  EXPECT_EQ(tracks.video.at(1).sequenceEnds, 1);

  const tvktest::ExAudioTrack& aacTrack = tracks.audio.at(0);
  EXPECT_EQ(FourCcText(aacTrack.fourCc), "mp4a");
  // The AAC frames must read back as the same ADTS bytes that went in.
  EXPECT_EQ(Hex(Str(tvktest::AdtsStream(aacTrack))), Hex(Str(s::Cat({adts[0], adts[1], adts[2]}))));
  const tvktest::ExAudioTrack& opusTrack = tracks.audio.at(1);
  EXPECT_EQ(FourCcText(opusTrack.fourCc), "Opus");
  // The Opus config is the OpusHead exactly as it was given to SetOpusHead.
  EXPECT_EQ(Str(opusTrack.config), Str(head));
  ASSERT_EQ(opusTrack.frames.size(), 3u);
  EXPECT_EQ(opusTrack.frames[2].data, (tvktest::Bytes{0xF2, 0x01}));
  EXPECT_EQ(opusTrack.frames[2].dts, 80u);
  EXPECT_EQ(opusTrack.sequenceEnds, 1);
}

// Messages with several tracks, as other senders write them, split into the
// same tracks: ManyTracks (one FourCC, sizes) and ManyTracksManyCodecs.
TEST(RtmpMultitrack, RecordingReaderSplitsManyTrackMessages) {
  // Payloads of three and two bytes that differ, so each track's frame can be told apart.
  const std::string a = "\x01\x02\x03", b = "\x04\x05";
  // A 24-bit big-endian size with only the low byte set, which is enough for sizes under 256.
  auto size24 = [](size_t n) { return Bytes({0, 0, static_cast<int>(n)}); };
  struct Case {
    const char* what;
    std::string body;
    const char* fourCc0;
    const char* fourCc1;
    std::string error;
  };
  // The type byte's high nibble picks the form: 1 is ManyTracks with one shared FourCC, 2 is
  // ManyTracksManyCodecs with a FourCC before each track, and 3 is unknown. The low nibble 3 is
  // the packet type, and each track entry is an id, a 24-bit size and the data.
  const Case cases[] = {
      {"ManyTracks", Bytes({0x96, 0x13}) + "av01" + Bytes({0}) + size24(3) + a + Bytes({1}) + size24(2) + b,
       "av01", "av01", ""},
      {"ManyTracksManyCodecs",
       Bytes({0x96, 0x23}) + "hvc1" + Bytes({0}) + size24(3) + a + "av01" + Bytes({1}) + size24(2) + b,
       "hvc1", "av01", ""},
      {"a size past the end", Bytes({0x96, 0x13}) + "av01" + Bytes({0}) + size24(9) + a, nullptr, nullptr,
       "multitrack tag cut short"},
      {"multitrack type 3", Bytes({0x96, 0x33}) + "av01" + Bytes({0}) + a, nullptr, nullptr,
       "unknown multitrack type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tvktest::ExTracks t = tvktest::ReadEnhancedFlvTracks(
        {tvktest::FlvTag{9, 40, tvktest::Bytes(c.body.begin(), c.body.end())}});
    EXPECT_EQ(t.error, c.error);
    // After a parse error no tracks are checked.
    if (!c.error.empty()) continue;
    ASSERT_EQ(t.video.size(), 2u);
    EXPECT_EQ(FourCcText(t.video.at(0).fourCc), c.fourCc0);
    EXPECT_EQ(FourCcText(t.video.at(1).fourCc), c.fourCc1);
    EXPECT_EQ(Str(t.video.at(0).frames.at(0).data), a);
    EXPECT_EQ(Str(t.video.at(1).frames.at(0).data), b);
    // The single 0x96 header byte marks the frame as key for every track it carries, the second
    // one included.
    EXPECT_TRUE(t.video.at(1).frames.at(0).key);
  }
}

}  // namespace
