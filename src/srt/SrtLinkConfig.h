// How one srt:// destination connects: what the destination text's query and
// the host's TVK_SRT_OPTIONS record say, after the defaults are applied.
// Plain data, shared by the destination parser and the link itself.
#ifndef TVK_SRT_SRTLINKCONFIG_H
#define TVK_SRT_SRTLINKCONFIG_H

#include <string>

#include "common/ReconnectBackoff.h"

struct SrtLinkConfig {
  enum Mode { kCaller = 0, kListener = 1, kRendezvous = 2 };

  // Limits of libsrt's options, checked before libsrt sees them so that a
  // bad value fails the create with a reason instead of a later connect.
  static const int kMaxLatencyMs = 60000;
  static const size_t kMinPassphrase = 10;
  static const size_t kMaxPassphrase = 79;
  static const size_t kMaxStreamId = 512;
  static const unsigned kMaxConnectTimeoutMs = 120000;
  static const int kTsPacket = 188;
  static const int kMaxPayloadSize = 7 * kTsPacket;  // 1,316: what SRT receivers expect

  int mode = kCaller;
  std::string host;  // name or address literal (no brackets); empty: any local address
  unsigned short port = 0;
  unsigned short localPort = 0;  // rendezvous: the port to send from; 0: port
  int latencyMs = 120;           // libsrt's default; the budget for retransmissions
  std::string passphrase;        // empty: no encryption
  int keyLength = 0;             // bytes: 0 (16 with a passphrase), 16, 24 or 32
  std::string streamId;
  unsigned connectTimeoutMs = 3000;
  int payloadSize = kMaxPayloadSize;  // a multiple of 188
  // A caller's waits after a failed attempt or a lost connection.
  ReconnectPolicy reconnect = {1000, 30000, 0, 20};
  bool bReconnect = true;

  // Null when every value is within its limits, else a short reason naming
  // the value (never the passphrase itself). Host and port are the URL's.
  const char* Check() const;
};

#endif  // TVK_SRT_SRTLINKCONFIG_H
