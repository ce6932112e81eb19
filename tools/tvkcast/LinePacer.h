// Paces a sender to a line rate: how long to wait before the next write so
// that what was sent since the start has not gone out faster than the rate,
// give or take one burst. UDP has no flow control: a sender faster than its
// receiver drains the socket loses datagrams there.
#ifndef TVKCAST_LINEPACER_H
#define TVKCAST_LINEPACER_H

#include <cstdint>

namespace tvkcast {

class CLinePacer {
 public:
  // bytesPerMs: the line rate; burstMs: how far ahead of it the sender may be
  // before it waits (a wait shorter than the system's sleep step is no wait).
  CLinePacer(double bytesPerMs, unsigned burstMs) : m_bytesPerMs(bytesPerMs), m_burstMs(burstMs) {}

  // Milliseconds to wait before sending on, after bytes in all were sent in
  // the elapsedMs since the start; 0 when the sender is not ahead by more than
  // the burst.
  unsigned WaitMs(uint64_t bytes, uint64_t elapsedMs) const;

 private:
  double m_bytesPerMs;
  unsigned m_burstMs;
};

// How long to sleep while a queue drains down to a mark: the time the rest
// takes at the rate seen over the last wait (drained units in elapsedMs),
// within [minMs, maxMs]; minMs while no rate is known. Sleeping about once per
// drain instead of every millisecond spares the sender's thread and the
// worker it shares the queue with most of their wake-ups.
unsigned DrainWaitMs(uint64_t drained, uint64_t elapsedMs, uint64_t left, unsigned minMs,
                     unsigned maxMs);

}  // namespace tvkcast

#endif  // TVKCAST_LINEPACER_H
