// An owner thread ends on its own shortly after its last handle goes, without anyone waiting
// for it. Before the test program exits (and its statics go), wait for every one of them.
#include <gtest/gtest.h>

#include "stand_in_fixture.hpp"

namespace velsor::rtc {
namespace {

class OwnerThreadsEnvironment final : public ::testing::Environment {
 public:
  void TearDown() override { EXPECT_TRUE(testing::owner_threads_ended()); }
};

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new OwnerThreadsEnvironment);

}  // namespace
}  // namespace velsor::rtc
