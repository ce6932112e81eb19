// Base64 encoding (RFC 4648 alphabet and padding) for the RTMP authentication.
#ifndef TVK_CODEC_BASE64_H
#define TVK_CODEC_BASE64_H

// Returned by the codecs for a null pointer where one is needed or a negative length.
constexpr int kCodecBadArgument = -3;

// With out null: the buffer size needed for len input bytes (text and
// terminating zero). Otherwise encodes into out (Base64Encode). Decoding is not
// offered: encode false returns kCodecBadArgument.
int Base64Code(bool encode, char* out, const char* in, int len);

// Writes the Base64 text of len bytes and a terminating zero; returns the
// number of characters without the zero, (len + 2) / 3 * 4.
int Base64Encode(char* out, const char* in, int len);

#endif  // TVK_CODEC_BASE64_H
