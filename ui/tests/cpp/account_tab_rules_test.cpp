// What the account and community tabs show: the account tab's sections for each page and sign-in
// state, the service mode row's note and switch, the link buttons, the QR status and the tabs'
// own scroll bars.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velsor/ui/account_tab_rules.hpp"

using velsor::ui::AccountTabRules;
using State = AccountTabRules::TabState;

namespace {

// The sections shown for `state`, top to bottom.
std::vector<int> shown(const State& state) {
  std::vector<int> sections;
  // The loop walks the section values from IdentityCard to NoticeLine, so the result is in value
  // order and the expected lists below must follow that order too. A section numbered outside
  // these two ends would never be asked about here.
  for (int s = AccountTabRules::IdentityCard; s <= AccountTabRules::NoticeLine; ++s) {
    if (AccountTabRules::shows(s, state)) sections.push_back(s);
  }
  return sections;
}

}  // namespace

// Each expected list is compared whole, so an extra section fails a case just as a missing or
// misplaced one does. The longer lists are built from two base lists, and a change to a base list
// therefore reaches several cases.
TEST(AccountTabRules, SectionsFollowThePageTheSignInAndTheMode) {
  using R = AccountTabRules;
  const std::vector<int> account_page{R::IdentityCard,
                                      R::SignInMethodsHeading,
                                      R::GoogleLinkRow,
                                      R::PhoneLinkRow,
                                      R::BalanceHeading,
                                      R::BalanceRow,
                                      R::ServiceModeHeading,
                                      R::ServiceModeRow,
                                      R::ApiUsageRow,
                                      R::AccountInfoHeading,
                                      R::AccountInfoRow,
                                      R::SignOutRow};
  std::vector<int> personal_page = account_page;
  // Index 9 is AccountInfoHeading, so the keys row lands between ApiUsageRow and that heading.
  // Adding or removing an entry earlier in account_page shifts this spot, and the index must move
  // with it.
  personal_page.insert(personal_page.begin() + 9, R::ServicesKeysRow);
  const std::vector<int> usage_rows{R::TokenUsageHeading,
                                    R::TokenUsageIntro,
                                    R::TokenUsageGap,
                                    R::TokenUsageRows,
                                    R::UsageRecordsNote,
                                    R::ManagedUsageHeading,
                                    R::ManagedUsageRow};
  std::vector<int> usage_empty = usage_rows;
  // Index 3 puts the empty text after TokenUsageGap and before TokenUsageRows. TokenUsageRows
  // stays in the list even when there are no rows to show.
  usage_empty.insert(usage_empty.begin() + 3, R::TokenUsageEmpty);
  // Signed out, the usage page gains the sign-in row on top but keeps its usage sections, and it
  // has no IdentityCard, unlike the account page.
  std::vector<int> signed_out_usage{R::SignInRow};
  signed_out_usage.insert(signed_out_usage.end(), usage_rows.begin(), usage_rows.end());
  std::vector<int> closing = account_page;
  closing.push_back(R::RechargeLink);
  closing.push_back(R::NoticeLine);

  struct Case {
    std::string name;
    State state;
    std::vector<int> sections;
  };
  // Fields a case does not name keep their defaults, so {} is the signed-out account page, and the
  // managed case relies on managed_mode being on by default. The case without rows turns that mode
  // off and still expects the managed usage sections.
  const std::vector<Case> cases{
      {"signed out, account page", {}, {R::IdentityCard, R::SignInRow}},
      {"signed in, managed", {.signed_in = true}, account_page},
      {"signed in, personal keys", {.signed_in = true, .managed_mode = false}, personal_page},
      {"usage page with rows",
       {.signed_in = true, .usage_view = true, .has_usage_rows = true},
       usage_rows},
      {"usage page without rows",
       {.signed_in = true, .usage_view = true, .managed_mode = false},
       usage_empty},
      {"signed out, usage page", {.usage_view = true, .has_usage_rows = true}, signed_out_usage},
      {"link and notice close any page",
       {.signed_in = true, .has_pending_link = true, .has_notice = true},
       closing},
      {"signed out with a link",
       {.has_pending_link = true},
       {R::IdentityCard, R::SignInRow, R::RechargeLink}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(c.state), c.sections);
  }
  EXPECT_FALSE(AccountTabRules::shows(-1, {}));
  // has_notice is set so that a missing notice cannot be the reason for the false answer: only the
  // number past the last section can.
  EXPECT_FALSE(AccountTabRules::shows(R::NoticeLine + 1, {.has_notice = true}));
}

// The note depends on running and managed, the switch on busy and running. A busy step alone
// therefore locks the switch but leaves the note as it was, as the last case shows.
TEST(AccountTabRules, ServiceModeNoteAndSwitch) {
  struct Case {
    bool busy;
    bool running;
    bool managed;
    AccountTabRules::ModeNote note;
    bool switchable;
  };
  for (const Case c : {
           Case{false, false, true, AccountTabRules::ManagedNote, true},
           Case{false, false, false, AccountTabRules::PersonalNote, true},
           // A running translation names itself first, whatever the mode or a sign-in step.
           Case{false, true, true, AccountTabRules::StopFirstNote, false},
           Case{true, true, false, AccountTabRules::StopFirstNote, false},
           Case{true, false, false, AccountTabRules::PersonalNote, false},
       }) {
    SCOPED_TRACE(testing::Message()
                 << "busy " << c.busy << " running " << c.running << " managed " << c.managed);
    EXPECT_EQ(AccountTabRules::mode_note(c.running, c.managed), c.note);
    EXPECT_EQ(AccountTabRules::mode_switchable(c.busy, c.running), c.switchable);
  }
}

// Either flag alone is enough to disable the link buttons, and all four pairs are checked.
TEST(AccountTabRules, LinkButtonsQrStatusAndOwnScrollBars) {
  EXPECT_TRUE(AccountTabRules::link_enabled(false, false));
  EXPECT_FALSE(AccountTabRules::link_enabled(true, false));
  EXPECT_FALSE(AccountTabRules::link_enabled(false, true));
  EXPECT_FALSE(AccountTabRules::link_enabled(true, true));

  EXPECT_EQ(AccountTabRules::qr_status(false, false), AccountTabRules::QrIdle);
  EXPECT_EQ(AccountTabRules::qr_status(true, false), AccountTabRules::QrLoading);
  EXPECT_EQ(AccountTabRules::qr_status(false, true), AccountTabRules::QrFailed);
  // With both flags set loading wins, so a failure that is still flagged does not hide a load
  // under way.
  EXPECT_EQ(AccountTabRules::qr_status(true, true), AccountTabRules::QrLoading);

  // Strictly taller content, and only once the window is ready.
  EXPECT_FALSE(AccountTabRules::own_scroll_bar(true, 600, 600));
  EXPECT_TRUE(AccountTabRules::own_scroll_bar(true, 601, 600));
  // Content of 2000 against 600 would call for a bar, so only the first argument can make this
  // false.
  EXPECT_FALSE(AccountTabRules::own_scroll_bar(false, 2000, 600));
}
