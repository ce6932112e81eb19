// The sender thread of a paced transport stream sender: each frame's
// datagrams are spread evenly over the frame's duration instead of leaving as
// one burst that overflows receivers at high rates.
//
// Schedule: datagram k of a frame of n datagrams that arrived at time a with
// duration w is due at a + k*w/n. The thread sends, in arrival order, as many
// datagrams as are due over all queued frames, then sleeps until the next one
// is due; what is due at one wake-up goes out as one batch. Frames overlap
// freely (audio between video frames, or a host writing faster than real
// time), so the sending rate follows the writing rate and a frame is out at
// most about one frame duration after it was written.
//
// The queue is bounded (kMaxFrames frames, kMaxBytes bytes): a frame that does
// not fit is refused whole, and the caller counts it as refused datagrams.
#ifndef TVK_TS_TSPACER_H
#define TVK_TS_TSPACER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Platform.h"

class CTSPacer {
 public:
  // Receives the datagrams when they are due, on the pacer thread.
  class ISink {
   public:
    virtual void SendDue(unsigned char* datagrams, int size, int count) = 0;

   protected:
    ~ISink() = default;
  };

  static constexpr int kMaxFrames = 256;
  static constexpr size_t kMaxBytes = 32u << 20;

  CTSPacer();
  ~CTSPacer();  // stops the thread
  CTSPacer(const CTSPacer&) = delete;
  CTSPacer& operator=(const CTSPacer&) = delete;

  // Starts the thread. False when it cannot be started.
  bool Start(ISink* sink);
  // Takes a copy of `count` datagrams of `size` bytes, to be spread over
  // windowUs from now. False, with nothing taken, when the queue is full or
  // the pacer is not running. Calls must not overlap (one writer).
  bool Enqueue(const unsigned char* datagrams, int size, int count, uint64_t windowUs);
  // Stops the thread promptly; datagrams not yet due are discarded.
  void Stop();
  // True when every queued datagram has been handed to the sink.
  bool IsIdle();

  // How many of a frame's `count` datagrams are due at `now` (all times in
  // microseconds); a window of 0 makes them all due at arrival.
  static int DueCount(int count, uint64_t arrival, uint64_t window, uint64_t now);
  // When the next datagram after the first `due` ones becomes due.
  static uint64_t NextDueTime(int count, uint64_t arrival, uint64_t window, int due);

 private:
  struct Slot {
    std::vector<unsigned char> data;  // reused, so a steady stream allocates nothing
    int size = 0;
    int count = 0;
    int sent = 0;  // touched by the pacer thread only
    uint64_t arrival = 0;
    uint64_t window = 0;
  };

  static DWORD WINAPI ThreadMain(LPVOID self);
  void Run();
  // Sends what is due; returns the time of the next due datagram, or 0 when
  // the queue is empty.
  uint64_t SendDueDatagrams();

  ISink* m_pSink = nullptr;
  HANDLE m_hThread = nullptr;
  HANDLE m_hWake = nullptr;  // auto-reset: a frame was queued, or stop
  // Guards m_nHead, m_nTail, m_nQueuedBytes and m_bStop. Slots in [head,
  // tail) belong to the thread, the slot at tail to the writer until it
  // publishes it by moving tail. Never held while sending.
  CRITICAL_SECTION m_csQueue;
  uint64_t m_nHead = 0;
  uint64_t m_nTail = 0;
  size_t m_nQueuedBytes = 0;
  bool m_bStop = false;
  std::vector<Slot> m_slots;
};

#endif  // TVK_TS_TSPACER_H
