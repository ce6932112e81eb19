// The "ROOT" system store through CryptoAPI: every certificate, as DER.
#include "platform/SystemRoots.h"

#include "platform/Platform.h"

#include <wincrypt.h>

// Passes each DER certificate of the store to add and counts those add accepts with a nonzero
// result; returns 0 when the store cannot be opened.
int TvkForEachSystemRoot(int (*add)(void* context, const unsigned char* data, size_t length),
                         void* context) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return 0;
  int taken = 0;
  PCCERT_CONTEXT cert = nullptr;
  // Passing the previous context to the next call frees it, so nothing is left to free once the
  // enumeration returns null.
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    if (cert->dwCertEncodingType == X509_ASN_ENCODING &&
        add(context, cert->pbCertEncoded, cert->cbCertEncoded) != 0) {
      ++taken;
    }
  }
  CertCloseStore(store, 0);
  return taken;
}
