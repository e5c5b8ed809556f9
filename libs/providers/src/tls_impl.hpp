#pragma once
// Private: what a TlsClientConfig holds, for the connect routine.
#include <boost/asio/ssl/context.hpp>

#include "velsor/providers/tls.hpp"

struct ssl_st;

namespace velsor::providers {

struct TlsClientConfig::Impl {
  explicit Impl(boost::asio::ssl::context c) : context(std::move(c)) {}
  boost::asio::ssl::context context;
};

// Sets SNI (for DNS names) and the expected host name or IP address on one connection.
// `host` has its brackets removed. False when the name cannot be used.
bool set_tls_server_name(ssl_st* ssl, const std::string& host);

}  // namespace velsor::providers
