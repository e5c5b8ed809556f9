#pragma once
// ASSERT_* returns from the function, which a coroutine cannot: these end the coroutine instead.
// The awaited operation is made on a statement of its own (g++ 12 mishandles temporaries in a
// full-expression that holds a co_await).
#include <gtest/gtest.h>

#include <utility>

#define VENUE_CO_ASSERT(c)            \
  if (!(c)) {                         \
    ADD_FAILURE() << "false: " << #c; \
    co_return;                        \
  }
#define VENUE_AWAIT_TRUE(op)                        \
  {                                                 \
    auto awaiting_ = (op);                          \
    const bool ok_ = co_await std::move(awaiting_); \
    VENUE_CO_ASSERT(ok_);                           \
  }
