/*
 * Rises by a tenth, at least 64000: from 1,000,000 toward 2,000,000 the next is 1,100,000.
 */
#include "common/BitrateStep.h"

uint64_t TvkStepBitrate(uint64_t current, uint64_t target) {
  if (current == 0 || target <= current) return target;
  uint64_t step = current / 10;
  if (step < kBitrateMinStep) step = kBitrateMinStep;
  return target - current < step ? target : current + step;
}
