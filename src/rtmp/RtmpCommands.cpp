#include "rtmp/RtmpCommands.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/Platform.h"
#include "rtmp/Amf0.h"

namespace {

const char kFlashVer[] =
    "FMLE/3.0 (compatiuble; FMSc/1.0";  // spelled so on purpose: servers know it
const char kStreamType[] = "nonprivate";
// A live stream: "record" or "append" would ask the server to store it.
const char kPublishType[] = "live";
// Enhanced RTMP's capsEx flags: the client follows a server's reconnect
// request; it sends tracks with ids.
constexpr int kCapsExReconnect = 1;
constexpr int kCapsExMultitrack = 2;
// FourCcInfoMap's flag for a codec the client produces.
constexpr double kFourCcCanEncode = 2;
constexpr uint32_t kFourCcAvc = 0x61766331;   // 'avc1'
constexpr uint32_t kFourCcHevc = 0x68766331;  // 'hvc1'
constexpr uint32_t kFourCcAv1 = 0x61763031;   // 'av01'
constexpr uint32_t kFourCcAac = 0x6D703461;   // 'mp4a'

int Finish(const char* pos, const char* start) {
  return pos == nullptr ? -1 : static_cast<int>(pos - start);
}

char* PutMarker(char* pos, const char* end, AmfMarker marker) {
  if (pos == nullptr || end - pos < 1) return nullptr;
  *pos = static_cast<char>(marker);
  return pos + 1;
}

// Name and transaction number: the opening of every command.
char* PutCommandHead(char* pos, const char* end, const AmfText& name, int transaction) {
  pos = PutAmfString(pos, end, name);
  return PutAmfNumber(pos, end, transaction);
}

// a followed by b, cut to fit size bytes with the terminating NUL.
void JoinText(char* out, size_t size, const char* a, const char* b) {
  size_t n = 0;
  for (const char* s : {a, b}) {
    for (; *s != '\0' && n + 1 < size; ++s) out[n++] = *s;
  }
  out[n] = '\0';
}

// A FourCC as its four characters.
AmfText FourCcText(uint32_t fourCc, char* text /* 4 */) {
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(fourCc >> (24 - 8 * i));
  return AmfText{text, 4};
}

// connect's name, transaction and command object up to tcUrl; the caller
// adds its properties and the end marker.
char* PutConnectHead(char* out, const char* end, int transaction, const RtmpConnectParams& params) {
  char query[kRtmpQuerySize];
  BuildRtmpAuthQuery(params, query);
  char app[kRtmpQuerySize];
  char url[kRtmpQuerySize];
  JoinText(app, sizeof app, params.app, query);
  // The connection's address only: the stream name and its query (often the
  // key) go in the stream commands, never in what servers log as the tcUrl.
  JoinText(url, sizeof url, params.tcUrl, query);

  char* p = PutCommandHead(out, end, kAmfConnect, transaction);
  p = PutMarker(p, end, AMF_OBJECT);
  p = PutAmfNamedString(p, end, kAmfApp, AmfTextOf(app));
  p = PutAmfNamedString(p, end, kAmfType, AmfTextOf(kStreamType));
  p = PutAmfNamedString(p, end, kAmfFlashVer, AmfTextOf(kFlashVer));
  p = PutAmfNamedString(p, end, kAmfSwfUrl, AmfTextOf(url));
  return PutAmfNamedString(p, end, kAmfTcUrl, AmfTextOf(url));
}

// The sets BuildConnectBody already describes: one video track 0 of the
// codecs it knows, at most one AAC track 0.
bool IsClassicTrackSet(const RtmpTrackCodec* tracks, int count) {
  int video = 0;
  int audio = 0;
  for (int i = 0; i < count; ++i) {
    const RtmpTrackCodec& t = tracks[i];
    if (t.trackId != 0) return false;
    if (t.kind == RTMP_TRACK_VIDEO) {
      if (++video > 1 || (t.fourCc != kFourCcAvc && t.fourCc != kFourCcHevc && t.fourCc != kFourCcAv1)) {
        return false;
      }
    } else if (++audio > 1 || t.fourCc != kFourCcAac) {
      return false;
    }
  }
  return true;
}

bool Listed(const RtmpTrackCodec* tracks, int before, uint32_t fourCc) {
  for (int i = 0; i < before; ++i) {
    if (tracks[i].fourCc == fourCc) return true;
  }
  return false;
}

// An object of the kind's distinct FourCCs, each with the encode flag.
char* PutInfoMap(char* p, const char* end, const char* name, RtmpTrackKind kind,
                 const RtmpTrackCodec* tracks, int count) {
  p = PutAmfName(p, end, AmfTextOf(name));
  p = PutMarker(p, end, AMF_OBJECT);
  for (int i = 0; i < count; ++i) {
    if (tracks[i].kind != kind || Listed(tracks, i, tracks[i].fourCc)) continue;
    char text[4];
    p = PutAmfName(p, end, FourCcText(tracks[i].fourCc, text));
    p = PutAmfNumber(p, end, kFourCcCanEncode);
  }
  return PutInt24BE(p, end, AMF_OBJECT_END);
}

}  // namespace

void BuildHandshakeC0C1(char* out) {
  out[0] = static_cast<char>(kRtmpVersion);
  std::memset(out + 1, 0, 8);
  for (int i = 9; i < kRtmpC0C1Size; ++i) out[i] = static_cast<char>(TvkRand() & 0xFF);
}

void BuildRtmpAuthQuery(const RtmpConnectParams& params, char* out) {
  out[0] = '\0';
  if (params.authMod[0] == '\0' || params.user[0] == '\0') return;
  // Each item is added only behind the previous one; a query that would not
  // fit is cut at the buffer's end rather than overrun it.
  int n = snprintf(out, kRtmpQuerySize, "?authmod=%s&user=%s", params.authMod, params.user);
  if (n >= kRtmpQuerySize || params.response[0] == '\0') return;
  n += snprintf(out + n, static_cast<size_t>(kRtmpQuerySize - n), "&challenge=%s&response=%s",
                params.clientChallenge, params.response);
  if (n >= kRtmpQuerySize || params.opaque[0] == '\0') return;
  snprintf(out + n, static_cast<size_t>(kRtmpQuerySize - n), "&opaque=%s", params.opaque);
}

int BuildConnectBody(char* out, int size, int transaction, const RtmpConnectParams& params,
                     uint32_t enhancedVideoFourCc) {
  const char* end = out + size;
  char* p = PutConnectHead(out, end, transaction, params);
  if (enhancedVideoFourCc != 0) {
    char fourCc[4];
    p = PutAmfName(p, end, AmfTextOf("fourCcList"));
    p = PutMarker(p, end, AMF_STRICT_ARRAY);
    p = PutInt32BE(p, end, 1);  // one entry
    p = PutAmfString(p, end, FourCcText(enhancedVideoFourCc, fourCc));
    p = PutAmfName(p, end, AmfTextOf("capsEx"));
    p = PutAmfNumber(p, end, kCapsExReconnect);
  }
  p = PutInt24BE(p, end, AMF_OBJECT_END);  // empty name, then the end marker
  return Finish(p, out);
}

int BuildConnectBodyForTracks(char* out, int size, int transaction,
                              const RtmpConnectParams& params, const RtmpTrackCodec* tracks,
                              int count) {
  if (count < 0 || (count > 0 && tracks == nullptr)) return -1;
  if (IsClassicTrackSet(tracks, count)) {
    uint32_t video = 0;
    for (int i = 0; i < count; ++i) {
      if (tracks[i].kind == RTMP_TRACK_VIDEO && tracks[i].fourCc != kFourCcAvc) video = tracks[i].fourCc;
    }
    return BuildConnectBody(out, size, transaction, params, video);
  }
  int distinct = 0;
  int perKind[2] = {0, 0};
  bool withIds = false;
  for (int i = 0; i < count; ++i) {
    distinct += Listed(tracks, i, tracks[i].fourCc) ? 0 : 1;
    ++perKind[tracks[i].kind == RTMP_TRACK_VIDEO ? 0 : 1];
    withIds = withIds || tracks[i].trackId != 0;
  }
  const bool multitrack = withIds || perKind[0] > 1 || perKind[1] > 1;
  const char* end = out + size;
  char* p = PutConnectHead(out, end, transaction, params);
  p = PutAmfName(p, end, AmfTextOf("fourCcList"));
  p = PutMarker(p, end, AMF_STRICT_ARRAY);
  p = PutInt32BE(p, end, distinct);
  for (int i = 0; i < count; ++i) {
    if (Listed(tracks, i, tracks[i].fourCc)) continue;
    char text[4];
    p = PutAmfString(p, end, FourCcText(tracks[i].fourCc, text));
  }
  if (perKind[0] > 0) p = PutInfoMap(p, end, "videoFourCcInfoMap", RTMP_TRACK_VIDEO, tracks, count);
  if (perKind[1] > 0) p = PutInfoMap(p, end, "audioFourCcInfoMap", RTMP_TRACK_AUDIO, tracks, count);
  p = PutAmfName(p, end, AmfTextOf("capsEx"));
  p = PutAmfNumber(p, end, kCapsExReconnect | (multitrack ? kCapsExMultitrack : 0));
  p = PutInt24BE(p, end, AMF_OBJECT_END);
  return Finish(p, out);
}

int BuildStreamNameCommandBody(char* out, int size, const char* name, int transaction,
                               const RtmpConnectParams& params) {
  const char* end = out + size;
  char* p = PutCommandHead(out, end, AmfTextOf(name), transaction);
  p = PutMarker(p, end, AMF_NULL);
  p = PutAmfString(p, end, AmfTextOf(params.streamName));
  return Finish(p, out);
}

int BuildCreateStreamBody(char* out, int size, int transaction) {
  const char* end = out + size;
  char* p = PutCommandHead(out, end, kAmfCreateStream, transaction);
  p = PutMarker(p, end, AMF_NULL);
  return Finish(p, out);
}

int BuildPublishBody(char* out, int size, int transaction, const RtmpConnectParams& params) {
  const char* end = out + size;
  char* p = PutCommandHead(out, end, AmfTextOf("publish"), transaction);
  p = PutMarker(p, end, AMF_NULL);
  p = PutAmfString(p, end, AmfTextOf(params.streamName));
  p = PutAmfString(p, end, AmfTextOf(kPublishType));
  return Finish(p, out);
}

int BuildDeleteStreamBody(char* out, int size, int transaction, const RtmpConnectParams& params) {
  const char* end = out + size;
  char* p = PutCommandHead(out, end, kAmfDeleteStream, transaction);
  p = PutMarker(p, end, AMF_NULL);
  p = PutAmfNumber(p, end, params.streamId);
  return Finish(p, out);
}
