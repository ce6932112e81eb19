// Hexadecimal text for the scrambled upgrade messages.
#ifndef TVK_CODEC_HEX_H
#define TVK_CODEC_HEX_H

#include "codec/Base64.h"  // kCodecBadArgument

// HexEncode when encode is true, else HexDecode.
int HexCode(bool encode, char* out, const char* in, int len);

// Two upper-case digits per byte, high nibble first, then a zero. With out
// null: the size needed, 2 * len + 1. Returns 2 * len.
int HexEncode(char* out, const char* in, int len);

// Decodes pairs of digits (either case) until the first pair that is not
// hexadecimal; an odd last character is ignored. With out null: len / 2.
// Returns the number of bytes written; writes no terminator.
int HexDecode(char* out, const char* in, int len);

#endif  // TVK_CODEC_HEX_H
