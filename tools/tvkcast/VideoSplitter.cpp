/*
 * Routes one stream to either the AV1 splitter or the Annex-B splitter. Start settles the codec,
 * asked for or detected, and NextUnit forwards to whichever was chosen, so Start must run first.
 */
#include "VideoSplitter.h"

namespace tvkcast {

bool CVideoSplitter::Start(CByteWindow& window, std::string& error) {
  // The codec is reset from the request on every Start, so a codec detected for one stream is not
  // kept for the next.
  m_codec = m_asked;
  if (m_codec == VideoCodec::kAuto) {
    // The first bytes decide; the window keeps them for the splitter.
    while (window.End() < kDetectBytes && window.More(0)) {
    }
    if (window.Failed()) {
      error = window.Error();
      return false;
    }
    m_codec = DetectVideoCodec(window.Data(), window.End() - window.Base());
  }
  if (m_codec == VideoCodec::kAv1) return m_av1.Start(window, error);
  m_annexB.SetHevc(m_codec == VideoCodec::kHevc);
  return m_annexB.Start(window, error);
}

CVideoSplitter::Step CVideoSplitter::NextUnit(AccessUnit& unit, std::string& error) {
  return m_codec == VideoCodec::kAv1 ? m_av1.NextUnit(unit, error)
                                     : m_annexB.NextUnit(unit, error);
}

}  // namespace tvkcast
