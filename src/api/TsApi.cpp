// Transport stream sending: thin forwarders to CTSSender.
#include <cstdio>
#include <cstring>

#include "api/ApiGuard.h"
#include "common/FrameRecord.h"
#include "tavik.h"
#include "ts/AdtsFrames.h"
#include "ts/TSSender.h"

namespace {

// The sender's codec constants must equal the public ones, because the codec value from the host
// record is copied into the options unconverted.
static_assert(CTSSender::kVideoH264 == TVK_VIDEO_CODEC_H264 &&
                  CTSSender::kVideoHevc == TVK_VIDEO_CODEC_HEVC,
              "video codecs");

// Copies the part of a host's record that its cbSize covers over a zeroed
// one; fields beyond it keep 0, which means "default" everywhere.
template <class Record>
bool ReadRecord(const Record* host, Record& record) {
  // A null host record leaves every field 0 and counts as valid. A cbSize smaller than the size
  // field itself is refused.
  std::memset(&record, 0, sizeof(record));
  if (host == nullptr) {
    return true;
  }
  if (host->cbSize < sizeof(host->cbSize)) {
    return false;
  }
  // Example: cbSize 8 copies only the first 8 bytes and leaves the rest 0. A cbSize above
  // sizeof(record) is cut to it.
  std::memcpy(&record, host, host->cbSize < sizeof(record) ? host->cbSize : sizeof(record));
  return true;
}

// Writes `full` into the host's record, as far as its cbSize reaches (at
// least the size field, checked by the caller).
template <class Record>
void WriteRecord(Record* host, Record& full) {
  // Setting full's cbSize to the host's own value means the copy leaves the host's size field as
  // it was.
  full.cbSize = host->cbSize;
  std::memcpy(host, &full, host->cbSize < sizeof(full) ? host->cbSize : sizeof(full));
}

// The SRT defaults of a TVK_SRT_OPTIONS record; 0 fields keep the built-in ones.
const char* ReadSrtOptions(const TVK_SRT_OPTIONS* record, SrtLinkConfig& srt) {
  TVK_SRT_OPTIONS o;
  if (!ReadRecord(record, o)) {
    return "the srt options' cbSize is too small";
  }
  srt.mode = o.mode;
  // Zero latency, timeouts, payload size and waits, and null strings, keep the built-in SRT
  // values. Mode and keyLength are taken as given, zero included.
  if (o.latencyMs != 0) srt.latencyMs = o.latencyMs;
  if (o.passphrase != nullptr) srt.passphrase = o.passphrase;
  srt.keyLength = o.keyLength;
  if (o.streamId != nullptr) srt.streamId = o.streamId;
  if (o.connectTimeoutMs != 0) srt.connectTimeoutMs = o.connectTimeoutMs;
  if (o.payloadSize != 0) srt.payloadSize = o.payloadSize;
  if (o.reconnectWaitMs != 0) srt.reconnect.firstWaitMs = o.reconnectWaitMs;
  if (o.reconnectMaxWaitMs != 0) srt.reconnect.maxWaitMs = o.reconnectMaxWaitMs;
  // -1 turns reconnecting off, 0 leaves it on with maxAttempts 0, and a positive n sets n.
  // Anything below -1 is refused.
  if (o.reconnectMaxAttempts < -1) return "srt reconnectMaxAttempts must be -1 or more";
  srt.bReconnect = o.reconnectMaxAttempts != -1;
  srt.reconnect.maxAttempts =
      o.reconnectMaxAttempts > 0 ? static_cast<unsigned>(o.reconnectMaxAttempts) : 0;
  // srt.Check has the last word: null when the combined values are acceptable, otherwise its
  // reason.
  return srt.Check();
}

// The options record as far as the host's cbSize covers it; fields beyond it
// keep their defaults. Null and a reason when a value is refused.
const char* ReadTSOptions(const TVK_TS_OPTIONS* record, CTSSender::tagOPTIONS& options) {
  TVK_TS_OPTIONS o;
  if (!ReadRecord(record, o)) {
    return "the options' cbSize is too small";
  }
  options.nTtl = o.ttl;
  options.nDscp = o.dscp;
  // Zero packets per datagram becomes 1.
  options.nPacketsPerDatagram = o.packetsPerDatagram == 0 ? 1 : o.packetsPerDatagram;
  options.bRtp = o.rtp != 0;
  options.bPacing = o.pacing != 0;
  options.nVideoCodec = o.videoCodec;  // checked with the other options
  // A null or empty interface string selects no interface. Anything else must parse as a dotted
  // IPv4 address before it is stored with port 0.
  if (o.multicastInterface != nullptr && o.multicastInterface[0] != '\0') {
    in_addr parsed;
    if (inet_pton(AF_INET, o.multicastInterface, &parsed) != 1) {
      return "multicastInterface is not a dotted IPv4 address";
    }
    options.bMulticastInterface = true;
    options.multicastInterface = CIpAddress(o.multicastInterface, 0);
  }
  options.pEvents = o.callback;
  options.pEventUser = o.userData;
  // The nested SRT record is read only when its pointer is given, and its refusal text becomes
  // this function's result.
  return o.srt != nullptr ? ReadSrtOptions(o.srt, options.srtDefaults) : nullptr;
}

// The host's error record, as far as its cbSize covers it.
void WriteCreateError(TVK_TS_CREATE_ERROR* record, const CTSSender::tagINIT_ERROR& error) {
  // Nothing is written for a null record or for one too small to hold its own size field.
  if (record == nullptr || record->cbSize < sizeof(record->cbSize)) {
    return;
  }
  TVK_TS_CREATE_ERROR full;
  std::memset(&full, 0, sizeof(full));
  full.code = error.code;
  full.entry = error.entry;
  full.systemError = error.systemError;
  // snprintf cuts the text to the array size and always terminates it.
  std::snprintf(full.text, sizeof(full.text), "%s", error.text.c_str());
  WriteRecord(record, full);
}

}  // namespace

void* TVK_CreateTSSender(const char* destinations, int hasAudio) {
  return TvkCreateHandle<CTSSender>([&](CTSSender& sender) {
    // Uses default options, without bStrict, and no error record.
    return sender.Init(destinations, hasAudio, CTSSender::tagOPTIONS()) != 0;
  });
}

void* TVK_CreateTSSenderEx(const char* destinations, int hasAudio, const TVK_TS_OPTIONS* options) {
  TVK_TS_CREATE_ERROR* pRecord = nullptr;
  // The error pointer is used only when the host's cbSize covers the whole field, so a shorter
  // record is never read past its end.
  if (options != nullptr &&
      options->cbSize >= offsetof(TVK_TS_OPTIONS, error) + sizeof(options->error)) {
    pRecord = options->error;
  }
  CTSSender::tagINIT_ERROR error;
  void* handle = TvkCreateHandle<CTSSender>([&](CTSSender& sender) {
    CTSSender::tagOPTIONS tsOptions;
    // Options are read inside the start routine, so a refused option still leads to the allocated
    // sender being destroyed.
    tsOptions.bStrict = true;
    const char* invalid = ReadTSOptions(options, tsOptions);
    if (invalid != nullptr) {
      error.code = CTSSender::tagINIT_ERROR::kOption;
      error.text = invalid;
      return false;
    }
    return sender.Init(destinations, hasAudio, tsOptions, &error) != 0;
  });
  // A null handle with no code set means nothing recorded a reason, as when allocation failed
  // before the start routine ran. That case is reported as a system error.
  if (handle == nullptr && error.code == CTSSender::tagINIT_ERROR::kNone) {
    error.code = CTSSender::tagINIT_ERROR::kSystem;
    error.text = "out of memory";
  }
  // The record is also written on success, carrying whatever code error then holds.
  TvkGuardVoid([&] { WriteCreateError(pRecord, error); });
  return handle;
}

void TVK_DestroyTSSender(void* handle) {
  TvkDestroyHandle<CTSSender>(handle, [](CTSSender& sender) { sender.Uninit(); });
}

int TVK_WriteTSData(void* handle, int isVideo, const unsigned char* data, int length,
                    const unsigned char* frameInfo, int frameInfoLength) {
  // Video needs both timestamps, audio its PTS only.
  TVK_FRAME_INFO record;
  // The handle is checked first, so a null handle skips reading the frame record.
  if (handle == nullptr || !ReadFrameRecord(frameInfo, frameInfoLength,
                                            isVideo ? kFrameRecordDts : kFrameRecordPts, &record)) {
    return 0;
  }
  return TvkWithHandle<CTSSender>(handle, 0, [&](CTSSender& sender) {
    // Audio must be whole ADTS frames. Anything else, including null or empty data, goes to
    // RefuseAudio, whose result is returned.
    if (!isVideo && (data == nullptr || length < 1 ||
                     !IsWholeAdtsFrames(data, static_cast<size_t>(length)))) {
      return sender.RefuseAudio();
    }
    // The normalised record is passed on, not the host's bytes; with frameInfo null the sender
    // gets null.
    return sender.WriteData(
        isVideo, data, length,
        frameInfo != nullptr ? reinterpret_cast<const unsigned char*>(&record) : nullptr);
  });
}

int TVK_GetTSStats(void* handle, TVK_TS_STATS* stats) {
  // The stats record is checked before the handle, so either problem gives 0.
  if (stats == nullptr || stats->cbSize < sizeof(stats->cbSize)) {
    return 0;
  }
  return TvkWithHandle<CTSSender>(handle, 0, [&](CTSSender& sender) {
    TVK_TS_STATS full;
    std::memset(&full, 0, sizeof(full));
    const CTSSender::tagSTATS counts = sender.Stats();
    full.framesWritten = counts.nFrames;
    full.packetsWritten = counts.nPackets;
    full.framesRefused = counts.nRefused;
    // destinationCount is the full count, while the loop fills at most
    // TVK_TS_MAX_DESTINATION_STATS entries. A sender with more destinations than that reports all
    // of them in the count but only the first ones in the array.
    full.destinationCount = static_cast<unsigned int>(sender.DestinationCount());
    for (size_t i = 0; i < sender.DestinationCount() && i < TVK_TS_MAX_DESTINATION_STATS; ++i) {
      sender.DestinationCounters(i, full.destinations[i].datagramsSent,
                                 full.destinations[i].datagramsRefused);
    }
    WriteRecord(stats, full);
    return 1;
  });
}

int TVK_GetSRTStats(void* handle, unsigned int destination, TVK_SRT_STATS* stats) {
  if (stats == nullptr || stats->cbSize < sizeof(stats->cbSize)) {
    return 0;
  }
  return TvkWithHandle<CTSSender>(handle, 0, [&](CTSSender& sender) {
    SrtLinkStats link;
    // Gives 0 when the sender has no SRT statistics for that destination index.
    if (!sender.SrtStats(destination, link)) {
      return 0;
    }
    TVK_SRT_STATS full;
    std::memset(&full, 0, sizeof(full));
    full.state = link.state;
    full.lastError = link.lastError;
    full.lastRejectReason = link.lastRejectReason;
    // The whole text array is copied, then its last byte is forced to zero so the host always
    // receives a terminated string.
    std::memcpy(full.lastErrorText, link.lastErrorText, sizeof(full.lastErrorText));
    full.lastErrorText[sizeof(full.lastErrorText) - 1] = '\0';
    full.connections = link.connections;
    full.latencyMs = link.latencyMs;
    full.rttUs = link.rttUs;
    full.sendBufferMs = link.sendBufferMs;
    full.sendBitsPerSecond = link.sendBitsPerSecond;
    full.bandwidthBitsPerSecond = link.bandwidthBitsPerSecond;
    full.recommendedBitsPerSecond = link.recommendedBitsPerSecond;
    full.packetsSent = link.packetsSent;
    full.packetsLost = link.packetsLost;
    full.packetsRetransmitted = link.packetsRetransmitted;
    full.packetsDropped = link.packetsDropped;
    full.framesDropped = link.framesDropped;
    WriteRecord(stats, full);
    return 1;
  });
}
