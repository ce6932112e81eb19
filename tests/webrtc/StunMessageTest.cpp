// STUN against the RFC 5769 sample messages, and our own requests and answers
// read back, tampered with and cut short.
#include "webrtc/StunMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The transaction ID the sample responses echo; a response is matched to its request by this ID.
const uint8_t kSampleTransaction[12] = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
                                        0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
const char kSamplePassword[] = "VOgYmcXo6WrTqBz/QlBxDz";

// RFC 5769 2.1: a request with SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME
// "evtj:h6vY" (padded with spaces), MESSAGE-INTEGRITY and FINGERPRINT.
const std::vector<uint8_t> kSampleRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6,
    0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74,
    0x65, 0x73, 0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e,
    0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36,
    0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20,
    0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
    0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5,
    0x7a, 0x3b, 0xcf};

// RFC 5769 2.2: the IPv4 response, mapped address 192.0.2.1:32853.
const std::vector<uint8_t> kSampleResponseV4 = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
    0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74,
    0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01,
    0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, 0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99,
    0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b,
    0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

// RFC 5769 2.3: the IPv6 response, 2001:db8:1234:5678:11:2233:4455:6677 port 32853.
const std::vector<uint8_t> kSampleResponseV6 = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6,
    0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76,
    0x65, 0x63, 0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01,
    0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9,
    0x00, 0x08, 0x00, 0x14, 0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9,
    0x7c, 0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb,
    0x0b, 0x4c};

// The sample request read with the sample password: every ICE attribute is decoded, and
// MESSAGE-INTEGRITY is checked against that password.
TEST(StunMessage, ReadsTheSampleRequest) {
  StunMessageView m;
  ASSERT_EQ(ReadStunMessage(kSampleRequest.data(), kSampleRequest.size(), kSamplePassword, m),
            StunCheck::kOk);
  EXPECT_EQ(m.type, kStunBindingRequest);
  EXPECT_EQ(m.username, "evtj:h6vY");
  EXPECT_TRUE(m.hasPriority);
  EXPECT_EQ(m.priority, 0x6e0001ffu);
  EXPECT_TRUE(m.iceControlled);
  EXPECT_FALSE(m.iceControlling);
  EXPECT_EQ(m.tieBreaker, 0x932ff9b151263b36ull);
  EXPECT_TRUE(m.hasIntegrity);
  EXPECT_TRUE(m.hasFingerprint);
  // The same bytes with another password still parse but fail the HMAC check, which is reported
  // apart from bytes that are not STUN.
  EXPECT_EQ(ReadStunMessage(kSampleRequest.data(), kSampleRequest.size(), "wrong", m),
            StunCheck::kBadIntegrity);
}

// A binding response is accepted only if it echoes the expected transaction ID and its integrity
// checks with the password. The XOR-mapped address then comes back unmasked.
TEST(StunMessage, ReadsTheSampleResponses) {
  struct Case {
    const std::vector<uint8_t>* bytes;
    int family;
    std::vector<uint8_t> address;
  } cases[] = {
      {&kSampleResponseV4, 4, {192, 0, 2, 1}},
      {&kSampleResponseV6, 6, {0x20, 0x01, 0x0d, 0xb8, 0x12, 0x34, 0x56, 0x78, 0x00, 0x11, 0x22,
                               0x33, 0x44, 0x55, 0x66, 0x77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    StunMessageView m;
    ASSERT_EQ(ReadStunBindingResponse(c.bytes->data(), c.bytes->size(), kSampleTransaction,
                                      kSamplePassword, m),
              StunResponse::kSuccess);
    EXPECT_EQ(m.xorMapped.family, c.family);
    EXPECT_EQ(m.xorMapped.port, 32853);
    // Only the first 4 bytes are compared for IPv4 and all 16 for IPv6, as many as the case's
    // address holds.
    EXPECT_EQ(std::vector<uint8_t>(m.xorMapped.bytes, m.xorMapped.bytes + c.address.size()),
              c.address);
    uint8_t other[12];
    std::memcpy(other, kSampleTransaction, 12);
    // Flipping the last bit of the expected transaction ID makes an otherwise valid response
    // someone else's.
    other[11] ^= 1;
    EXPECT_EQ(ReadStunBindingResponse(c.bytes->data(), c.bytes->size(), other, kSamplePassword, m),
              StunResponse::kNotOurs);
  }
}

// Every single-bit change is caught by the fingerprint or the integrity (or
// breaks the framing), except in FINGERPRINT's type: that makes it an unknown
// attribute behind the integrity, which is ignored. Every cut leaves a
// message that is not STUN.
TEST(StunMessage, RejectsTamperedAndTruncatedMessages) {
  // FINGERPRINT is the last attribute: 2 type bytes, 2 length bytes and a 4-byte value, so its
  // type starts 8 bytes from the end. For the 108-byte sample that is byte 100.
  const size_t fingerprintType = kSampleRequest.size() - 8;
  for (size_t i = 0; i < kSampleRequest.size() * 8; ++i) {
    // The two type bytes are the one region the header comment exempts, so they are skipped.
    if (i / 8 == fingerprintType || i / 8 == fingerprintType + 1) continue;
    std::vector<uint8_t> bytes = kSampleRequest;
    // Bit i % 8 of byte i / 8 is flipped, which covers all 864 bits of the sample once each.
    bytes[i / 8] ^= static_cast<uint8_t>(1 << (i % 8));
    StunMessageView m;
    EXPECT_NE(ReadStunMessage(bytes.data(), bytes.size(), kSamplePassword, m), StunCheck::kOk)
        << "bit " << i;
  }
  for (size_t n = 0; n < kSampleRequest.size(); ++n) {
    StunMessageView m;
    // Every shorter prefix, the empty one included, is rejected as not STUN before any password
    // check, even with an empty password.
    EXPECT_EQ(ReadStunMessage(kSampleRequest.data(), n, "", m), StunCheck::kNotStun) << n;
  }
}

TEST(StunMessage, RequestCarriesTheCheckAttributesAndVerifies) {
  const uint8_t transaction[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Case {
    bool controlling;
    bool useCandidate;
  } cases[] = {{true, false}, {true, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.controlling << c.useCandidate);
    StunRequestParams p;
    // A 15-byte username needs one byte of padding to reach the 4-byte boundary.
    p.username = "remoteUfrag:loc";  // 15 bytes: padding needed
    p.password = "remote-password-0123456";
    p.priority = 0x7e7f00ff;
    p.controlling = c.controlling;
    p.tieBreaker = 0x0102030405060708ull;
    p.useCandidate = c.useCandidate;
    uint8_t out[kStunMaxMessageSize];
    const size_t n = WriteStunBindingRequest(p, transaction, out, sizeof(out));
    ASSERT_GT(n, 0u);
    // Every attribute is padded to 4 bytes, so the whole message length is a multiple of 4.
    EXPECT_EQ(n % 4, 0u);
    StunMessageView m;
    ASSERT_EQ(ReadStunMessage(out, n, p.password, m), StunCheck::kOk);
    EXPECT_EQ(m.type, kStunBindingRequest);
    EXPECT_EQ(std::memcmp(m.transactionId, transaction, 12), 0);
    EXPECT_EQ(m.username, p.username);
    EXPECT_EQ(m.priority, p.priority);
    EXPECT_EQ(m.iceControlling, c.controlling);
    EXPECT_EQ(m.iceControlled, !c.controlling);
    EXPECT_EQ(m.tieBreaker, p.tieBreaker);
    EXPECT_EQ(m.useCandidate, c.useCandidate);
    EXPECT_TRUE(m.hasFingerprint);
    // The request is signed with p.password; any other password fails integrity.
    EXPECT_EQ(ReadStunMessage(out, n, "other", m), StunCheck::kBadIntegrity);
    // Too small a buffer writes nothing usable.
    for (size_t capacity : {size_t{0}, size_t{19}, n - 1}) {
      // 0 bytes, 19 bytes (one short of the 20-byte header) and one byte short of the full request
      // all return 0 rather than a partial message.
      EXPECT_EQ(WriteStunBindingRequest(p, transaction, out, capacity), 0u) << capacity;
    }
  }
}

// Consent freshness both ways: a peer's request signed with our password and
// naming our ufrag first is answered with its own address; others are not.
TEST(StunMessage, AnswersOnlyRequestsForUs) {
  const uint8_t transaction[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1};
  StunAddress from;
  from.family = 6;
  from.port = 50000;
  // An IPv6 source address of bytes 0xA0 to 0xAF, which the answer has to reflect exactly.
  for (int i = 0; i < 16; ++i) from.bytes[i] = static_cast<uint8_t>(0xA0 + i);
  struct Case {
    const char* username;
    const char* password;
    bool answered;
  } cases[] = {
      {"local:remote", "localpassword", true},
      {"local:remote", "notourpassword", false},
      {"other:remote", "localpassword", false},
      {"localx:remote", "localpassword", false},
      {"local", "localpassword", false},
  };
  // A request is answered only if it is signed with our password and its username has "local"
  // followed by a colon before anything else. "localx:remote" and a bare "local" are both refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.username);
    StunRequestParams p;
    p.username = c.username;
    p.password = c.password;
    p.controlling = false;
    uint8_t request[kStunMaxMessageSize];
    const size_t n = WriteStunBindingRequest(p, transaction, request, sizeof(request));
    ASSERT_GT(n, 0u);
    uint8_t answer[kStunMaxMessageSize];
    const size_t a =
        AnswerStunBindingRequest(request, n, "local", "localpassword", from, answer, sizeof(answer));
    // AnswerStunBindingRequest returns 0 for every refused request and the answer's length
    // otherwise.
    ASSERT_EQ(a != 0, c.answered);
    if (!c.answered) continue;
    StunMessageView m;
    // The answer is signed with our own password and echoes the request's transaction ID, so the
    // peer's response reader accepts it.
    ASSERT_EQ(ReadStunBindingResponse(answer, a, transaction, "localpassword", m),
              StunResponse::kSuccess);
    EXPECT_EQ(m.xorMapped.family, 6);
    EXPECT_EQ(m.xorMapped.port, 50000);
    EXPECT_EQ(std::memcmp(m.xorMapped.bytes, from.bytes, 16), 0);
  }
}

TEST(StunMessage, ReadsAnErrorResponse) {
  // 487 Role Conflict, hand-built, with a fingerprint and no integrity.
  std::vector<uint8_t> bytes = {0x01, 0x11, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42};
  bytes.insert(bytes.end(), kSampleTransaction, kSampleTransaction + 12);
  // An ERROR-CODE attribute: 4 bytes of code (class 4, number 87, so 487) and the 13-byte reason
  // make length 17 (0x11), padded with 3 zeros to 24 bytes.
  const uint8_t error[] = {0x00, 0x09, 0x00, 0x11, 0, 0, 4, 87, 'R', 'o', 'l', 'e', ' ',
                           'C',  'o',  'n',  'f',  'l', 'i', 'c', 't', 0, 0, 0};
  bytes.insert(bytes.end(), error, error + sizeof(error));
  bytes.insert(bytes.end(), {0x80, 0x28, 0x00, 0x04, 0, 0, 0, 0});
  // The length field counts only what follows the 20-byte header: 24 + 8 = 32. It must be set
  // before the CRC, because the CRC covers the header.
  bytes[3] = static_cast<uint8_t>(bytes.size() - 20);
  // The CRC covers everything before the FINGERPRINT attribute, so the 8 bytes of that attribute
  // are left out, and the result is XORed with the constant STUN defines.
  const uint32_t crc = StunCrc32(bytes.data(), bytes.size() - 8) ^ 0x5354554e;
  // The CRC is stored big-endian in the last four bytes, in place of the zero placeholder.
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  StunMessageView m;
  ASSERT_EQ(ReadStunBindingResponse(bytes.data(), bytes.size(), kSampleTransaction, "", m),
            StunResponse::kError);
  EXPECT_EQ(m.errorCode, 487);
  EXPECT_EQ(m.errorReason, "Role Conflict");
  // With a password expected, the missing integrity makes it invalid.
  EXPECT_EQ(ReadStunMessage(bytes.data(), bytes.size(), "pw", m), StunCheck::kNoIntegrity);
}

// A first byte of 22 leaves the top two bits zero, as in STUN, so the DTLS record must be told
// apart by more than those bits; 0x80 is RTP version 2.
TEST(StunMessage, TellsStunFromDtlsAndRtp) {
  EXPECT_TRUE(LooksLikeStun(kSampleRequest.data(), kSampleRequest.size()));
  std::vector<uint8_t> dtls(40, 0);
  dtls[0] = 22;  // handshake record
  EXPECT_FALSE(LooksLikeStun(dtls.data(), dtls.size()));
  std::vector<uint8_t> rtp(40, 0);
  rtp[0] = 0x80;
  EXPECT_FALSE(LooksLikeStun(rtp.data(), rtp.size()));
}

}  // namespace
