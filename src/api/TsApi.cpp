// Transport stream sending: thin forwarders to CTSSender.
#include <cstring>

#include "api/ApiGuard.h"
#include "tavik.h"
#include "ts/TSSender.h"

namespace {

static_assert(CTSSender::kVideoH264 == TVK_VIDEO_CODEC_H264 &&
                  CTSSender::kVideoHevc == TVK_VIDEO_CODEC_HEVC,
              "video codecs");

// The options record as far as the host's cbSize covers it; fields beyond it
// keep their defaults. False for a record too short to hold its own size, or
// an interface that is not a dotted IPv4 address.
bool ReadTSOptions(const TVK_TS_OPTIONS* record, CTSSender::tagOPTIONS& options) {
  if (record == nullptr) {
    return true;
  }
  if (record->cbSize < sizeof(record->cbSize)) {
    return false;
  }
  TVK_TS_OPTIONS o;
  std::memset(&o, 0, sizeof(o));
  std::memcpy(&o, record, record->cbSize < sizeof(o) ? record->cbSize : sizeof(o));
  options.nTtl = o.ttl;
  options.nDscp = o.dscp;
  options.nPacketsPerDatagram = o.packetsPerDatagram == 0 ? 1 : o.packetsPerDatagram;
  options.bRtp = o.rtp != 0;
  options.bPacing = o.pacing != 0;
  options.nVideoCodec = o.videoCodec;  // checked with the other options
  if (o.multicastInterface != nullptr && o.multicastInterface[0] != '\0') {
    in_addr parsed;
    if (inet_pton(AF_INET, o.multicastInterface, &parsed) != 1) {
      return false;
    }
    options.bMulticastInterface = true;
    options.multicastInterface = CIpAddress(o.multicastInterface, 0);
  }
  return true;
}

void* CreateTSSender(const char* destinations, int hasAudio, const TVK_TS_OPTIONS* record) {
  return TvkCreateHandle<CTSSender>([&](CTSSender& sender) {
    CTSSender::tagOPTIONS options;
    return ReadTSOptions(record, options) && sender.Init(destinations, hasAudio, options) != 0;
  });
}

}  // namespace

void* TVK_CreateTSSender(const char* destinations, int hasAudio) {
  return CreateTSSender(destinations, hasAudio, nullptr);
}

void* TVK_CreateTSSenderEx(const char* destinations, int hasAudio, const TVK_TS_OPTIONS* options) {
  return CreateTSSender(destinations, hasAudio, options);
}

void TVK_DestroyTSSender(void* handle) {
  TvkDestroyHandle<CTSSender>(handle, [](CTSSender& sender) { sender.Uninit(); });
}

int TVK_WriteTSData(void* handle, int isVideo, const unsigned char* data, int length,
                    const unsigned char* frameInfo, int /*frameInfoLength*/) {
  return TvkWithHandle<CTSSender>(handle, 0, [&](CTSSender& sender) {
    return sender.WriteData(isVideo, data, length, frameInfo);
  });
}

int TVK_GetTSStats(void* handle, TVK_TS_STATS* stats) {
  if (stats == nullptr || stats->cbSize < sizeof(stats->cbSize)) {
    return 0;
  }
  return TvkWithHandle<CTSSender>(handle, 0, [&](CTSSender& sender) {
    TVK_TS_STATS full;
    std::memset(&full, 0, sizeof(full));
    full.cbSize = stats->cbSize;
    const CTSSender::tagSTATS counts = sender.Stats();
    full.framesWritten = counts.nFrames;
    full.packetsWritten = counts.nPackets;
    const auto& destinations = sender.Destinations();
    full.destinationCount = static_cast<unsigned int>(destinations.size());
    for (size_t i = 0; i < destinations.size() && i < TVK_TS_MAX_DESTINATION_STATS; ++i) {
      full.destinations[i].datagramsSent = destinations[i]->nSent.load();
      full.destinations[i].datagramsRefused = destinations[i]->nRefused.load();
    }
    // Only as much as the host's record holds.
    std::memcpy(stats, &full, stats->cbSize < sizeof(full) ? stats->cbSize : sizeof(full));
    return 1;
  });
}
