// The texts of the upgrade check: the request JSON, the scrambling of request
// and reply, and the HTTP request around the scrambled text. Plain functions on
// caller buffers; nothing is kept between calls.
//
// A scrambled message is a sequence of byte pairs (key character, data byte
// XOR key character), XORed as a whole with the shared key and written as
// hexadecimal text. Each pair carries its own key character, so the receiver
// needs only the shared key.
#ifndef TVK_UPGRADE_UPGRADETEXT_H
#define TVK_UPGRADE_UPGRADETEXT_H

#include "tavik.h"

enum {
  kUpgradeJsonSize = 1024,  // request JSON buffer, terminator included
  kUpgradeMaxPlainLength = 1023,
  kUpgradeMaxHexLength = 4095,  // longest reply text that is unscrambled
  kUpgradeRequestSize = 3072,   // HTTP request buffer, terminator included
};

// Formats the request JSON into out (kUpgradeJsonSize bytes); returns its
// length, or -1 when it does not fit.
int BuildUpgradeJson(const tag_TVK_UPGRADE_SEND_INFO* info, char* out);

// Scrambles the zero-terminated text (srcSize = its length + 1) with a freshly
// drawn message key into upper-case hexadecimal text. Returns 0, leaving out
// untouched, when the text is longer than 1023 characters or outSize is less
// than 4 * length + 1; else 1.
int EncodeUpgradeText(const char* text, unsigned srcSize, char* out, unsigned outSize);

// As EncodeUpgradeText with the given message key text (1 or more characters).
int EncodeUpgradeTextWithKey(const char* text, unsigned srcSize, const char* keyText, char* out,
                             unsigned outSize);

// Unscrambles zero-terminated hexadecimal text (either case; srcSize = its
// length + 1) into zero-terminated plain text. Decoding stops at the first
// pair that is not hexadecimal. Returns 0, leaving out untouched, when the
// text is longer than 4095 characters or outSize is less than length / 4 + 1.
int DecodeUpgradeText(const char* hex, unsigned srcSize, char* out, unsigned outSize);

// Formats the HTTP POST that carries apiText to host:port/path into out
// (kUpgradeRequestSize bytes); returns its length, or -1 when it does not fit.
int BuildUpgradeRequest(const char* path, const char* host, int port, const char* apiText,
                        char* out);

#endif  // TVK_UPGRADE_UPGRADETEXT_H
