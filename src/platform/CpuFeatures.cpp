// The processor's own answer (CPUID leaf 1 on x86, the auxiliary vector on
// Linux for ARM), asked once.
#include "platform/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace {

bool AskProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const unsigned int kPclmulqdq = 1u << 1, kAes = 1u << 25;
  return (ecx & kAes) != 0 && (ecx & kPclmulqdq) != 0;
#elif defined(__aarch64__) && defined(__linux__)
  const unsigned long caps = getauxval(AT_HWCAP);
  return (caps & HWCAP_AES) != 0 && (caps & HWCAP_PMULL) != 0;
#else
  return false;
#endif
}

}  // namespace

bool TvkCpuHasAesGcm() {
  static const bool has = AskProcessor();
  return has;
}
