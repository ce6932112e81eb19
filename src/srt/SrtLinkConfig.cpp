/*
 * Checks each field in turn and returns the first limit broken as fixed text, so one call reports
 * one fault; an empty passphrase and a key length of 0 skip their checks.
 */
#include "srt/SrtLinkConfig.h"

const char* SrtLinkConfig::Check() const {
  if (mode != kCaller && mode != kListener && mode != kRendezvous) {
    return "mode must be caller, listener or rendezvous";
  }
  if (latencyMs < 0 || latencyMs > kMaxLatencyMs) {
    return "latency must be 0-60000 ms";
  }
  if (!passphrase.empty() &&
      (passphrase.size() < kMinPassphrase || passphrase.size() > kMaxPassphrase)) {
    return "passphrase must have 10-79 characters";
  }
  if (keyLength != 0 && keyLength != 16 && keyLength != 24 && keyLength != 32) {
    return "pbkeylen must be 16, 24 or 32";
  }
  if (streamId.size() > kMaxStreamId) {
    return "streamid must have at most 512 characters";
  }
  if (connectTimeoutMs == 0 || connectTimeoutMs > kMaxConnectTimeoutMs) {
    return "conntimeo must be 1-120000 ms";
  }
  // Sizes 188, 376 and so on up to 1316 pass; 1000 leaves 60 over 188 and fails.
  if (payloadSize < kTsPacket || payloadSize > kMaxPayloadSize || payloadSize % kTsPacket != 0) {
    return "payloadsize must be a multiple of 188 up to 1316";
  }
  return nullptr;
}
