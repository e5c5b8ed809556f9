/*
 * Creates a throwaway certificate authority and a server certificate signed by it, and leaves both
 * certificates and the server's private key as PEM files in the result's directory. make_test_pki
 * sets the order: the CA key and self-signed CA come first, because the server certificate takes
 * its issuer name, key identifier and signature from them. The CA's private key stays in memory
 * and is gone when make_test_pki returns, so nothing more can be issued under that CA. OpenSSL
 * keys and certificates sit in owning pointers, so a throw from check still frees them.
 */
#include "velsor/peers/pki.hpp"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace velsor::peers {
namespace {

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key new_key(TestKeyKind kind) {
  Key key(kind == TestKeyKind::rsa_2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// Parses value in OpenSSL's configuration syntax and appends the result to cert. The context
// supplies the two certificates that "hash" and "keyid" read from, so cert needs its public key
// before this is called with "hash".
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one still has to be freed here.
  X509_EXTENSION_free(ext);
}

// A null issuer with a null issuer_key gives a self-signed certificate. For a signed one, pass
// both, and they must belong together.
Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
               const std::string& san) {
  Cert cert(X509_new());
  // X.509 versions count from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  // Counts across calls, so the first PKI in a process gets serial 1 for its CA and 2 for its
  // server.
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Valid from an hour ago until a day from now, so a peer whose clock runs slightly behind still
  // accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(
      name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // Copies the signer's subject, so in the self-signed case the CN must already be set above.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    // An RSA key also carries the secret of an RSA key exchange; an elliptic-curve key only
    // signs.
    add_ext(cert.get(),
            signer,
            NID_key_usage,
            EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA ? "critical,digitalSignature,keyEncipherment"
                                                      : "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Copies the CA's subject key identifier, which is why the CA branch adds one.
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid");
    if (!san.empty()) add_ext(cert.get(), signer, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's length, or zero on failure.
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "open");
  PEM_write_X509(f, cert);
  std::fclose(f);
}

void write_pem(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "open");
  // No cipher and no passphrase: the key is stored unencrypted, so a server can load it without a
  // prompt.
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velsor-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::unique_ptr<TestPki> make_test_pki(const std::vector<std::string>& dns_names,
                                       const std::vector<std::string>& ip_addresses,
                                       const std::optional<std::string>& common_name,
                                       TestKeyKind keys) {
  auto pki = std::make_unique<TestPki>();
  Key ca_key = new_key(keys);
  Cert ca = make_cert(ca_key.get(), "Velsor Test CA", nullptr, nullptr, true, "");
  std::string san;
  for (const auto& d : dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  Key server_key = new_key(keys);
  const std::string cn = common_name         ? *common_name
                         : dns_names.empty() ? std::string("server")
                                             : dns_names.front();
  Cert server = make_cert(server_key.get(), cn, ca.get(), ca_key.get(), false, san);

  const auto& dir = pki->dir.path();
  pki->ca_cert = (dir / "ca.pem").string();
  pki->server_cert = (dir / "server.pem").string();
  pki->server_key = (dir / "server.key").string();
  write_pem(pki->ca_cert, ca.get());
  write_pem(pki->server_cert, server.get());
  write_pem(pki->server_key, server_key.get());
  return pki;
}

}  // namespace velsor::peers
