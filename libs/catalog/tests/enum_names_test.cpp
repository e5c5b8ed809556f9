/*
 * Pins the exact texts that the enum display functions return, so that a renamed enumerator or
 * changed text shows up as a failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "velsor/catalog/enum_names.hpp"

namespace velsor::catalog {
namespace {

// ---- Display names ----

TEST(DisplayNames, PrintEnumsByTheirFixedNames) {
  EXPECT_EQ(provider_display_name(provider_wire::ProviderKind::OpenAiTranslate), "OpenAiTranslate");
  EXPECT_EQ(provider_display_name(provider_wire::ProviderKind::QwenLiveTranslate),
            "QwenLiveTranslate");
  EXPECT_EQ(direction_display_name(Direction::Speak), "Speak");
  EXPECT_EQ(direction_display_name(Direction::Listen), "Listen");
  EXPECT_EQ(route_mode_display_name(0), "Loopback");
  EXPECT_EQ(route_mode_display_name(1), "Live");
  // An absent direction has its own word, and a present one is wrapped, so neither reads like a
  // plain direction.
  EXPECT_EQ(optional_direction_display(std::nullopt), "None");
  EXPECT_EQ(optional_direction_display(Direction::Listen), "Some(Listen)");
}

}  // namespace
}  // namespace velsor::catalog
