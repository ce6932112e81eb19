// tvkcast's video splitter over arbitrary file contents, for each codec (the
// first byte picks H.264, HEVC, AV1 or detection): every unit it hands out
// lies inside the window and the data, units come in order without overlap,
// and reading the same bytes a few at a time through a small window gives
// the same units as reading them in one go.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/ChunkReader.h"
#include "FuzzQuiet.h"
#include "HevcPictureOrder.h"
#include "VideoSplitter.h"

TVK_FUZZ_QUIET_STDOUT

using namespace tvkcast;

namespace {

struct Split {
  std::vector<AccessUnit> units;
  bool started = false;
  bool ended = false;  // kEnd rather than kError
  CHevcPictureOrder order;
};

Split Run(const std::vector<uint8_t>& bytes, VideoCodec codec, size_t step, size_t capacity) {
  Split split;
  tvktest::ChunkReader reader(bytes, step);
  CByteWindow window;
  window.Attach(&reader, capacity);
  CVideoSplitter splitter;
  splitter.SetCodec(codec);
  std::string error;
  split.started = splitter.Start(window, error);
  if (!split.started) {
    if (error.empty()) std::abort();
    return split;
  }
  AccessUnit unit{};
  size_t next = 0;
  SplitStep step_;
  while ((step_ = splitter.NextUnit(unit, error)) == SplitStep::kUnit) {
    if (unit.offset < next || unit.length == 0 || unit.offset < window.Base() ||
        unit.offset + unit.length > window.End() || unit.offset + unit.length > bytes.size()) {
      std::abort();
    }
    for (size_t i = 0; i < unit.length; ++i) {
      if (window.At(unit.offset + i) != bytes[unit.offset + i]) std::abort();
    }
    // HEVC's picture order from the same bytes: any delay, never a fault.
    if (splitter.Codec() == VideoCodec::kHevc) {
      const int delay = split.order.Delay(window.Pointer(unit.offset), unit.length, 4);
      if (delay < 0 || delay > 1000) std::abort();
    }
    next = unit.offset + unit.length;
    window.Release(next);
    split.units.push_back(unit);
  }
  split.ended = step_ == SplitStep::kEnd;
  if (!split.ended && error.empty()) std::abort();
  return split;
}

bool Same(const Split& a, const Split& b) {
  if (a.started != b.started || a.ended != b.ended || a.units.size() != b.units.size()) {
    return false;
  }
  for (size_t i = 0; i < a.units.size(); ++i) {
    const AccessUnit& x = a.units[i];
    const AccessUnit& y = b.units[i];
    if (x.offset != y.offset || x.length != y.length || x.keyFrame != y.keyFrame ||
        x.hasParameterSets != y.hasParameterSets) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const VideoCodec kCodecs[] = {VideoCodec::kH264, VideoCodec::kHevc, VideoCodec::kAv1,
                                       VideoCodec::kAuto};
  const VideoCodec codec = kCodecs[data[0] % 4];
  const std::vector<uint8_t> bytes(data + 1, data + size);  // nothing past the end
  const Split whole = Run(bytes, codec, bytes.size() + 1, bytes.size() + 16);
  const Split chunked = Run(bytes, codec, 1 + size % 37, 16 + size % 64);
  if (!Same(whole, chunked)) std::abort();
  return 0;
}
