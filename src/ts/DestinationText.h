// The destination list of a transport stream sender: "host:port" entries
// separated by ";", each optionally prefixed with "M". Pure text scanning; the
// hosts are turned into addresses (and sockets) by the sender.
#ifndef TVK_TS_DESTINATIONTEXT_H
#define TVK_TS_DESTINATIONTEXT_H

#include <cstddef>
#include <vector>

struct TSDestinationEntry {
  char szHost[32];      // the host text as written, zero-terminated (at most 31 characters)
  unsigned short port;  // host byte order
};

// Longest text taken: the sender works in a 1024-byte buffer. A longer text is
// refused as a whole (no entries) rather than cut, so a truncated entry can
// never name a wrong port.
const size_t kTSDestinationTextMax = 1023;

// Scans `length` bytes of text (stopping early at a zero byte) and appends the
// entries found, in order, to `entries`. A malformed entry ends the scan: no
// colon after it, or a host of 32 characters or more. The port is read like
// atoi (leading blanks, sign, digits) and taken modulo 2^16. Returns the
// number of entries appended.
int ParseTSDestinations(const char* text, size_t length, std::vector<TSDestinationEntry>& entries);

// The same for a zero-terminated text, reading at most kTSDestinationTextMax + 1
// bytes of it; null or over-long text yields no entries.
int ParseTSDestinationText(const char* text, std::vector<TSDestinationEntry>& entries);

#endif  // TVK_TS_DESTINATIONTEXT_H
