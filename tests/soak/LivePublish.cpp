// A live publish at real-time pace, with reconnection on, to nginx-rtmp while
// the script kills and restarts nginx; afterwards every recording nginx made is
// read back and matched, frame by frame, against what the library accepted.
//
// Every video access unit carries its serial number in an SEI message (user
// data, unregistered), so each video tag of a recording names the write it came
// from; audio tags are matched by their bytes in write order between them.
// Accounting, for the writes TVK_WriteRTMPData accepted (returned 1):
//   recorded    the frame is in a recording, in order, with no gap around it;
//   held audio  audio accepted on a connection before its first video frame,
//               which the library drops by design (audio starts with video)
//               and counts as dropped;
//   head        accepted on a connection before the first video frame its
//               recording holds: video before the first SPS/PPS (the library
//               drops it, counted as dropped), non-key video at the start of a reconnected publish
//               (sent; nginx's recorder skips video until a key frame) and
//               audio before the recording's first frame;
//   in flight   accepted on a connection after the last frame its recording
//               holds: lost with the killed server (socket buffers, or written
//               after the kill and before the close was noticed), or on a
//               connection that was killed before nginx recorded anything.
// accepted = recorded + held audio + head + in flight, checked per frame. No
// key frame may be lost at a recording's start, and after the last restart
// nothing may be in flight: the run drains before it destroys.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "soak/Soak.h"
#include "support/RtmpTestMedia.h"
#include "support/posix/Ffprobe.h"
#include "support/posix/TempDir.h"
#include "support/posix/TestMediaFiles.h"
#include "tavik.h"

namespace tvksoak {
namespace {

using tvktest::Bytes;

const uint8_t kSerialUuid[16] = {'t', 'v', 'k', '-', 's', 'o', 'a', 'k',
                                 '-', 's', 'e', 'r', 'i', 'a', 'l', '!'};
const int kSerialDigits = 10;
const size_t kAdtsHeader = 7;

// SEI, user data unregistered: the uuid and the serial as decimal digits (no
// zero bytes, so no emulation prevention is needed).
Bytes SerialSei(uint32_t serial) {
  const uint8_t head[7] = {0, 0, 0, 1, 0x06, 0x05, static_cast<uint8_t>(16 + kSerialDigits)};
  char digits[kSerialDigits + 1];
  std::snprintf(digits, sizeof digits, "%010u", serial);
  Bytes out(sizeof head + 16 + kSerialDigits + 1);
  std::memcpy(out.data(), head, sizeof head);
  std::memcpy(out.data() + sizeof head, kSerialUuid, 16);
  std::memcpy(out.data() + sizeof head + 16, digits, kSerialDigits);
  out.back() = 0x80;
  return out;
}

bool FindSerial(const Bytes& data, uint32_t* serial) {
  auto it = std::search(data.begin(), data.end(), kSerialUuid, kSerialUuid + 16);
  if (data.end() - it < 16 + kSerialDigits) return false;
  uint32_t v = 0;
  for (int i = 0; i < kSerialDigits; ++i) {
    const uint8_t c = it[16 + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *serial = v;
  return true;
}

struct Clip {
  Bytes video, audio;
  std::vector<tvktest::MediaUnit> frames, samples;
};

bool LoadClip(Clip* clip, std::string* error) {
  tvktest::ClipFormat format;  // 640x360, 25 fps, 10 s, key frame every 50, 48 kHz stereo
  tvktest::ClipFiles files;
  if (!tvktest::EnsureTestClip(format, &files, error)) return false;
  std::string v, a;
  if (!tvktest::ReadWholeFile(files.h264, &v) || !tvktest::ReadWholeFile(files.aac, &a)) {
    *error = "cannot read the clip";
    return false;
  }
  clip->video.assign(v.begin(), v.end());
  clip->audio.assign(a.begin(), a.end());
  clip->frames = tvktest::SplitAnnexB(clip->video.data(), clip->video.size());
  clip->samples = tvktest::SplitAdts(clip->audio.data(), clip->audio.size());
  if (clip->frames.empty() || clip->samples.empty()) {
    *error = "the clip has no frames";
    return false;
  }
  return true;
}

struct Events {
  std::atomic<int> connected{0}, disconnected{0}, connectFailed{0}, discarded{0}, other{0};
};

void OnEvent(TVK_EVENT event, void* user) {
  Events* e = static_cast<Events*>(user);
  switch (event) {
    case TVK_EVENT_CONNECTED: ++e->connected; break;
    case TVK_EVENT_DISCONNECTED:
    case TVK_EVENT_DISCONNECTED_ERROR: ++e->disconnected; break;
    case TVK_EVENT_CONNECT_FAILED: ++e->connectFailed; break;
    case TVK_EVENT_SEND_DISCARDED: ++e->discarded; break;
    default: ++e->other; break;
  }
}

enum Fate { kUnmatched, kRecorded, kHeldAudio, kHead, kInFlight };

struct Write {
  bool video = false;
  bool key = false;
  uint32_t id = 0;      // video: serial; audio: index of the clip's sample
  int connection = -1;  // CONNECTED events before the write; -1 if one arrived during it
  Fate fate = kUnmatched;
};

struct RecordedFrame {
  bool video = false;
  bool key = false;
  uint32_t serial = 0;
  Bytes audio;  // raw AAC as recorded
};

struct Recording {
  std::string path;
  std::string decodePath;  // the file ffmpeg reads (cut to whole tags after a kill)
  std::vector<RecordedFrame> frames;
  bool cut = false;
  long first = -1, last = -1;  // indices into the accepted writes
  long anchor = -1;            // the write of its first video frame
  int connection = -1;
  int inFlight = 0;
  std::string problem;
};

// Reads the tags of an FLV file; a tag cut short by a killed server ends the
// list (recorded in `cut`, with a copy of the whole tags for the decoders).
void ReadRecording(Recording* r) {
  std::string file;
  if (!tvktest::ReadWholeFile(r->path, &file) || file.size() < 13 || file.compare(0, 3, "FLV") != 0) {
    r->problem = "not an FLV file";
    return;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data());
  size_t pos = 13, whole = 13;
  bool avcHeader = false, aacHeader = false, sawVideo = false;
  while (pos < file.size()) {
    if (file.size() - pos < 11) break;
    const uint8_t type = p[pos];
    const size_t size = (size_t(p[pos + 1]) << 16) | (size_t(p[pos + 2]) << 8) | p[pos + 3];
    if (file.size() - pos < 11 + size + 4) break;
    Bytes data(p + pos + 11, p + pos + 11 + size);
    pos += 11 + size + 4;
    whole = pos;
    if (type == 9 && data.size() >= 2) {
      if (data[1] == 0) {
        avcHeader = true;
        continue;
      }
      RecordedFrame f;
      f.video = true;
      f.key = (data[0] >> 4) == 1;
      if (!avcHeader || !aacHeader) r->problem = "a video frame before the sequence headers";
      if (!sawVideo && !f.key) r->problem = "the first video frame is not a key frame";
      sawVideo = true;
      if (!FindSerial(data, &f.serial)) r->problem = "a video frame without a serial";
      r->frames.push_back(std::move(f));
    } else if (type == 8 && data.size() >= 2) {
      if (data[1] == 0) {
        aacHeader = true;
        continue;
      }
      RecordedFrame f;
      if (!avcHeader || !aacHeader) r->problem = "an audio frame before the sequence headers";
      f.audio.assign(data.begin() + 2, data.end());
      r->frames.push_back(std::move(f));
    }
  }
  r->decodePath = r->path;
  if (whole < file.size()) {
    r->cut = true;
    r->decodePath = r->path + ".whole-tags.flv";
    tvktest::WriteTextFile(r->decodePath, file.substr(0, whole));
  }
}

std::vector<std::string> RecordingsIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".flv") == 0 &&
          name.find(".whole-tags") == std::string::npos)
        names.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  // record_unique names them by the publish time; equal length, so text order is time order.
  std::sort(names.begin(), names.end());
  return names;
}

class Matcher {
 public:
  Matcher(std::vector<Write>& writes, const Clip& clip) : writes_(writes), clip_(clip) {
    for (size_t i = 0; i < writes_.size(); ++i)
      if (writes_[i].video) bySerial_[writes_[i].id] = static_cast<long>(i);
  }

  bool SameAudio(const Write& w, const RecordedFrame& f) const {
    const tvktest::MediaUnit& u = clip_.samples[w.id];
    if (u.length < kAdtsHeader || f.audio.size() != u.length - kAdtsHeader) return false;
    return std::equal(f.audio.begin(), f.audio.end(), clip_.audio.begin() + u.offset + kAdtsHeader);
  }

  // Places the recording's frames on the accepted writes.
  void Match(Recording* r, long previousLast) {
    size_t anchor = 0;
    while (anchor < r->frames.size() && !r->frames[anchor].video) ++anchor;
    if (anchor == r->frames.size()) {
      if (!r->frames.empty() && r->problem.empty()) r->problem = "audio only";
      return;
    }
    auto it = bySerial_.find(r->frames[anchor].serial);
    if (it == bySerial_.end()) {
      r->problem = "a video frame that was never accepted";
      return;
    }
    // Audio recorded in front of the first video frame sits before it in write order.
    long q = it->second - 1;
    long first = it->second;
    for (size_t j = anchor; j-- > 0;) {
      while (q > previousLast && (writes_[q].video || writes_[q].fate == kHeldAudio)) --q;
      if (q <= previousLast || !SameAudio(writes_[q], r->frames[j])) {
        r->problem = "audio in front of the first video frame does not match";
        return;
      }
      writes_[q].fate = kRecorded;
      first = q--;
    }
    long i = it->second;
    for (size_t j = anchor; j < r->frames.size(); ++j, ++i) {
      while (i < static_cast<long>(writes_.size()) && writes_[i].fate == kHeldAudio) ++i;
      const RecordedFrame& f = r->frames[j];
      const bool same = i < static_cast<long>(writes_.size()) && writes_[i].video == f.video &&
                        (f.video ? writes_[i].id == f.serial : SameAudio(writes_[i], f));
      if (!same) {
        char text[160];
        std::snprintf(text, sizeof text, "frame %zu of the recording is not the next accepted one "
                      "(gap, reordering or duplicate near write %ld)", j, i);
        r->problem = text;
        return;
      }
      writes_[i].fate = kRecorded;
    }
    r->first = first;
    r->anchor = it->second;
    r->last = i - 1;
    r->connection = writes_[it->second].connection;
    if (r->first <= previousLast) r->problem = "overlaps the previous recording";
  }

 private:
  std::vector<Write>& writes_;
  const Clip& clip_;
  std::map<uint32_t, long> bySerial_;
};

}  // namespace

int RunLivePublish(const LiveOptions& options) {
  Clip clip;
  std::string error;
  if (!LoadClip(&clip, &error)) return Report("live publish", 0, false, error);
  TVK_Initialize();
  Events events;
  void* h = TVK_CreateRTMPClient(options.url.c_str(), nullptr, nullptr, 0, OnEvent, &events);
  if (h == nullptr) return Report("live publish", 0, false, "create failed");
  TVK_SetRTMPVideoFormat(h, 640, 360, 400000, 50);
  TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
  TVK_SetRTMPAutoReconnect(h, 300);

  // Video frame n is due at n * 40 ms, audio frame m at m * 1024 / 48 ms; the
  // clip repeats (a key frame every 2 s, also across the loop).
  std::vector<Write> writes;
  long refused = 0;
  const uint64_t start = NowMs();
  const uint64_t videoFrames = static_cast<uint64_t>(options.seconds) * 25;
  uint64_t v = 0, a = 0;
  Bytes frame;
  while (v < videoFrames) {
    const uint64_t videoDue = v * 40, audioDue = a * 1024 * 1000 / 48000;
    const bool video = videoDue <= audioDue;
    const uint64_t due = start + (video ? videoDue : audioDue);
    const uint64_t now = NowMs();
    if (due > now) std::this_thread::sleep_for(std::chrono::milliseconds(due - now));
    Write w;
    w.video = video;
    const int before = events.connected.load();
    int result;
    if (video) {
      const tvktest::MediaUnit& u = clip.frames[v % clip.frames.size()];
      w.key = u.key;
      w.id = static_cast<uint32_t>(v);
      frame = SerialSei(w.id);
      frame.insert(frame.end(), clip.video.begin() + u.offset, clip.video.begin() + u.offset + u.length);
      TVK_FRAME_INFO info = {u.key ? 1 : 0, 0, static_cast<long long>(v) * 3600,
                             static_cast<long long>(v) * 3600};
      result = TVK_WriteRTMPData(h, 1, frame.data(), static_cast<int>(frame.size()),
                                 reinterpret_cast<const unsigned char*>(&info), sizeof info);
      ++v;
    } else {
      w.id = static_cast<uint32_t>(a % clip.samples.size());
      const tvktest::MediaUnit& u = clip.samples[w.id];
      result = TVK_WriteRTMPData(h, 0, clip.audio.data() + u.offset, static_cast<int>(u.length),
                                 nullptr, 0);
      ++a;
    }
    w.connection = events.connected.load() == before ? before : -1;
    if (result == 1)
      writes.push_back(w);
    else
      ++refused;
  }
  // A destroy drops what is still queued: let the queue drain first.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  // The library's own count of the writes it took: every one is accepted
  // (the frames it leaves out before SPS/PPS or before a connection's first
  // video frame count as dropped), and none of this clip's is refused.
  TVK_RTMP_STATS stats;
  std::memset(&stats, 0, sizeof stats);
  stats.cbSize = sizeof stats;
  TVK_GetRTMPStats(h, &stats);
  const uint64_t destroyStart = NowMs();
  TVK_DestroyRTMPClient(h);
  const uint64_t destroyMs = NowMs() - destroyStart;
  TVK_Uninitialize();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // nginx closes the file

  // Video before the first key frame finds no SPS/PPS and is dropped; audio
  // before a connection's first video frame sent is held back by design.
  long firstKey = -1;
  for (size_t i = 0; i < writes.size() && firstKey < 0; ++i)
    if (writes[i].video && writes[i].key) firstKey = static_cast<long>(i);
  std::map<int, bool> videoSent;
  for (size_t i = 0; i < writes.size(); ++i) {
    Write& w = writes[i];
    if (w.connection < 0) continue;
    if (w.video && firstKey >= 0 && static_cast<long>(i) >= firstKey) videoSent[w.connection] = true;
    else if (!w.video && !videoSent[w.connection]) w.fate = kHeldAudio;
  }

  std::vector<Recording> recordings;
  for (const std::string& path : RecordingsIn(options.recordDir)) {
    Recording r;
    r.path = path;
    ReadRecording(&r);
    recordings.push_back(std::move(r));
  }
  Matcher matcher(writes, clip);
  long previousLast = -1;
  std::vector<std::string> problems;
  int cutTags = 0;
  for (Recording& r : recordings) {
    if (r.problem.empty()) matcher.Match(&r, previousLast);
    if (r.last >= 0) previousLast = r.last;
    cutTags += r.cut ? 1 : 0;
    if (r.problem.empty() && !r.frames.empty()) {
      const std::string decode = tvktest::DecodeErrors(r.decodePath, 300000);
      if (!decode.empty()) r.problem = "ffmpeg: " + decode.substr(0, 200);
    }
    if (r.problem.empty() && !r.frames.empty()) {
      const tvktest::ProbeResult probe = tvktest::ProbeStreams(r.decodePath, 300000);
      const tvktest::ProbedStream* s = probe.First("video");
      const long videoTags =
          std::count_if(r.frames.begin(), r.frames.end(), [](const RecordedFrame& f) { return f.video; });
      const long decoded = s && s->count("nb_read_frames") ? std::atol(s->at("nb_read_frames").c_str()) : -1;
      if (probe.exitCode != 0 || decoded != videoTags)
        r.problem = "ffprobe decoded " + std::to_string(decoded) + " of " +
                    std::to_string(videoTags) + " video frames";
    }
    if (!r.problem.empty()) {
      const size_t slash = r.path.rfind('/');
      problems.push_back(r.path.substr(slash + 1) + ": " + r.problem);
    }
  }

  // Frames accepted but not recorded, by where they fall on their connection.
  std::map<int, const Recording*> byConnection;
  for (const Recording& r : recordings)
    if (r.connection >= 0) byConnection[r.connection] = &r;
  const long lastRecorded = recordings.empty() ? -1 : recordings.back().last;
  long noParameterSets = 0, skippedByRecorder = 0, headAudio = 0, inFlight = 0, afterLast = 0;
  long lostKey = 0, held = 0;
  long recordedVideo = 0, recordedAudio = 0, acceptedVideo = 0, acceptedAudio = 0;
  std::map<int, int> inFlightPerConnection;
  for (size_t i = 0; i < writes.size(); ++i) {
    Write& w = writes[i];
    const long at = static_cast<long>(i);
    (w.video ? acceptedVideo : acceptedAudio)++;
    if (w.fate == kRecorded) {
      (w.video ? recordedVideo : recordedAudio)++;
      continue;
    }
    if (w.fate == kHeldAudio) {
      ++held;
      continue;
    }
    auto it = byConnection.find(w.connection);
    if (it != byConnection.end() && at < it->second->anchor) {
      w.fate = kHead;
      if (w.video && w.key) ++lostKey;
      if (!w.video) ++headAudio;
      else if (at < firstKey) ++noParameterSets;
      else ++skippedByRecorder;
    } else {
      w.fate = kInFlight;
      ++inFlight;
      ++inFlightPerConnection[w.connection];
      if (at > lastRecorded) ++afterLast;
    }
  }
  for (const Recording& r : recordings) {
    std::fprintf(stderr, "%s: %zu frames, writes %ld..%ld, connection %d%s%s%s\n", r.path.c_str(),
                 r.frames.size(), r.first, r.last, r.connection, r.cut ? ", cut by the kill" : "",
                 r.problem.empty() ? "" : ", ", r.problem.c_str());
  }
  int maxInFlight = 0;
  for (const auto& c : inFlightPerConnection) maxInFlight = std::max(maxInFlight, c.second);
  if (afterLast > 0)
    problems.push_back(std::to_string(afterLast) + " frames accepted after the last restart not recorded");
  if (lostKey > 0) problems.push_back(std::to_string(lostKey) + " key frames missing at recording starts");
  if (recordings.empty()) problems.push_back("no recording");
  const unsigned long long libraryVideo = stats.keyFramesAccepted + stats.videoFramesAccepted;
  if (libraryVideo != static_cast<unsigned long long>(acceptedVideo) ||
      stats.audioFramesAccepted != static_cast<unsigned long long>(acceptedAudio))
    problems.push_back("the library counts " + std::to_string(libraryVideo) + " video + " +
                       std::to_string(stats.audioFramesAccepted) + " audio accepted");
  if (stats.framesRefused != 0)
    problems.push_back(std::to_string(stats.framesRefused) + " frames refused for their content");
  int kills = 0;
  std::string killsText;
  if (!options.killsFile.empty() && tvktest::ReadWholeFile(options.killsFile, &killsText))
    kills = std::atoi(killsText.c_str());
  const int reconnects = std::max(0, events.connected.load() - 1);
  if (reconnects < kills) problems.push_back("fewer reconnects than restarts");

  char figures[900];
  std::snprintf(figures, sizeof figures,
                "restarts %d, reconnects %d, recordings %zu (%d cut mid-tag by the kill); accepted "
                "%ld video + %ld audio, recorded %ld + %ld; not recorded: %ld video before the "
                "first SPS/PPS (dropped by the library), %ld non-key video before the first key "
                "frame of a reconnected publish (dropped by the library until the key frame), %ld "
                "audio held until the connection's first video frame, %ld other audio before the "
                "recording's first frame, %ld in flight at kills (at most %d on one connection); the "
                "library's statistics: %llu + %llu accepted, %llu + %llu dropped; %ld writes "
                "refused while not publishing; destroy %llu ms",
                kills, reconnects, recordings.size(), cutTags, acceptedVideo, acceptedAudio,
                recordedVideo, recordedAudio, noParameterSets, skippedByRecorder, held, headAudio,
                inFlight, maxInFlight, stats.keyFramesAccepted + stats.videoFramesAccepted,
                stats.audioFramesAccepted, stats.keyFramesDropped + stats.videoFramesDropped,
                stats.audioFramesDropped, refused, static_cast<unsigned long long>(destroyMs));
  std::string text = figures;
  for (const std::string& p : problems) text += "; " + p;
  return Report("live publish, nginx killed and restarted", static_cast<long>(v + a), problems.empty(), text);
}

}  // namespace tvksoak
