// What the publisher says on its own initiative: the handshake's C0+C1 and the
// bodies of the commands it sends. Pure builders over caller buffers.
#ifndef TVK_RTMP_RTMPCOMMANDS_H
#define TVK_RTMP_RTMPCOMMANDS_H

#include <cstdint>

#include "rtmp/RtmpConnectParams.h"
#include "rtmp/RtmpTrack.h"

constexpr int kRtmpHandshakeSize = 1536;               // C1, C2, S1, S2
constexpr int kRtmpC0C1Size = 1 + kRtmpHandshakeSize;  // version byte + C1
constexpr int kRtmpS0S1S2Size = 1 + 2 * kRtmpHandshakeSize;
constexpr unsigned char kRtmpVersion = 0x03;
constexpr int kRtmpQuerySize = 1040;
// Room for the largest command: the connect object with three 1,040-byte values.
constexpr int kRtmpCommandBufferSize = 8192;

// C0 (0x03) and C1 (time 0, 4 zero bytes, 1,528 random bytes) into out.
void BuildHandshakeC0C1(char* out);

// The authentication query of connect ("?authmod=…&user=…[&challenge=…&response=…[&opaque=…]]"),
// empty unless authMod and user are both set.
void BuildRtmpAuthQuery(const RtmpConnectParams& params, char* out /* kRtmpQuerySize */);

// Each returns the body length, or -1 when the buffer is too small.
// A video FourCC other than 0 makes connect an Enhanced RTMP one: its command
// object adds "fourCcList" with that codec and "capsEx" with the reconnect
// capability.
int BuildConnectBody(char* out, int size, int transaction, const RtmpConnectParams& params,
                     uint32_t enhancedVideoFourCc = 0);
// connect for the set of tracks that will be sent. One video track 0 of
// H.264, HEVC or AV1 and at most one AAC track 0 give BuildConnectBody's
// bytes (H.264 as plain FLV). Any other set announces every codec: in
// "fourCcList", and as able to encode in "videoFourCcInfoMap" and
// "audioFourCcInfoMap"; "capsEx" adds the multitrack bit when a track id
// other than 0 or two tracks of one kind are in the set.
int BuildConnectBodyForTracks(char* out, int size, int transaction,
                              const RtmpConnectParams& params, const RtmpTrackCodec* tracks,
                              int count);
// releaseStream, FCPublish and FCUnPublish: name, transaction, null, stream name.
int BuildStreamNameCommandBody(char* out, int size, const char* name, int transaction,
                               const RtmpConnectParams& params);
int BuildCreateStreamBody(char* out, int size, int transaction);
int BuildPublishBody(char* out, int size, int transaction, const RtmpConnectParams& params);
int BuildDeleteStreamBody(char* out, int size, int transaction, const RtmpConnectParams& params);

#endif  // TVK_RTMP_RTMPCOMMANDS_H
