/*
 * Builds the header pairs that identify this client, and ends the process if a value in the
 * bootstrap set holds a control character.
 */
#include "velsor/account/identity.hpp"

#include "velsor/providers/provider_session.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velsor::account {

HeaderPairs client_version_headers() {
  return velsor::providers::client_version_headers();
}

HeaderPairs bootstrap_headers() {
  HeaderPairs pairs = client_version_headers();
  pairs.emplace_back("x-velsor-regional-origins", "cn-v1");
  return desktop_build_identity(std::move(pairs));
}

HeaderPairs desktop_build_identity(HeaderPairs pairs) {
  for (const auto& [name, value] : pairs) {
    for (unsigned char c : value) {
      // Tab passes, while newline (10) or DEL (127) aborts; the unsigned type keeps bytes from 128
      // up from counting as below 32.
      if ((c < 32 && c != '\t') || c == 127) {
        std::fputs("valid desktop build identity\n", stderr);
        std::abort();
      }
    }
  }
  return pairs;
}

}  // namespace velsor::account
