#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include "tls_impl.hpp"
#include "velsor/core/openssl_errors.hpp"

namespace velsor::providers {
namespace {

const tls_detail::Profile& profile() {
  return tls_detail::process_profile().install(&tls_detail::default_profile);
}

}  // namespace

namespace tls_detail {

std::unique_ptr<const Profile> default_profile() {
  return std::make_unique<const Profile>(Profile{
      "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256",
      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
      "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305",
      "X25519:P-256:P-384",
  });
}

ProfileSlot::~ProfileSlot() {
  delete installed_.load(std::memory_order_acquire);
}

const Profile& ProfileSlot::install(const Build& build) {
  if (const Profile* current = installed()) return *current;
  std::unique_ptr<const Profile> built = build();
  builds_.fetch_add(1, std::memory_order_relaxed);
  const Profile* expected = nullptr;
  if (installed_.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel)) {
    return *built.release();  // the slot owns it from here on
  }
  // Another thread installed first: its profile stays and ours is dropped.
  dropped_.fetch_add(1, std::memory_order_relaxed);
  return *expected;
}

ProfileSlot& process_profile() {
  // Never destroyed: TLS contexts may still be built while static objects are torn down.
  static ProfileSlot* const slot = new ProfileSlot;
  return *slot;
}

}  // namespace tls_detail

void install_default_crypto_provider() {
  // OpenSSL frees its global state from an exit handler of its own, while threads of the
  // process that are never joined may still be inside a TLS exchange: they would go on in freed
  // memory. Without that handler the state lives until the process has ended. It holds only when
  // this is the process's first call into OpenSSL, which the programs make it.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  tls_detail::process_profile().install(&tls_detail::default_profile);
}

std::string system_root_bundle_path() {
  return X509_get_default_cert_file();
}

std::string TlsConfigFailure::text() const {
  switch (kind) {
    case Kind::profile_refused:
      return "cannot configure the TLS profile: " + words;
    case Kind::no_root_certificates:
      break;
  }
  return "no native root CA certificates found (errors: [" + words + "])";
}

texts::Notice tls_failure_notice(const TlsConfigFailure& failure) {
  switch (failure.kind) {
    case TlsConfigFailure::Kind::profile_refused:
      // OpenSSL's words ("no cipher match") tell a person nothing they can act on, in either
      // language: they stay the log's.
      return texts::Notice(texts::NoticeKind::tls_profile_refused);
    case TlsConfigFailure::Kind::no_root_certificates:
      break;
  }
  return texts::Notice(texts::NoticeKind::tls_bundle_without_roots, {failure.path});
}

Result<TlsClientConfig, TlsConfigFailure> TlsClientConfig::from_pem_file(const std::string& path) {
  const tls_detail::Profile& p = profile();
  boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
  SSL_CTX* native = ctx.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_set_ciphersuites(native, p.tls13_suites) != 1 ||
      SSL_CTX_set_cipher_list(native, p.tls12_ciphers) != 1 ||
      SSL_CTX_set1_groups_list(native, p.groups) != 1) {
    return std::unexpected(
        TlsConfigFailure{TlsConfigFailure::Kind::profile_refused, {}, drain_errors()});
  }
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);

  ERR_clear_error();
  X509_STORE* store = SSL_CTX_get_cert_store(native);
  const int loaded = X509_STORE_load_file(store, path.c_str());
  const int count = sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
  std::string errors = drain_errors();
  if (loaded != 1 || count <= 0) {
    return std::unexpected(
        TlsConfigFailure{TlsConfigFailure::Kind::no_root_certificates, path, std::move(errors)});
  }
  return TlsClientConfig(std::make_shared<Impl>(std::move(ctx)));
}

Result<TlsClientConfig, TlsConfigFailure> TlsClientConfig::system_roots() {
  return from_pem_file(system_root_bundle_path());
}

bool set_tls_server_name(ssl_st* ssl, const std::string& host) {
  if (host.empty()) return false;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // Names are matched against the certificate's subject alternative names only, as browsers
  // do: a certificate without them does not fall back on its subject's common name.
  X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  if (!ec) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return false;
  return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
}

}  // namespace velsor::providers
