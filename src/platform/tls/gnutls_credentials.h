// SPDX-License-Identifier: GPL-2.0-or-later
// The certificate authorities a TLS client trusts: the system store, plus
// those of the PEM file that KAVO_EXTRA_CA_FILE names (for private servers).
#pragma once

#include <gnutls/gnutls.h>

class GnutlsCredentials {
 public:
  GnutlsCredentials();
  ~GnutlsCredentials();
  GnutlsCredentials(const GnutlsCredentials&) = delete;
  GnutlsCredentials& operator=(const GnutlsCredentials&) = delete;

  // False (logged) when the record could not be allocated. Authorities
  // that fail to load are logged and left out: a server they would have
  // vouched for then fails verification.
  bool Load();
  gnutls_certificate_credentials_t Get() const { return credentials_; }

 private:
  gnutls_certificate_credentials_t credentials_ = nullptr;
};
