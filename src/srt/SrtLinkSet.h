// The srt:// destinations of one transport stream sender. The host's thread
// hands each frame's packets to every link (SendFrame, never blocking); one
// worker thread per set, started only when the set has links, connects,
// accepts, notices lost connections, reconnects callers with backoff, reads
// libsrt's statistics and raises the host's events. Built over libsrt
// (srt/libsrt) or, in a build without it, a stand-in that refuses every link
// (srt/none).
#ifndef TVK_SRT_SRTLINKSET_H
#define TVK_SRT_SRTLINKSET_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "srt/SrtLinkConfig.h"
#include "tavik.h"

// What TVK_SRT_STATS reports, kept apart from the public record.
struct SrtLinkStats {
  enum State { kConnecting = 0, kListening = 1, kConnected = 2, kWaiting = 3, kStopped = 4 };
  enum Error {
    kNone = 0,
    kResolve = 1,
    kTimeout = 2,
    kPassphrase = 3,
    kStreamId = 4,
    kRejected = 5,
    kPeerLost = 6,
    kSystem = 7,
  };
  int state = kConnecting;
  int lastError = kNone;
  int lastRejectReason = 0;
  char lastErrorText[128] = {};
  unsigned connections = 0;
  unsigned latencyMs = 0;
  unsigned rttUs = 0;
  unsigned sendBufferMs = 0;
  uint64_t sendBitsPerSecond = 0;
  uint64_t bandwidthBitsPerSecond = 0;
  uint64_t recommendedBitsPerSecond = 0;
  uint64_t packetsSent = 0;
  uint64_t packetsLost = 0;
  uint64_t packetsRetransmitted = 0;
  uint64_t packetsDropped = 0;
  uint64_t framesDropped = 0;
  uint64_t messagesSent = 0;     // messages libsrt took
  uint64_t messagesRefused = 0;  // messages of frames not sent (or refused by libsrt)
};

class CSrtLinkSet {
 public:
  typedef TVK_EVENT_CALLBACK EventCallback;

  CSrtLinkSet();
  ~CSrtLinkSet();
  CSrtLinkSet(const CSrtLinkSet&) = delete;
  CSrtLinkSet& operator=(const CSrtLinkSet&) = delete;

  // Whether this build can carry srt:// destinations at all.
  static bool IsAvailable();

  // Adds a link; a listener binds and listens here, so a taken port fails
  // now. False with a reason and the system's (or libsrt's) error code.
  bool Add(const SrtLinkConfig& config, std::string& why, int& systemError);
  // Starts the worker (when there are links). Events go to callback, which
  // may be null. False with a reason when no thread can be had.
  bool Start(EventCallback callback, void* user, std::string& why);
  // Stops the worker and closes every link; repeatable.
  void Stop();

  size_t Count() const;
  // One frame's 188-byte packets for link `index`, on the writer's thread
  // (serialised by the sender's lock): sent whole in messages of the link's
  // payload size, or dropped whole.
  void SendFrame(size_t index, const unsigned char* packets, size_t count, bool video,
                 bool keyFrame);
  // The link's figures at this moment, from any thread.
  bool GetStats(size_t index, SrtLinkStats& stats) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

#endif  // TVK_SRT_SRTLINKSET_H
