/*
 * Decide tests a missing connection, a new connection number, the latency budget, then key frames;
 * a video key frame within budget clears both waits, while Broken only sets the video one.
 */
#include "srt/SrtFrameGate.h"

CSrtFrameGate::Decision CSrtFrameGate::Decide(bool video, bool keyFrame, uint32_t connection,
                                              uint32_t bufferMs, uint32_t budgetMs) {
  if (connection == 0) {
    m_nConnection = 0;
    m_bAwaitingStart = true;
    return DROP_NOT_CONNECTED;
  }
  if (connection != m_nConnection) {
    m_nConnection = connection;
    m_bAwaitingStart = true;
  }
  // Tested before key frames: an over-budget key frame is dropped and video keeps waiting.
  if (bufferMs > budgetMs) {
    if (video) {
      m_bAwaitingKey = true;
    }
    return DROP_LATENCY;
  }
  if (video && keyFrame) {
    m_bAwaitingStart = false;
    m_bAwaitingKey = false;
    return SEND;
  }
  if (m_bAwaitingStart) {
    return DROP_AWAITING_START;
  }
  return video && m_bAwaitingKey ? DROP_AWAITING_KEY : SEND;
}

void CSrtFrameGate::Broken(bool video) {
  if (video) {
    m_bAwaitingKey = true;
  }
}
