// STUN Binding messages for ICE connectivity checks and consent freshness:
// a request builder, a reader that checks a message's integrity and
// fingerprint, and the success answer to a peer's request. Pure functions over
// caller buffers; nothing here touches a socket.
#ifndef TVK_WEBRTC_STUNMESSAGE_H
#define TVK_WEBRTC_STUNMESSAGE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr uint32_t kStunMagicCookie = 0x2112A442;
constexpr size_t kStunHeaderSize = 20;
constexpr size_t kStunTransactionIdSize = 12;
constexpr size_t kStunMaxMessageSize = 1280;  // keeps a check inside one IPv6 minimum MTU

enum StunMessageType : uint16_t {
  kStunBindingRequest = 0x0001,
  kStunBindingSuccess = 0x0101,
  kStunBindingError = 0x0111,
  kStunBindingIndication = 0x0011,
};

struct StunAddress {
  int family = 0;  // 4 or 6; 0 when absent
  uint16_t port = 0;
  uint8_t bytes[16] = {};  // network order; IPv4 in the first four
};

// What a connectivity check carries (RFC 8445 7.1.1).
struct StunRequestParams {
  std::string_view username;  // "remote-ufrag:local-ufrag"
  std::string_view password;  // the remote side's ice-pwd (short-term credential)
  uint32_t priority = 0;
  bool controlling = true;  // ICE-CONTROLLING, else ICE-CONTROLLED
  uint64_t tieBreaker = 0;
  bool useCandidate = false;
};

// Writes a Binding request with USERNAME, PRIORITY, ICE-CONTROLLING or
// -CONTROLLED, USE-CANDIDATE when asked, MESSAGE-INTEGRITY and FINGERPRINT.
// Returns its length, or 0 when it does not fit in capacity.
size_t WriteStunBindingRequest(const StunRequestParams& params, const uint8_t* transactionId,
                               uint8_t* out, size_t capacity);

// Writes a Binding success response to transactionId carrying the sender's
// address as XOR-MAPPED-ADDRESS, signed with password, and FINGERPRINT.
size_t WriteStunBindingSuccess(const uint8_t* transactionId, const StunAddress& mapped,
                               std::string_view password, uint8_t* out, size_t capacity);

enum class StunCheck {
  kOk,
  kNotStun,         // too short, bad header, magic cookie or attribute framing
  kBadFingerprint,  // FINGERPRINT present and wrong
  kNoIntegrity,     // a password was given and MESSAGE-INTEGRITY is missing
  kBadIntegrity,    // MESSAGE-INTEGRITY does not match the password
};

// One message as read; views point into the bytes read.
struct StunMessageView {
  uint16_t type = 0;
  const uint8_t* transactionId = nullptr;  // 12 bytes
  StunAddress xorMapped;
  int errorCode = 0;  // ERROR-CODE as class * 100 + number; 0 when absent
  std::string_view errorReason;
  std::string_view username;
  uint32_t priority = 0;
  bool hasPriority = false;
  bool useCandidate = false;
  bool iceControlling = false;
  bool iceControlled = false;
  uint64_t tieBreaker = 0;
  bool hasIntegrity = false;
  bool hasFingerprint = false;
};

// True when the bytes look like STUN (RFC 7983 demultiplexing: first byte
// 0..3, the magic cookie), as opposed to DTLS or RTP on the same socket.
bool LooksLikeStun(const uint8_t* data, size_t length);

// Reads and checks one message. With a non-empty password MESSAGE-INTEGRITY
// must be present and match; FINGERPRINT, when present, must always match.
// Attributes after MESSAGE-INTEGRITY other than FINGERPRINT are ignored.
StunCheck ReadStunMessage(const uint8_t* data, size_t length, std::string_view password,
                          StunMessageView& message);

enum class StunResponse {
  kSuccess,      // a success response to our transaction; xorMapped filled
  kError,        // an error response; errorCode filled
  kNotOurs,      // another transaction, or not a Binding response
  kInvalid,      // fails the checks of ReadStunMessage
};

// Classifies a response to the request sent with transactionId, checked
// against the remote password.
StunResponse ReadStunBindingResponse(const uint8_t* data, size_t length,
                                     const uint8_t* transactionId, std::string_view password,
                                     StunMessageView& message);

// Answers a peer's Binding request (its checks and consent freshness): the
// request must name localUfrag first in USERNAME ("local:remote") and be
// signed with localPassword. Writes the success response and returns its
// length; 0 when the request is not one to answer (then nothing is sent).
size_t AnswerStunBindingRequest(const uint8_t* data, size_t length, std::string_view localUfrag,
                                std::string_view localPassword, const StunAddress& from,
                                uint8_t* out, size_t capacity);

// CRC-32 (ISO-HDLC, as zlib), which FINGERPRINT uses xor 0x5354554e.
uint32_t StunCrc32(const uint8_t* data, size_t length);

#endif  // TVK_WEBRTC_STUNMESSAGE_H
