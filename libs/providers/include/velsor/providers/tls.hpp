#pragma once
// The one TLS profile of the process, and TLS client configurations built on it.
//
// Every TLS client configuration of the program is built on the process-wide default profile:
// TLS 1.2 or 1.3; the suites TLS13_AES_256_GCM_SHA384, TLS13_AES_128_GCM_SHA256,
// TLS13_CHACHA20_POLY1305_SHA256, then ECDHE with ECDSA or RSA and AES-256-GCM, AES-128-GCM or
// ChaCha20-Poly1305, in that order; the groups X25519, secp256r1 and secp384r1. (The hybrid
// X25519MLKEM768 group is not offered: OpenSSL 3.0 does not have it.) Certificates are always
// verified and the host name checked; SNI is sent for DNS names.
#include <cstdint>
#include <memory>
#include <string>

#include "velsor/core/result.hpp"

namespace velsor {

// Makes sure the process-wide default profile exists; the first caller builds it, every later
// or concurrent caller keeps the winner's. Never fails.
void install_default_crypto_provider();

namespace tls_detail {
// How many times a profile was built (tests).
std::uint64_t profile_builds();
}  // namespace tls_detail

// A TLS client configuration: the default profile plus a set of trust anchors.
class TlsClientConfig {
 public:
  // Trust anchors from a PEM bundle. Fails with "no native root CA certificates found
  // (errors: [...])" when the bundle yields no certificate.
  static Result<TlsClientConfig> from_pem_file(const std::string& path);
  // The system bundle (ca-certificates), read afresh on each call.
  static Result<TlsClientConfig> system_roots();

  struct Impl;
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  explicit TlsClientConfig(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// The system bundle's path.
std::string system_root_bundle_path();

}  // namespace velsor
