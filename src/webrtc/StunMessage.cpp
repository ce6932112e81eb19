/*
 * Builds and reads STUN Binding messages in caller buffers. Writing goes through MessageWriter,
 * which appends attributes in order and rewrites the header length after each one, so
 * MESSAGE-INTEGRITY and then FINGERPRINT, added last in that order, are computed over a header
 * whose length already counts them. Reading walks the attributes once and fills a StunMessageView
 * whose views point into the input. It checks FINGERPRINT with StunCrc32 and MESSAGE-INTEGRITY
 * with an HMAC-SHA1 over a rewritten header copy. ReadStunBindingResponse and
 * AnswerStunBindingRequest build on that reader, and the answer reuses WriteStunBindingSuccess.
 */
#include "webrtc/StunMessage.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

namespace {

enum : uint16_t {
  kAttrMappedAddress = 0x0001,
  kAttrUsername = 0x0006,
  kAttrMessageIntegrity = 0x0008,
  kAttrErrorCode = 0x0009,
  kAttrXorMappedAddress = 0x0020,
  kAttrPriority = 0x0024,
  kAttrUseCandidate = 0x0025,
  kAttrFingerprint = 0x8028,
  kAttrIceControlled = 0x8029,
  kAttrIceControlling = 0x802A,
};

// XORed into the CRC-32 before it is stored in FINGERPRINT, and again when a received FINGERPRINT
// is checked.
constexpr uint32_t kFingerprintXor = 0x5354554e;
constexpr size_t kIntegritySize = 20;  // HMAC-SHA1
constexpr size_t kAttrHeaderSize = 4;

// Big-endian helpers, since every STUN integer is in network order: bytes 0x21 0x12 read as
// 0x2112.
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// HMAC-SHA1 keyed with the short-term password over two consecutive parts
// (a header copy and the attributes behind it).
bool HmacSha1(std::string_view key, const uint8_t* a, size_t aLength, const uint8_t* b,
              size_t bLength, uint8_t* mac) {
  // A fresh MAC and context are fetched on each call and freed before returning; if the fetch
  // fails, ctx stays null, ok is false and mac is left untouched.
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  EVP_MAC_CTX* ctx = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA1"), 0),
      OSSL_PARAM_construct_end()};
  uint8_t out[EVP_MAX_MD_SIZE];
  size_t outLength = 0;
  // The length passed stays key.size(), so an empty password still yields an HMAC under a
  // zero-length key.
  static const unsigned char kEmptyKey = 0;  // HMAC_init refuses a null key
  const bool ok =
      ctx &&
      EVP_MAC_init(ctx, key.empty() ? &kEmptyKey : reinterpret_cast<const unsigned char*>(key.data()),
                   key.size(), params) &&
      EVP_MAC_update(ctx, a, aLength) && (bLength == 0 || EVP_MAC_update(ctx, b, bLength)) &&
      EVP_MAC_final(ctx, out, &outLength, sizeof(out)) && outLength == 20;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(hmac);
  // mac is written only on success; MessageWriter::Integrity does not set m_failed on this
  // failure, so callers must act on the returned false.
  if (ok) std::memcpy(mac, out, 20);
  return ok;
}

// Rounds up to the 4-byte attribute alignment: 0 gives 0, 5 gives 8, 20 gives 20.
size_t Padded(size_t n) {
  return (n + 3) & ~static_cast<size_t>(3);
}

// A bounded writer of one message: attributes appended, the header's length
// kept up to date so integrity and fingerprint see the right value.
class MessageWriter {
 public:
  MessageWriter(uint8_t* out, size_t capacity) : m_out(out), m_capacity(capacity) {}

  // Must be called first: it sets m_size to the header size and the length field to 0, and every
  // later attribute is appended behind it.
  bool Header(uint16_t type, const uint8_t* transactionId) {
    if (m_capacity < kStunHeaderSize) return Fail();
    Put16(m_out, type);
    Put16(m_out + 2, 0);
    Put32(m_out + 4, kStunMagicCookie);
    std::memcpy(m_out + 8, transactionId, kStunTransactionIdSize);
    m_size = kStunHeaderSize;
    return true;
  }

  // Reserves an attribute of valueLength bytes (zero padding) and returns its value.
  uint8_t* Attribute(uint16_t type, size_t valueLength) {
    const size_t total = kAttrHeaderSize + Padded(valueLength);
    // m_size grows only by totals that passed this check, so it never exceeds m_capacity and the
    // subtraction cannot wrap. Once failed, every later call fails too, and Finish returns 0.
    if (m_failed || valueLength > 0xFFFF || m_capacity - m_size < total) {
      Fail();
      return nullptr;
    }
    uint8_t* p = m_out + m_size;
    Put16(p, type);
    Put16(p + 2, static_cast<uint16_t>(valueLength));
    // The header stores the unpadded length while m_size advances by the padded one: a 5-byte
    // USERNAME records 5 and advances 12 bytes, the padding zeroed.
    std::memset(p + kAttrHeaderSize, 0, Padded(valueLength));
    m_size += total;
    // Rewritten after every attribute so the header length always counts everything appended so
    // far, which the integrity and fingerprint computations depend on.
    Put16(m_out + 2, static_cast<uint16_t>(m_size - kStunHeaderSize));
    return p + kAttrHeaderSize;
  }

  bool Bytes(uint16_t type, const void* data, size_t length) {
    uint8_t* v = Attribute(type, length);
    // A zero-length value, as USE-CANDIDATE has, reserves only the 4-byte attribute header, and
    // data may then be null.
    if (v && length) std::memcpy(v, data, length);
    return v != nullptr;
  }

  bool U32(uint16_t type, uint32_t value) {
    uint8_t* v = Attribute(type, 4);
    if (v) Put32(v, value);
    return v != nullptr;
  }

  bool U64(uint16_t type, uint64_t value) {
    uint8_t* v = Attribute(type, 8);
    if (v) {
      Put32(v, static_cast<uint32_t>(value >> 32));
      Put32(v + 4, static_cast<uint32_t>(value));
    }
    return v != nullptr;
  }

  bool Integrity(std::string_view password) {
    // covered is taken before reserving the attribute: the HMAC spans the header and the
    // attributes before MESSAGE-INTEGRITY, yet the header length, already updated by Attribute,
    // includes MESSAGE-INTEGRITY itself. It must run before Fingerprint.
    const size_t covered = m_size;
    uint8_t* v = Attribute(kAttrMessageIntegrity, kIntegritySize);
    return v && HmacSha1(password, m_out, covered, nullptr, 0, v);
  }

  bool Fingerprint() {
    // The CRC covers everything before FINGERPRINT, MESSAGE-INTEGRITY included, with the header
    // length already counting the 8 bytes of FINGERPRINT.
    const size_t covered = m_size;
    uint8_t* v = Attribute(kAttrFingerprint, 4);
    if (v) Put32(v, StunCrc32(m_out, covered) ^ kFingerprintXor);
    return v != nullptr;
  }

  // 0 on any recorded failure, so a partly written buffer is never reported as a message.
  size_t Finish() const { return m_failed ? 0 : m_size; }

 private:
  bool Fail() {
    m_failed = true;
    return false;
  }

  uint8_t* m_out;
  size_t m_capacity;
  size_t m_size = 0;
  bool m_failed = false;
};

// Checks the family and length, un-xors the port and copies the address bytes still xored;
// XorAddressInPlace finishes them. Family 1 reads 4 address bytes, 2 reads 16, and any other
// leaves address untouched and returns false.
bool ReadXorAddress(const uint8_t* v, size_t length, StunAddress& address) {
  if (length < 4) return false;
  const uint8_t family = v[1];
  const size_t addressLength = family == 1 ? 4 : family == 2 ? 16 : 0;
  if (addressLength == 0 || length < 4 + addressLength) return false;
  StunAddress a;
  a.family = family == 1 ? 4 : 6;
  // The port is xored with the high 16 bits of the magic cookie.
  a.port = static_cast<uint16_t>(Get16(v + 2) ^ (kStunMagicCookie >> 16));
  // The address is xored with the magic cookie and then the transaction id,
  // which follow each other in the header.
  for (size_t i = 0; i < addressLength; ++i) {
    a.bytes[i] = v[4 + i];
  }
  address = a;
  return true;
}

void XorAddressInPlace(StunAddress& a, const uint8_t* header) {
  const size_t n = a.family == 4 ? 4 : 16;
  // header[4..19] holds the magic cookie followed by the transaction id, so one pass undoes the
  // xor for IPv4 (cookie only) and IPv6 (cookie and id).
  for (size_t i = 0; i < n; ++i) a.bytes[i] ^= header[4 + i];
}

bool WriteXorAddress(MessageWriter& w, const StunAddress& a, const uint8_t* transactionId) {
  const size_t n = a.family == 4 ? 4 : 16;
  uint8_t* v = w.Attribute(kAttrXorMappedAddress, 4 + n);
  if (!v) return false;
  // key rebuilds the same 16 bytes the reader takes from the header: cookie, then transaction id.
  // The first value byte stays zero from Attribute's memset.
  uint8_t key[16];
  Put32(key, kStunMagicCookie);
  std::memcpy(key + 4, transactionId, kStunTransactionIdSize);
  v[1] = a.family == 4 ? 1 : 2;
  Put16(v + 2, static_cast<uint16_t>(a.port ^ (kStunMagicCookie >> 16)));
  for (size_t i = 0; i < n; ++i) v[4 + i] = a.bytes[i] ^ key[i];
  return true;
}

}  // namespace

// The table is built once, on the first call, by the function-local static; the loop is the
// byte-wise reflected CRC with all-ones initial value and final inversion.
uint32_t StunCrc32(const uint8_t* data, size_t length) {
  static const struct Table {
    uint32_t v[256];
    Table() {
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        v[i] = c;
      }
    }
  } table;
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = table.v[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

size_t WriteStunBindingRequest(const StunRequestParams& params, const uint8_t* transactionId,
                               uint8_t* out, size_t capacity) {
  MessageWriter w(out, capacity);
  // Attribute order is USERNAME, PRIORITY, the role attribute carrying the tie-breaker, optional
  // USE-CANDIDATE, MESSAGE-INTEGRITY keyed with params.password, and FINGERPRINT last; the &&
  // chain stops at the first failure.
  const bool ok = w.Header(kStunBindingRequest, transactionId) &&
                  w.Bytes(kAttrUsername, params.username.data(), params.username.size()) &&
                  w.U32(kAttrPriority, params.priority) &&
                  w.U64(params.controlling ? kAttrIceControlling : kAttrIceControlled,
                        params.tieBreaker) &&
                  (!params.useCandidate || w.Bytes(kAttrUseCandidate, nullptr, 0)) &&
                  w.Integrity(params.password) && w.Fingerprint();
  return ok ? w.Finish() : 0;
}

size_t WriteStunBindingSuccess(const uint8_t* transactionId, const StunAddress& mapped,
                               std::string_view password, uint8_t* out, size_t capacity) {
  // WriteXorAddress treats any family other than 4 as 16 address bytes, so other values are
  // refused here.
  if (mapped.family != 4 && mapped.family != 6) return 0;
  MessageWriter w(out, capacity);
  const bool ok = w.Header(kStunBindingSuccess, transactionId) &&
                  WriteXorAddress(w, mapped, transactionId) && w.Integrity(password) &&
                  w.Fingerprint();
  return ok ? w.Finish() : 0;
}

bool LooksLikeStun(const uint8_t* data, size_t length) {
  // Only the first byte and the cookie are tested; header length and attribute framing are left to
  // ReadStunMessage.
  return length >= kStunHeaderSize && data[0] < 4 && Get32(data + 4) == kStunMagicCookie;
}

StunCheck ReadStunMessage(const uint8_t* data, size_t length, std::string_view password,
                          StunMessageView& message) {
  // Reset first so that every early return leaves defaults, not fields from an earlier message.
  message = StunMessageView();
  if (!LooksLikeStun(data, length) || (data[0] & 0xC0) != 0) return StunCheck::kNotStun;
  const size_t bodyLength = Get16(data + 2);
  // The length field must be a multiple of four and account for the datagram exactly: 100 bytes
  // read need a length of 80.
  if (bodyLength % 4 != 0 || kStunHeaderSize + bodyLength != length) return StunCheck::kNotStun;
  message.type = Get16(data);
  message.transactionId = data + 8;

  size_t integrityAt = 0;  // offset of the MESSAGE-INTEGRITY attribute, 0 when none
  size_t pos = kStunHeaderSize;
  while (pos < length) {
    if (length - pos < kAttrHeaderSize) return StunCheck::kNotStun;
    const uint16_t type = Get16(data + pos);
    const size_t valueLength = Get16(data + pos + 2);
    const uint8_t* v = data + pos + kAttrHeaderSize;
    // The padded value must fit in what remains; the last attribute's padding is required too.
    if (length - pos - kAttrHeaderSize < Padded(valueLength)) return StunCheck::kNotStun;
    const size_t at = pos;
    pos += kAttrHeaderSize + Padded(valueLength);
    if (type == kAttrFingerprint) {
      // Always last: it covers everything before it.
      if (valueLength != 4 || pos != length) return StunCheck::kNotStun;
      if ((StunCrc32(data, at) ^ kFingerprintXor) != Get32(v)) return StunCheck::kBadFingerprint;
      message.hasFingerprint = true;
      break;
    }
    if (integrityAt != 0) continue;  // only FINGERPRINT counts after the integrity
    switch (type) {
      case kAttrMessageIntegrity:
        if (valueLength != kIntegritySize) return StunCheck::kNotStun;
        // 0 can mean none because no attribute starts before offset 20.
        integrityAt = at;
        break;
      case kAttrUsername:
        message.username = std::string_view(reinterpret_cast<const char*>(v), valueLength);
        break;
      case kAttrXorMappedAddress:
        // On a malformed address xorMapped keeps family 0, which ReadStunBindingResponse treats as
        // invalid.
        if (ReadXorAddress(v, valueLength, message.xorMapped)) {
          XorAddressInPlace(message.xorMapped, data);
        }
        break;
      case kAttrErrorCode:
        if (valueLength >= 4) {
          // The class sits in the low three bits of the third byte and the number in the fourth:
          // class 4 and number 1 give 401.
          message.errorCode = (v[2] & 0x7) * 100 + v[3];
          message.errorReason =
              std::string_view(reinterpret_cast<const char*>(v + 4), valueLength - 4);
        }
        break;
      case kAttrPriority:
        if (valueLength == 4) {
          message.priority = Get32(v);
          message.hasPriority = true;
        }
        break;
      case kAttrUseCandidate:
        message.useCandidate = true;
        break;
      case kAttrIceControlling:
      case kAttrIceControlled:
        if (valueLength == 8) {
          (type == kAttrIceControlling ? message.iceControlling : message.iceControlled) = true;
          message.tieBreaker = static_cast<uint64_t>(Get32(v)) << 32 | Get32(v + 4);
        }
        break;
      default:
        break;  // comprehension-optional or unknown: nothing we act on
    }
  }

  message.hasIntegrity = integrityAt != 0;
  // An empty password skips integrity entirely, leaving only framing and fingerprint checks.
  if (!password.empty()) {
    if (integrityAt == 0) return StunCheck::kNoIntegrity;
    // The HMAC covers the header with its length counting up to the end of
    // the integrity attribute, and everything before that attribute.
    uint8_t header[kStunHeaderSize];
    std::memcpy(header, data, kStunHeaderSize);
    // With MESSAGE-INTEGRITY at offset 60 the length becomes 60 + 4 + 20 - 20 = 64, leaving any
    // FINGERPRINT behind it out of the count.
    Put16(header + 2,
          static_cast<uint16_t>(integrityAt + kAttrHeaderSize + kIntegritySize - kStunHeaderSize));
    uint8_t mac[kIntegritySize];
    const bool computed = HmacSha1(password, header, kStunHeaderSize, data + kStunHeaderSize,
                                   integrityAt - kStunHeaderSize, mac);
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (!computed || CRYPTO_memcmp(mac, data + integrityAt + kAttrHeaderSize, kIntegritySize) != 0) {
      return StunCheck::kBadIntegrity;
    }
  }
  return StunCheck::kOk;
}

StunResponse ReadStunBindingResponse(const uint8_t* data, size_t length,
                                     const uint8_t* transactionId, std::string_view password,
                                     StunMessageView& message) {
  // Every failed check, including missing integrity under a non-empty password, comes back as
  // kInvalid.
  if (ReadStunMessage(data, length, password, message) != StunCheck::kOk) {
    return StunResponse::kInvalid;
  }
  if (std::memcmp(message.transactionId, transactionId, kStunTransactionIdSize) != 0) {
    return StunResponse::kNotOurs;
  }
  // A success without a readable XOR-MAPPED-ADDRESS, or an error without ERROR-CODE, is invalid;
  // any other type, such as a request, is not ours.
  if (message.type == kStunBindingSuccess) {
    return message.xorMapped.family != 0 ? StunResponse::kSuccess : StunResponse::kInvalid;
  }
  if (message.type == kStunBindingError) {
    return message.errorCode != 0 ? StunResponse::kError : StunResponse::kInvalid;
  }
  return StunResponse::kNotOurs;
}

size_t AnswerStunBindingRequest(const uint8_t* data, size_t length, std::string_view localUfrag,
                                std::string_view localPassword, const StunAddress& from,
                                uint8_t* out, size_t capacity) {
  StunMessageView request;
  // An empty local password is refused here, since ReadStunMessage would then skip the integrity
  // check and unsigned requests would be answered.
  if (localPassword.empty() ||
      ReadStunMessage(data, length, localPassword, request) != StunCheck::kOk ||
      request.type != kStunBindingRequest) {
    return 0;
  }
  const std::string_view user = request.username;
  // USERNAME must be localUfrag followed by ':'; the part after may be empty. With localUfrag
  // "ab", "ab:xy" is answered, while "abc:xy" and "ab" are not.
  if (user.size() <= localUfrag.size() || user.compare(0, localUfrag.size(), localUfrag) != 0 ||
      user[localUfrag.size()] != ':') {
    return 0;
  }
  // The response echoes the request's transaction id, reports from, the address the request came
  // from, and is signed with the same local password.
  return WriteStunBindingSuccess(request.transactionId, from, localPassword, out, capacity);
}
