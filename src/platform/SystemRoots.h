// The system's trusted root certificates, handed one block at a time to a
// reader: on Linux the distribution's PEM bundle (one block, zero-terminated
// as PEM parsers expect), on Windows each DER certificate of the "ROOT" store
// read through CryptoAPI.
#ifndef TVK_PLATFORM_SYSTEMROOTS_H
#define TVK_PLATFORM_SYSTEMROOTS_H

#include <cstddef>

// add returns nonzero for a block it took. Returns the number of blocks taken.
int TvkForEachSystemRoot(int (*add)(void* context, const unsigned char* data, size_t length),
                         void* context);

#endif  // TVK_PLATFORM_SYSTEMROOTS_H
