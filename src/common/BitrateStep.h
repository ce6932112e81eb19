// How a recommended bitrate moves toward a new target: down at once, so an
// encoder stops overfilling a link without delay, and up by at most a tenth
// (and at least 64 kbit/s) per step, so one good second does not make the
// encoder swing back into congestion.
#ifndef TVK_COMMON_BITRATESTEP_H
#define TVK_COMMON_BITRATESTEP_H

#include <cstdint>

constexpr uint64_t kBitrateMinStep = 64000;

// The next recommendation from current (0: none yet, taken at once) and target.
uint64_t TvkStepBitrate(uint64_t current, uint64_t target);

#endif  // TVK_COMMON_BITRATESTEP_H
