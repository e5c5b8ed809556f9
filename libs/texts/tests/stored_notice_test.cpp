#include "velsor/texts/stored_notice.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velsor/core/json_read.hpp"
#include "velsor/core/json_write.hpp"

namespace velsor::texts {
namespace {

// A stored notice as it goes through a file: written as text and read back.
std::optional<Notice> through_text(const Notice& notice) {
  const std::string written = json::to_json(stored_notice(notice));
  auto read = json::read<json::Value>(written);
  EXPECT_TRUE(read.has_value()) << written;
  if (!read) return std::nullopt;
  return notice_from_stored(*read);
}

// A kind is stored by the name the table gives it, which stays when rows are numbered anew, and
// every name reads back as its kind.
TEST(StoredNotice, EveryKindIsStoredByItsNameAndReadBackByIt) {
  EXPECT_EQ(notice_kind_name(NoticeKind::generic_network), "generic_network");
  EXPECT_EQ(notice_kind_name(NoticeKind::lines), "lines");
  EXPECT_EQ(notice_kind_name(NoticeKind::none), "");
  for (NoticeKind kind : kTableNoticeKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::string_view name = notice_kind_name(kind);
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(notice_kind_named(name), kind);
  }
  for (NoticeKind kind :
       {NoticeKind::lines, NoticeKind::joined, NoticeKind::reason, NoticeKind::verbatim}) {
    EXPECT_EQ(notice_kind_named(notice_kind_name(kind)), kind);
  }
  EXPECT_EQ(notice_kind_named("none"), std::nullopt);
  EXPECT_EQ(notice_kind_named("995"), std::nullopt);
}

// A notice comes back from its stored form as it was made, its values in their own forms, and
// tells the same words in either language.
TEST(StoredNotice, ANoticeReadsBackAsItWasMade) {
  const Notice cases[] = {
      Notice(NoticeKind::generic_network),
      Notice(NoticeKind::proxy_refused_status, {502}),
      Notice(NoticeKind::tls_test_ca_unloadable, {Reason{"余额不足，请充值后重试"}}),
      Notice(NoticeKind::speaking_failure, {Notice(NoticeKind::translation_connection_lost)}),
      notice_lines({Notice(NoticeKind::generic_network),
                    verbatim_notice("/etc/ssl/certs \"x\"\n"),
                    joined_notice({"a", Reason{"b"}})}),
  };
  for (const Notice& made : cases) {
    SCOPED_TRACE(render(made, true));
    const auto read = through_text(made);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, made);
    EXPECT_EQ(render(*read, false), render(made, false));
  }
  EXPECT_TRUE(stored_notice(Notice()).is_null());
}

// A stored form this build cannot read whole, such as a kind a later build added, gives no
// notice rather than part of one: the caller tells what it kept beside it.
TEST(StoredNotice, AFormThisBuildDoesNotKnowGivesNoNotice) {
  const char* cases[] = {
      R"({"kind": "a_kind_of_a_later_build", "args": []})",
      R"({"args": []})",
      R"({"kind": 995, "args": []})",
      R"({"kind": "generic_network", "args": {"value": "x"}})",
      R"({"kind": "proxy_refused_status", "args": [{"value": "407", "reason": "x"}]})",
      R"({"kind": "proxy_refused_status", "args": [{"date": "2025-03-14"}]})",
      R"({"kind": "proxy_refused_status", "args": [{"value": 407}]})",
      R"({"kind": "speaking_failure", "args": [{"notice": {"kind": "a_later_kind"}}]})",
      R"("generic_network")",
      R"(null)",
  };
  for (const char* stored : cases) {
    SCOPED_TRACE(stored);
    const auto value = json::read<json::Value>(stored);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(notice_from_stored(*value), std::nullopt);
  }
  // A form without values is a notice without values.
  const auto bare = json::read<json::Value>(R"({"kind": "generic_network"})");
  EXPECT_EQ(notice_from_stored(bare.value()), Notice(NoticeKind::generic_network));
}

}  // namespace
}  // namespace velsor::texts
