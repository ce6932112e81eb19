// The destination list of a transport stream sender, read two ways:
// - the classic create's reading: "host:port" entries separated by ";", each
//   optionally prefixed with "M", taken as far as they can be read;
// - the extended create's reading: the same UDP entries (also as udp://) and
//   srt://HOST:PORT?OPTIONS entries, where anything unreadable fails the
//   whole list with a reason.
// Pure text scanning; the hosts are turned into addresses and sockets by the
// sender.
#ifndef TVK_TS_DESTINATIONTEXT_H
#define TVK_TS_DESTINATIONTEXT_H

#include <cstddef>
#include <string>
#include <vector>

#include "srt/SrtLinkConfig.h"

struct TSDestinationEntry {
  char szHost[32];      // the host text as written, zero-terminated (at most 31 characters)
  unsigned short port;  // host byte order
};

// Longest text taken: the sender works in a 1024-byte buffer. A longer text is
// refused as a whole (no entries) rather than cut, so a truncated entry can
// never name a wrong port.
const size_t kTSDestinationTextMax = 1023;
// The extended create's list may be longer (stream ids, passphrases).
const size_t kTSDestinationListMax = 4095;

// Scans `length` bytes of text (stopping early at a zero byte) and appends the
// entries found, in order, to `entries`. A malformed entry ends the scan: no
// colon after it, a host of 32 characters or more, or a port outside 1-65535
// (the port is read like atoi: leading blanks, sign, digits). Returns the
// number of entries appended.
int ParseTSDestinations(const char* text, size_t length, std::vector<TSDestinationEntry>& entries);

// The same for a zero-terminated text, reading at most kTSDestinationTextMax + 1
// bytes of it; null or over-long text yields no entries.
int ParseTSDestinationText(const char* text, std::vector<TSDestinationEntry>& entries);

// One destination of the extended reading.
struct TSDestination {
  enum Kind { kUdp = 0, kSrt = 1 };
  int kind = kUdp;
  std::string host;         // UDP: dotted IPv4; SRT: as srt.host
  unsigned short port = 0;  // 1-65535
  SrtLinkConfig srt;        // with kSrt: the defaults given, overridden by the query
};

// Why an extended list was refused.
struct TSDestinationError {
  enum Code {
    kNone = 0,
    kUnreadable = 1,  // an entry (or the list) cannot be read
    kPort = 2,        // a port outside 1-65535
    kOption = 3,      // an srt:// option unknown or outside its range
  };
  int code = kNone;
  int entry = 0;     // 1-based number of the entry at fault; 0: the list as a whole
  std::string text;  // "entry 2: port 87546 is outside 1-65535"; never a passphrase
};

// The extended reading of `length` bytes (stopping early at a zero byte).
// Entries are separated by ";"; blanks around an entry and empty entries are
// ignored. A UDP entry is [M]A.B.C.D:PORT or udp://A.B.C.D:PORT; an SRT entry
// srt://HOST:PORT[?KEY=VALUE&...] with HOST a name, a dotted IPv4 address, an
// [IPv6] literal or nothing (a listener on every address), values
// percent-decoded. srtDefaults fills what a query leaves out. True with at
// least one destination; otherwise false, `destinations` cleared and `error`
// saying why.
bool ParseTSDestinationList(const char* text, size_t length, const SrtLinkConfig& srtDefaults,
                            std::vector<TSDestination>& destinations, TSDestinationError& error);

#endif  // TVK_TS_DESTINATIONTEXT_H
