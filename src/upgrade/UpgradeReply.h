// Reading the upgrade server's reply: the HTTP framing (pure, over bytes), the
// "api" member of the reply body and the unscrambled result JSON.
#ifndef TVK_UPGRADE_UPGRADEREPLY_H
#define TVK_UPGRADE_UPGRADEREPLY_H

#include <cstddef>

#include "tavik.h"

enum {
  kUpgradeReplyIncomplete = 0,  // more bytes are needed
  kUpgradeReplyComplete = 1,
  kUpgradeReplyMalformed = -1,  // a Content-Length that is not a number
};

// Where one HTTP reply lies in received bytes.
struct UpgradeHttpReply {
  bool bHeaderComplete;  // the blank line after the header fields is in
  int nBodyOffset;       // status line, header fields and the blank line
  int nBodyLength;       // by Content-Length; else every byte after the header so far
  bool bHasLength;       // a Content-Length field delimits the body
};

// Looks for one reply at the start of data. Complete once the header end is
// in and, with a Content-Length, the whole body; without one the body is open
// ended and the caller decides whether it is whole. An incomplete reply whose
// header is in still has the fields of reply filled.
int FindUpgradeHttpReply(const char* data, int length, UpgradeHttpReply* reply);

enum {
  kUpgradeApiFound = 1,
  kUpgradeApiNotJson = 0,   // the body does not parse (yet)
  kUpgradeApiRejected = -1  // JSON, but no usable "api" string
};

enum { kUpgradeApiTextSize = 2048 };

// Parses the reply body (8-bit text, zero-terminated) and copies the string
// member "api" of its root object into apiText (kUpgradeApiTextSize bytes).
int ExtractUpgradeApiText(const char* body, char* apiText);

// Fills record from the unscrambled reply JSON: "result_versions" true and a
// "version" object with the strings "softwareVersion" (major.minor[.build]),
// "urlConn" and "addTime". Returns 1 on success; 0 leaves a failed check, and
// the record cleared when the failure came after "result_versions".
int ParseUpgradeReply(const char* plainJson, tag_TVK_UPGRADE_RECEIVE_INFO* record);

#endif  // TVK_UPGRADE_UPGRADEREPLY_H
