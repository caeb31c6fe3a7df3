// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/tls/gnutls_credentials.h"

#include <cstdlib>

#include "runtime/debug_log.h"

namespace {

// Fills one GnuTLS credentials record with the authorities a TLS client trusts and frees it with
// the object. Get returns null until Load has allocated the record, and a failed allocation sets
// the pointer back to null, so the destructor then skips it.
constexpr char kExtraAuthoritiesVariable[] = "KAVO_EXTRA_CA_FILE";

}  // namespace

GnutlsCredentials::GnutlsCredentials() = default;

GnutlsCredentials::~GnutlsCredentials() {
  if (credentials_ != nullptr) {
    gnutls_certificate_free_credentials(credentials_);
  }
}

bool GnutlsCredentials::Load() {
  const int allocated = gnutls_certificate_allocate_credentials(&credentials_);
  if (allocated < 0) {
    credentials_ = nullptr;
    DebugLog("TLS credentials not allocated: %s", gnutls_strerror(allocated));
    return false;
  }
  const int system = gnutls_certificate_set_x509_system_trust(credentials_);
  if (system < 0) {
    DebugLog("system trust store not loaded: %s", gnutls_strerror(system));
  }
  const char* extraFile = std::getenv(kExtraAuthoritiesVariable);
  if (extraFile != nullptr && *extraFile != '\0') {
    const int extra = gnutls_certificate_set_x509_trust_file(credentials_, extraFile, GNUTLS_X509_FMT_PEM);
    // The call returns the number of certificates read, so 0 is no error code and gets its own
    // text.
    if (extra <= 0) {
      DebugLog("%s %s not loaded: %s", kExtraAuthoritiesVariable, extraFile,
               extra < 0 ? gnutls_strerror(extra) : "no certificate in it");
    }
  }
  return true;
}
