// What the TLS library's record ciphers cost here, per GB of plaintext, for
// the suites an RTMPS client may negotiate, at full (16 KiB) records and at
// the size of an audio message; and which cipher the transport puts first on
// this processor. Built only with a TLS library (OpenSSL's EVP interface, the
// same code the TLS records go through).
//
// usage: bench_tls_cipher [MB]   (default 256 MB per cipher and size)
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/CpuFeatures.h"

namespace {

double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

struct Cipher {
  const char* name;
  const EVP_CIPHER* (*make)();
};

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 256;
  std::printf("%s; AES instructions and carry-less multiply: %s (the transport offers %s first)\n",
              OpenSSL_version(OPENSSL_VERSION), TvkCpuHasAesGcm() ? "yes" : "no",
              TvkCpuHasAesGcm() ? "AES-GCM" : "ChaCha20-Poly1305");
  const Cipher ciphers[] = {{"AES-128-GCM", EVP_aes_128_gcm},
                            {"AES-256-GCM", EVP_aes_256_gcm},
                            {"CHACHA20-POLY1305", EVP_chacha20_poly1305}};
  const size_t sizes[] = {16384, 400};
  std::vector<unsigned char> in(16384, 0x5A), out(16384 + 32);
  unsigned char key[32] = {1, 2, 3}, nonce[12] = {4}, aad[13] = {5}, tag[16];
  std::printf("%-18s %8s %10s\n", "cipher", "record", "CPU s/GB");
  for (const Cipher& c : ciphers) {
    for (size_t size : sizes) {
      const long records = static_cast<long>(megabytes * 1e6 / static_cast<double>(size));
      EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
      EVP_EncryptInit_ex(context, c.make(), nullptr, key, nullptr);
      const double start = CpuSeconds();
      for (long i = 0; i < records; ++i) {
        // One record as TLS seals it: a fresh nonce, the header as
        // additional data, the payload, the tag.
        nonce[11] = static_cast<unsigned char>(i);
        int n = 0;
        EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nonce);
        EVP_EncryptUpdate(context, nullptr, &n, aad, sizeof aad);
        EVP_EncryptUpdate(context, out.data(), &n, in.data(), static_cast<int>(size));
        EVP_EncryptFinal_ex(context, out.data() + n, &n);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, sizeof tag, tag);
      }
      const double seconds = CpuSeconds() - start;
      std::printf("%-18s %8zu %10.2f\n", c.name, size,
                  seconds / (static_cast<double>(records) * static_cast<double>(size) / 1e9));
      EVP_CIPHER_CTX_free(context);
    }
  }
  return out[0] == 0x42 && tag[0] == 0x42 ? 1 : 0;  // keeps the work
}
