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
// Enhanced RTMP's capsEx flag: the client follows a server's reconnect request.
constexpr double kCapsExReconnect = 1;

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
  char query[kRtmpQuerySize];
  BuildRtmpAuthQuery(params, query);
  char app[kRtmpQuerySize];
  char url[kRtmpQuerySize];
  JoinText(app, sizeof app, params.app, query);
  // The connection's address only: the stream name and its query (often the
  // key) go in the stream commands, never in what servers log as the tcUrl.
  JoinText(url, sizeof url, params.tcUrl, query);

  const char* end = out + size;
  char* p = PutCommandHead(out, end, kAmfConnect, transaction);
  if (p == nullptr || end - p < 1) return -1;
  *p++ = static_cast<char>(AMF_OBJECT);
  p = PutAmfNamedString(p, end, kAmfApp, AmfTextOf(app));
  p = PutAmfNamedString(p, end, kAmfType, AmfTextOf(kStreamType));
  p = PutAmfNamedString(p, end, kAmfFlashVer, AmfTextOf(kFlashVer));
  p = PutAmfNamedString(p, end, kAmfSwfUrl, AmfTextOf(url));
  p = PutAmfNamedString(p, end, kAmfTcUrl, AmfTextOf(url));
  if (enhancedVideoFourCc != 0) {
    const char fourCc[4] = {static_cast<char>(enhancedVideoFourCc >> 24),
                            static_cast<char>(enhancedVideoFourCc >> 16),
                            static_cast<char>(enhancedVideoFourCc >> 8),
                            static_cast<char>(enhancedVideoFourCc)};
    p = PutAmfName(p, end, AmfTextOf("fourCcList"));
    p = PutMarker(p, end, AMF_STRICT_ARRAY);
    p = PutInt32BE(p, end, 1);  // one entry
    p = PutAmfString(p, end, AmfText{fourCc, 4});
    p = PutAmfName(p, end, AmfTextOf("capsEx"));
    p = PutAmfNumber(p, end, kCapsExReconnect);
  }
  p = PutInt24BE(p, end, AMF_OBJECT_END);  // empty name, then the end marker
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
