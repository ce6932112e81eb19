/*
 * Splits AV1 video into temporal units through a CByteWindow, from either an IVF container or a
 * bare stream of OBUs that each carry their size. Start detects the container from the first bytes
 * and sets m_pos to the first unit. Each NextUnit then reads one IVF frame, or the OBUs from one
 * temporal delimiter up to the next, asking the window for more while keeping bytes from the
 * unit's start. Describe reads each complete unit's OBUs to flag key frames and sequence headers.
 * A failure is stored and repeated by later calls.
 */
#include "Av1Reader.h"

#include <cstring>

#include "video/Av1Obu.h"

namespace tvkcast {

namespace {

const size_t kIvfHeaderSize = 32;
const size_t kIvfFrameHeaderSize = 12;

// Little-endian 32-bit read; for example, bytes 10 02 00 00 give 0x0210 = 528.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Asks for more until the window reaches end; bytes before keepFrom need not be kept.
bool CAv1Splitter::Have(size_t end, size_t keepFrom) {
  while (m_window->End() < end) {
    if (!m_window->More(keepFrom)) return false;
  }
  return true;
}

// Makes the failure sticky: NextUnit checks m_failed first and returns m_error again.
CAv1Splitter::Step CAv1Splitter::Fail(const std::string& reason, std::string& error) {
  m_failed = true;
  m_error = reason;
  error = reason;
  return Step::kError;
}

bool CAv1Splitter::Start(CByteWindow& window, std::string& error) {
  m_window = &window;
  m_ivf = false;
  m_pos = 0;
  m_units = 0;
  m_failed = false;
  m_error.clear();
  m_sequence.clear();
  m_reduced = false;
  m_frameRate = 0;
  m_droppedTailBytes = 0;
  // An IVF file begins with the signature DKIF. A stream shorter than 4 bytes falls through to the
  // OBU check, which then fails.
  if (Have(4, 0) && std::memcmp(window.Pointer(0), "DKIF", 4) == 0) {
    if (!Have(kIvfHeaderSize, 0)) {
      error = window.Failed() ? window.Error() : "ends inside its IVF header";
      return false;
    }
    const uint8_t* h = window.Pointer(0);
    // The header length comes from bytes 6-7, little-endian, and the first frame header starts
    // there.
    const size_t headerSize = static_cast<size_t>(h[6]) | static_cast<size_t>(h[7]) << 8;
    if (std::memcmp(h + 8, "AV01", 4) != 0) {
      error = "is an IVF file of another codec than AV1";
      return false;
    }
    if (headerSize < kIvfHeaderSize) {
      error = "has an IVF header shorter than 32 bytes";
      return false;
    }
    // The frame rate is rate / scale; for example, 30000 / 1001 gives about 29.97. A zero scale,
    // or a result outside 1 to 240, leaves 0.
    const uint32_t rate = Le32(h + 16), scale = Le32(h + 20);
    const double fps = scale != 0 ? static_cast<double>(rate) / scale : 0;
    m_frameRate = fps >= 1 && fps <= 240 ? fps : 0;
    m_ivf = true;
    m_pos = headerSize;
    return true;
  }
  if (!Have(2, 0) || window.At(0) != 0x12 || window.At(1) != 0x00) {
    error = window.Failed() ? window.Error()
                            : "is neither an IVF file nor an AV1 OBU stream beginning with a "
                              "temporal delimiter (12 00)";
    return false;
  }
  return true;
}

bool CAv1Splitter::ReadObu(size_t pos, size_t keepFrom, int* type, size_t* end, bool* broken) {
  *broken = false;
  if (!Have(pos + 1, keepFrom)) return false;
  const uint8_t header = m_window->At(pos);
  // The extension flag adds a second header byte before the size field.
  const size_t headerSize = (header & 0x04) != 0 ? 2 : 1;
  // Every OBU of the format carries its size; the forbidden bit is 0.
  if ((header & 0x80) != 0 || (header & 0x02) == 0) {
    *broken = true;
    return false;
  }
  size_t sizeEnd = pos + headerSize;
  uint64_t size = 0;
  // The size is leb128: 7 bits per byte, low group first, with the top bit set when another byte
  // follows. For example, 85 01 gives 5 + 1 * 128 = 133. A ninth byte marks the data broken, while
  // running out of data is a plain end.
  for (int i = 0;; ++i) {
    if (i == 8 || !Have(sizeEnd + 1, keepFrom)) {
      *broken = i == 8;
      return false;
    }
    const uint8_t b = m_window->At(sizeEnd++);
    size |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) break;
  }
  // A size beyond kMaxUnitSize counts as broken, so Have is never asked to read up to it.
  if (size > kMaxUnitSize) {
    *broken = true;
    return false;
  }
  *type = (header >> 3) & 0x0F;
  *end = sizeEnd + static_cast<size_t>(size);
  return Have(*end, keepFrom);
}

void CAv1Splitter::Describe(AccessUnit& unit) {
  CAv1ObuReader reader(m_window->Pointer(unit.offset), unit.length);
  Av1Obu obu;
  // OBUs are read in order, so a frame after a sequence header in the same unit is judged with
  // that header's reduced_still_picture_header.
  while (reader.Next(&obu) == CAv1ObuReader::OBU_OK) {
    Av1SequenceInfo info;
    if (obu.type == AV1_OBU_SEQUENCE_HEADER &&
        ParseAv1SequenceHeader(obu.payload, obu.payloadSize, &info)) {
      unit.hasParameterSets = true;
      m_reduced = info.reducedStillPictureHeader;
      if (m_sequence.empty()) m_sequence.assign(obu.payload, obu.payload + obu.payloadSize);
    } else if ((obu.type == AV1_OBU_FRAME || obu.type == AV1_OBU_FRAME_HEADER) &&
               ReadAv1FrameKind(obu.payload, obu.payloadSize, m_reduced) ==
                   AV1_FRAME_KEY_SHOWN) {
      unit.keyFrame = true;
    }
  }
}

CAv1Splitter::Step CAv1Splitter::NextUnit(AccessUnit& unit, std::string& error) {
  if (m_failed || m_window == nullptr) {
    error = m_window == nullptr ? "no data" : m_error;
    return Step::kError;
  }
  unit = AccessUnit{m_pos, 0, false, false};
  if (m_ivf) {
    // keepFrom is m_pos, so the frame header stays in the window while the frame is loaded.
    if (!Have(m_pos + kIvfFrameHeaderSize, m_pos)) {
      m_droppedTailBytes += m_window->End() - m_pos;
      m_pos = m_window->End();
      if (m_units == 0) return Fail("holds no IVF frame", error);
      return Step::kEnd;
    }
    const size_t size = Le32(m_window->Pointer(m_pos));
    if (size > kMaxUnitSize) return Fail("has an IVF frame larger than 64 MiB", error);
    if (!Have(m_pos + kIvfFrameHeaderSize + size, m_pos)) {
      m_droppedTailBytes += m_window->End() - m_pos;
      m_pos = m_window->End();
      if (m_units == 0) return Fail("holds no complete IVF frame", error);
      return Step::kEnd;
    }
    // The unit leaves out the 12-byte frame header. For example, a frame header at 32 with size
    // 100 gives offset 44, length 100, and the next frame header at 144.
    unit.offset = m_pos + kIvfFrameHeaderSize;
    unit.length = size;
    m_pos = unit.offset + size;
    // A frame must be OBUs with their sizes, to its last byte.
    CAv1ObuReader reader(m_window->Pointer(unit.offset), size);
    Av1Obu obu;
    CAv1ObuReader::Result r;
    while ((r = reader.Next(&obu)) == CAv1ObuReader::OBU_OK) {
    }
    // The frame fails when its OBUs do not parse to its end, and also when it is empty.
    if (r == CAv1ObuReader::OBU_ERROR || size == 0) {
      return Fail("holds an IVF frame (" + std::to_string(m_units + 1) + ") that is not AV1 OBUs",
                  error);
    }
  } else {
    // From this temporal delimiter up to the next one, or the end.
    size_t pos = m_pos;
    int type = 0;
    size_t end = 0;
    bool broken = false;
    bool cutShort = false;
    for (;;) {
      // keepFrom stays at the unit's start, so all of its bytes remain in the window while it
      // grows.
      if (!ReadObu(pos, m_pos, &type, &end, &broken)) {
        if (broken) {
          return Fail("holds bytes that are no AV1 OBU at offset " + std::to_string(pos), error);
        }
        // Stopping before the window's end means the stream ended inside an OBU. Stopping exactly
        // at the end is a clean finish after the last complete OBU.
        cutShort = pos < m_window->End();
        break;
      }
      if (pos != m_pos && type == AV1_OBU_TEMPORAL_DELIMITER) break;
      if (pos == m_pos && type != AV1_OBU_TEMPORAL_DELIMITER) {
        return Fail("holds a temporal unit without its temporal delimiter", error);
      }
      pos = end;
    }
    if (cutShort) {
      // The last temporal unit ends inside an OBU: it is left out whole.
      m_droppedTailBytes += m_window->End() - m_pos;
      m_pos = m_window->End();
      pos = m_pos;
    }
    if (pos == m_pos) {
      if (m_units == 0) return Fail("holds no complete temporal unit", error);
      return Step::kEnd;
    }
    unit.length = pos - m_pos;
    m_pos = pos;
  }
  Describe(unit);
  ++m_units;
  return Step::kUnit;
}

}  // namespace tvkcast
