// The MD5 message digest (RFC 1321) for the RTMP authentication hash.
#ifndef TVK_CODEC_MD5_H
#define TVK_CODEC_MD5_H

#include <cstdint>

struct MD5_CTX {
  uint32_t state[4];         // chaining values A, B, C, D
  uint32_t count[2];         // message length in bits, low word first
  unsigned char buffer[64];  // partial input block
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* data, unsigned int len);
// Writes the digest (each state word least significant byte first) and clears
// the context.
void MD5Final(unsigned char digest[16], MD5_CTX* context);

#endif  // TVK_CODEC_MD5_H
