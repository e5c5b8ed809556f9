#include "velsor/core/openssl_errors.hpp"

#include <openssl/err.h>

namespace velsor {

std::string drain_errors() {
  // OpenSSL documents 256 bytes as enough for any one error string.
  constexpr std::size_t kErrorTextCapacity = 256;
  std::string list;
  while (unsigned long e = ERR_get_error()) {
    char buf[kErrorTextCapacity];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!list.empty()) list += ", ";
    list += buf;
  }
  return list;
}

}  // namespace velsor
