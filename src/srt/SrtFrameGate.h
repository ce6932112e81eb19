// Which frames an SRT connection takes, decided whole frames at a time so
// the receiver never gets a frame cut short by our side:
// - nothing while there is no connection, and after a connection is made
//   nothing until a video key frame (which the multiplexer gives tables of its
//   own): the receiver's stream starts where a decoder can;
// - when libsrt's send buffer holds more than the budget (the agreed latency
//   plus one round trip: beyond that the frame could not arrive in time),
//   the frame is dropped; a dropped or broken video frame makes later video
//   wait for the next key frame, as a P-frame without its reference decodes
//   to garbage. Audio only waits for the start of a connection.
#ifndef TVK_SRT_SRTFRAMEGATE_H
#define TVK_SRT_SRTFRAMEGATE_H

#include <cstdint>

class CSrtFrameGate {
 public:
  enum Decision {
    SEND = 0,
    DROP_NOT_CONNECTED = 1,
    DROP_AWAITING_START = 2,  // a new connection waits for its first key frame
    DROP_AWAITING_KEY = 3,    // an earlier video frame was lost
    DROP_LATENCY = 4,         // the send buffer holds more than the budget
  };

  // connection: a number that changes with every new connection, 0 while
  // there is none. bufferMs: the media time libsrt holds unacknowledged.
  Decision Decide(bool video, bool keyFrame, uint32_t connection, uint32_t bufferMs,
                  uint32_t budgetMs);
  // A frame decided SEND was not taken whole (libsrt's buffer refused part).
  void Broken(bool video);

 private:
  uint32_t m_nConnection = 0;
  bool m_bAwaitingStart = true;
  bool m_bAwaitingKey = false;
};

#endif  // TVK_SRT_SRTFRAMEGATE_H
