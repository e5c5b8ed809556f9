#pragma once
// The one TLS profile of the process, and TLS client configurations built on it.
//
// Every TLS client configuration of the program is built on the process-wide default profile:
// TLS 1.2 or 1.3; the suites TLS13_AES_256_GCM_SHA384, TLS13_AES_128_GCM_SHA256,
// TLS13_CHACHA20_POLY1305_SHA256, then ECDHE with ECDSA or RSA and AES-256-GCM, AES-128-GCM or
// ChaCha20-Poly1305, in that order; the groups X25519, secp256r1 and secp384r1. (The hybrid
// X25519MLKEM768 group is not offered: OpenSSL 3.0 does not have it.) Certificates are always
// verified and the host name checked; SNI is sent for DNS names.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "velsor/core/result.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::providers {

// Makes sure the process-wide default profile exists; the first caller builds it, every later
// or concurrent caller keeps the winner's. Never fails. Any thread, at any time. Called before
// any other use of OpenSSL in the process, it also keeps OpenSSL's state until the process has
// ended (no clean-up at exit under a TLS exchange of a thread still running).
void install_default_crypto_provider();

namespace tls_detail {

// The cipher suites and groups of a profile, as OpenSSL lists them.
struct Profile {
  const char* tls13_suites;
  const char* tls12_ciphers;
  const char* groups;
};

// The default profile, newly built.
std::unique_ptr<const Profile> default_profile();

// A slot that holds one profile for good. The first install wins; a caller that finds the slot
// filled builds nothing, and one that loses a race drops what it built. All functions: any
// thread.
class ProfileSlot {
 public:
  using Build = std::function<std::unique_ptr<const Profile>()>;

  ProfileSlot() = default;
  ~ProfileSlot();
  ProfileSlot(const ProfileSlot&) = delete;
  ProfileSlot& operator=(const ProfileSlot&) = delete;

  // Returns the installed profile: the one `build` made when this call won, else the winner's.
  const Profile& install(const Build& build);
  // The installed profile, or nullptr before the first install.
  const Profile* installed() const { return installed_.load(std::memory_order_acquire); }
  // How many profiles were built, and how many of them were dropped after losing a race.
  std::uint64_t builds() const { return builds_.load(std::memory_order_relaxed); }
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  // Null until the first successful install, then never changes again.
  std::atomic<const Profile*> installed_{nullptr};
  std::atomic<std::uint64_t> builds_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

// The process's slot, which install_default_crypto_provider fills.
ProfileSlot& process_profile();

}  // namespace tls_detail

// Why a TLS client configuration could not be built, with OpenSSL's own words.
struct TlsConfigFailure {
  enum class Kind : std::uint8_t {
    // OpenSSL refused the profile's suites or groups.
    profile_refused,
    // The root bundle yielded no certificate.
    no_root_certificates,
  };
  Kind kind = Kind::profile_refused;
  // The root bundle (no_root_certificates).
  std::string path;
  // OpenSSL's errors, as it reported them; may be empty.
  std::string words;

  // The failure as the log records it: "cannot configure the TLS profile: {words}", "no native
  // root CA certificates found (errors: [{words}])".
  std::string text() const;
  friend bool operator==(const TlsConfigFailure&, const TlsConfigFailure&) = default;
  // Written to a stream (a test's message) as its log text.
  template <class Stream>
    requires requires(Stream& out, const std::string& text) { out << text; }
  friend Stream& operator<<(Stream& out, const TlsConfigFailure& failure) {
    out << failure.text();
    return out;
  }
};

// What a person reads of it: the profile refused, or the bundle without root certificates,
// naming the bundle; OpenSSL's words are the log's. Any thread.
texts::Notice tls_failure_notice(const TlsConfigFailure& failure);

// A TLS client configuration: the default profile plus a set of trust anchors. It does not
// change once built, and copies of it may be used by connects on any thread.
class TlsClientConfig {
 public:
  // Trust anchors from a PEM bundle. Fails with no_root_certificates when the bundle yields no
  // certificate.
  static Result<TlsClientConfig, TlsConfigFailure> from_pem_file(const std::string& path);
  // The system bundle (ca-certificates), read afresh on each call. Both builders: any thread.
  static Result<TlsClientConfig, TlsConfigFailure> system_roots();

  struct Impl;
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  explicit TlsClientConfig(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// The system bundle's path.
std::string system_root_bundle_path();

}  // namespace velsor::providers
