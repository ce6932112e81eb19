// What the processor offers that changes which algorithm is fastest.
#ifndef TVK_PLATFORM_CPUFEATURES_H
#define TVK_PLATFORM_CPUFEATURES_H

// True when the processor has AES instructions and carry-less multiplication
// (AES-NI and PCLMULQDQ on x86-64, the crypto extension on ARMv8): AES-GCM
// then runs at several GB/s; without them ChaCha20-Poly1305 is the faster
// cipher.
bool TvkCpuHasAesGcm();

#endif  // TVK_PLATFORM_CPUFEATURES_H
