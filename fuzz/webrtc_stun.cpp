// STUN bytes from a peer: read with and without a password, classified as a
// response, and answered when they are a request for us. Any answer written
// must read back as a valid success response to the same transaction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzQuiet.h"
#include "webrtc/StunMessage.h"

TVK_FUZZ_QUIET_STDOUT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);  // nothing past the end
  StunMessageView m;
  ReadStunMessage(bytes.data(), size, "", m);
  ReadStunMessage(bytes.data(), size, "localpassword", m);
  const uint8_t transaction[12] = {};
  ReadStunBindingResponse(bytes.data(), size, transaction, "", m);
  StunAddress from;
  from.family = size % 2 ? 4 : 6;
  from.port = 1234;
  uint8_t answer[kStunMaxMessageSize];
  const size_t n = AnswerStunBindingRequest(bytes.data(), size, "local", "localpassword", from,
                                            answer, sizeof(answer));
  if (n != 0) {
    StunMessageView request;
    if (ReadStunMessage(bytes.data(), size, "localpassword", request) != StunCheck::kOk) std::abort();
    StunMessageView reply;
    if (ReadStunBindingResponse(answer, n, request.transactionId, "localpassword", reply) !=
            StunResponse::kSuccess ||
        reply.xorMapped.port != 1234) {
      std::abort();
    }
  }
  return 0;
}
