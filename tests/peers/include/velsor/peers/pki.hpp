#pragma once
// A throw-away certificate authority and a server certificate signed by it, made with OpenSSL
// at test time in a private temporary folder that is removed with the object.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velsor::peers {

// A temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct TestPki {
  TempDir dir;
  std::string ca_cert;      // PEM file of the CA certificate (the trust anchor)
  std::string server_cert;  // PEM file of the server certificate
  std::string server_key;   // PEM file of its private key
};

// The kind of the keys a test PKI is made with. An elliptic-curve key is made in well under a
// millisecond; an RSA key of 2048 bits takes about a tenth of a second of a core, which most
// tests' peers paid twice before they answered. RSA is for a test of what only an RSA server
// key can negotiate (the ECDHE-RSA suites of TLS 1.2).
enum class TestKeyKind { ec_p256, rsa_2048 };

// A new CA and one server certificate for the given DNS names and IP addresses (its subject
// alternative names; none when both lists are empty), both with keys of `keys`. The subject's
// common name is `common_name`, else the first DNS name, else "server".
std::unique_ptr<TestPki> make_test_pki(const std::vector<std::string>& dns_names,
                                       const std::vector<std::string>& ip_addresses,
                                       const std::optional<std::string>& common_name = {},
                                       TestKeyKind keys = TestKeyKind::ec_p256);

}  // namespace velsor::peers
