// The OpenSSL error queue as one message: every entry, oldest first, and the queue left empty.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include "velsor/core/openssl_errors.hpp"

namespace {

using velsor::drain_errors;

TEST(OpenSslErrors, EmptyQueueGivesEmptyText) {
  ERR_clear_error();
  EXPECT_EQ(drain_errors(), "");
}

TEST(OpenSslErrors, JoinsEveryEntryOldestFirstAndEmptiesTheQueue) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_SSL, ERR_R_MALLOC_FAILURE);
  ERR_raise(ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  char first[256];
  char second[256];
  ERR_error_string_n(ERR_PACK(ERR_LIB_SSL, 0, ERR_R_MALLOC_FAILURE), first, sizeof first);
  ERR_error_string_n(ERR_PACK(ERR_LIB_X509, 0, ERR_R_PASSED_NULL_PARAMETER), second, sizeof second);

  EXPECT_EQ(drain_errors(), std::string(first) + ", " + second);
  EXPECT_EQ(ERR_peek_error(), 0UL);
  EXPECT_EQ(drain_errors(), "");
}

}  // namespace
