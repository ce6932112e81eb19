/*
 * Parses ADTS headers and walks an AAC stream frame by frame through a CByteWindow.
 * CAdtsSplitter::Start checks the first frame with NextUnit and then rewinds, so the first later
 * NextUnit returns that frame again. Each NextUnit parses the header at m_position, checks it
 * against the first frame's format and advances by frameLength. An error is kept in m_error and
 * repeated by later calls. SplitAdtsFrames wraps a memory buffer in a window and collects the
 * frames into an AdtsStream.
 */
#include "AdtsReader.h"

namespace tvkcast {

namespace {

// Indexed by sampling_frequency_index; indexes 13 to 15 have no entry, and ParseAdtsHeader rejects
// them before the lookup.
const int kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};
const size_t kFixedHeaderLength = 7;

}  // namespace

bool ParseAdtsHeader(const uint8_t* data, size_t length, AdtsHeader& header) {
  if (data == nullptr || length < kFixedHeaderLength) return false;
  // syncword 0xFFF, then ID (either MPEG version) and layer, which must be 00
  if (data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return false;
  // When this bit is set no CRC follows, so the header is 7 bytes instead of 9.
  const bool protectionAbsent = (data[1] & 0x01) != 0;
  header.profile = data[2] >> 6;
  header.sampleRateIndex = (data[2] >> 2) & 0x0F;
  if (header.sampleRateIndex >= 13) return false;
  header.sampleRate = kSampleRates[header.sampleRateIndex];
  // channel_configuration is 3 bits split across bytes: the low bit of data[2] and the top two
  // bits of data[3].
  header.channels = ((data[2] & 0x01) << 2) | (data[3] >> 6);
  header.headerLength = protectionAbsent ? 7 : 9;
  // A 13-bit length spread over three bytes. For example, low bits 0 in data[3], 0x20 in data[4]
  // and 0xE0 in data[5] give 256 + 7 = 263 bytes, header included.
  header.frameLength = ((data[3] & 0x03) << 11) | (data[4] << 3) | (data[5] >> 5);
  // The low two bits count raw data blocks minus one, so 0 gives 1024 samples and 3 gives 4096.
  header.samples = 1024 * ((data[6] & 0x03) + 1);
  // A length no larger than the header would not move the splitter forward, so it is rejected.
  return header.frameLength > header.headerLength;
}

size_t CAdtsSplitter::Available(size_t n) {
  // The loop only calls More, keeping bytes from m_position on. It stops once n bytes lie past
  // m_position or More returns false.
  while (m_window->End() - m_position < n && m_window->More(m_position)) {
  }
  const size_t have = m_window->End() - m_position;
  return have < n ? have : n;
}

bool CAdtsSplitter::Start(CByteWindow& window, std::string& error) {
  *this = CAdtsSplitter();
  m_window = &window;
  AdtsFrame first{};
  // Parsing the first frame here turns a bad start into a Start failure. m_format keeps that
  // frame's header.
  if (NextUnit(first, error) == SplitStep::kError) return false;
  m_position = 0;  // the first frame is found again by the first NextUnit
  m_frames = 0;
  m_droppedTailBytes = 0;
  return true;
}

SplitStep CAdtsSplitter::NextUnit(AdtsFrame& frame, std::string& error) {
  if (m_window == nullptr || !m_error.empty()) {
    error = m_window == nullptr ? "no data" : m_error;
    return SplitStep::kError;
  }
  for (;;) {
    const size_t left = Available(kFixedHeaderLength);
    if (m_window->Failed()) {
      m_error = m_window->Error();
      break;
    }
    // With no bytes left, the stream ends if a frame was found before; otherwise it is an error.
    if (left == 0) {
      if (m_frames > 0) return SplitStep::kEnd;
      m_error = m_position == 0 ? "is empty" : "holds no complete ADTS frame";
      break;
    }
    const uint8_t* data = m_window->Pointer(m_position);
    AdtsHeader header;
    if (!ParseAdtsHeader(data, left, header)) {
      // A header cut off by the end of the data ends the stream quietly.
      const bool cutHeader = left < kFixedHeaderLength && m_frames > 0 && data[0] == 0xFF &&
                             (left < 2 || (data[1] & 0xF6) == 0xF0);
      // For example, FF F1 50 as the last three bytes after some frames are dropped as a cut
      // header. The same bytes before any frame are a sync error.
      if (cutHeader) {
        m_droppedTailBytes = left;
        m_position += left;
        return SplitStep::kEnd;
      }
      m_error = m_frames == 0
                    ? "does not begin with an ADTS header (AAC with ADTS framing expected)"
                    : "lost ADTS sync at byte " + std::to_string(m_position);
      break;
    }
    // The first frame sets m_format. Later frames must match its sample rate index, channels and
    // block count; profile is not compared.
    if (m_frames == 0) {
      if (header.channels == 0 || header.channels > 7) {
        m_error = "uses ADTS channel configuration " + std::to_string(header.channels) +
                  ", which is not supported (1 to 7 expected)";
        break;
      }
      m_format = header;
    } else if (header.sampleRateIndex != m_format.sampleRateIndex ||
               header.channels != m_format.channels || header.samples != m_format.samples) {
      m_error =
          "changes its sample rate, channels or frame size at byte " + std::to_string(m_position);
      break;
    }
    const size_t length = static_cast<size_t>(header.frameLength);
    const size_t have = Available(length);
    // If a frame runs past the end, a read failure is an error. Otherwise its bytes are counted as
    // dropped and the stream ends, unless no frame came before it.
    if (have < length) {
      if (m_window->Failed()) {
        m_error = m_window->Error();
        break;
      }
      m_droppedTailBytes = have;
      m_position += have;
      if (m_frames > 0) return SplitStep::kEnd;
      m_error = "holds no complete ADTS frame";
      break;
    }
    // Offsets count from the start of the stream.
    frame = AdtsFrame{m_position, length};
    m_position += length;
    ++m_frames;
    return SplitStep::kUnit;
  }
  error = m_error;
  return SplitStep::kError;
}

bool SplitAdtsFrames(const uint8_t* data, size_t length, AdtsStream& stream, std::string& error) {
  stream = AdtsStream();
  CByteWindow window;
  window.Attach(data, length);
  CAdtsSplitter splitter;
  // After a later error, stream.frames keeps the frames found so far and false is returned.
  if (!splitter.Start(window, error)) return false;
  AdtsFrame frame{};
  SplitStep step;
  while ((step = splitter.NextUnit(frame, error)) == SplitStep::kUnit)
    stream.frames.push_back(frame);
  if (step == SplitStep::kError) return false;
  stream.format = splitter.Format();
  stream.droppedTailBytes = splitter.DroppedTailBytes();
  return true;
}

}  // namespace tvkcast
