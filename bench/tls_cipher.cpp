// What the TLS library's record ciphers cost here, per GB of plaintext, for
// the suites an RTMPS client may negotiate, at full (16 KiB) records and at
// the size of an audio message; and whether it uses the CPU's AES and
// carry-less multiply instructions. Built only with mbedTLS.
//
// usage: bench_tls_cipher [MB]   (default 256 MB per cipher and size)
#include <mbedtls/aesni.h>
#include <mbedtls/chachapoly.h>
#include <mbedtls/gcm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

struct Cipher {
  const char* name;
  int aesBits;  // 0: ChaCha20-Poly1305
};

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 256;
#if defined(MBEDTLS_AESNI_C) && defined(MBEDTLS_HAVE_X86_64)
  std::printf("AES-NI used: %s, carry-less multiply used: %s\n",
              mbedtls_aesni_has_support(MBEDTLS_AESNI_AES) ? "yes" : "no",
              mbedtls_aesni_has_support(MBEDTLS_AESNI_CLMUL) ? "yes" : "no");
#else
  std::printf("AES-NI: not built in\n");
#endif
  const Cipher ciphers[] = {{"AES-128-GCM", 128}, {"AES-256-GCM", 256}, {"CHACHA20-POLY1305", 0}};
  const size_t sizes[] = {16384, 400};
  std::vector<unsigned char> in(16384, 0x5A), out(16384);
  unsigned char key[32] = {1, 2, 3}, nonce[12] = {4}, aad[13] = {5}, tag[16];
  std::printf("%-18s %8s %10s\n", "cipher", "record", "CPU s/GB");
  for (const Cipher& c : ciphers) {
    for (size_t size : sizes) {
      const long records = static_cast<long>(megabytes * 1e6 / static_cast<double>(size));
      mbedtls_gcm_context gcm;
      mbedtls_chachapoly_context chacha;
      mbedtls_gcm_init(&gcm);
      mbedtls_chachapoly_init(&chacha);
      if (c.aesBits != 0) {
        mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, static_cast<unsigned>(c.aesBits));
      } else {
        mbedtls_chachapoly_setkey(&chacha, key);
      }
      const double start = CpuSeconds();
      for (long i = 0; i < records; ++i) {
        nonce[11] = static_cast<unsigned char>(i);
        if (c.aesBits != 0) {
          mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, size, nonce, sizeof nonce, aad,
                                    sizeof aad, in.data(), out.data(), sizeof tag, tag);
        } else {
          mbedtls_chachapoly_encrypt_and_tag(&chacha, size, nonce, aad, sizeof aad, in.data(),
                                             out.data(), tag);
        }
      }
      const double seconds = CpuSeconds() - start;
      std::printf("%-18s %8zu %10.2f\n", c.name, size,
                  seconds / (static_cast<double>(records) * static_cast<double>(size) / 1e9));
      mbedtls_gcm_free(&gcm);
      mbedtls_chachapoly_free(&chacha);
    }
  }
  return out[0] == 0x42 ? 1 : 0;  // keeps the work
}
