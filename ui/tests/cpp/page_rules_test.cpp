// Which page shows what: the title, the start shortcut, the meeting-app example, the headphone
// route row and the meeting-bus notice, for tables of page and platform states.

#include <gtest/gtest.h>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/page_rules.hpp"

using velsor::ui::PageRules;
namespace Page = velsor::ui::WindowPage;

TEST(PageRules, SignInScreenAndTitle) {
  struct Case {
    bool required;
    bool signed_in;
    int page;
    PageRules::Title title;
  };
  for (const Case c : {
           Case{true, false, Page::Venue, PageRules::SignInTitle},
           Case{true, false, Page::Meeting, PageRules::SignInTitle},
           Case{true, true, Page::Venue, PageRules::VenueTitle},
           Case{false, false, Page::Venue, PageRules::VenueTitle},
           Case{false, true, Page::Meeting, PageRules::MeetingTitle},
           // The history page and unknown pages carry the meeting title.
           Case{false, true, Page::History, PageRules::MeetingTitle},
           Case{false, true, 5, PageRules::MeetingTitle},
       }) {
    SCOPED_TRACE(testing::Message() << "required " << c.required << " signed in " << c.signed_in
                                    << " page " << c.page);
    EXPECT_EQ(PageRules::title(c.required, c.signed_in, c.page), c.title);
    EXPECT_EQ(PageRules::sign_in_screen(c.required, c.signed_in),
              c.title == PageRules::SignInTitle);
  }
}

TEST(PageRules, StartShortcutOnTheLivePagesOnly) {
  for (auto [page, shown] : {std::pair{int{Page::Meeting}, true},
                             std::pair{int{Page::History}, false},
                             std::pair{int{Page::Venue}, true},
                             std::pair{5, false}}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(PageRules::start_shortcut(page), shown);
  }
}

TEST(PageRules, MeetingAppRowsAndNotices) {
  struct Case {
    bool windows;
    bool splash;
    int page;
    bool bus_verified;
    bool source_is_bus;
    bool bus_missing;
    bool translating;
    bool example;
    bool headphone_route;
    bool bus_notice;
  };
  for (const Case c : {
           // Linux: no headphone route or bus notice; the example only on the splash.
           Case{false, false, Page::Meeting, false, false, true, false, false, false, false},
           Case{false, true, Page::Meeting, false, false, true, false, true, false, false},
           // Windows, meeting page: unverified bus, then the verified bus as the source.
           Case{true, false, Page::Meeting, false, true, true, false, true, true, true},
           Case{true, false, Page::Meeting, true, false, false, false, true, true, false},
           Case{true, false, Page::Meeting, true, true, false, false, true, false, false},
           // A run hides the bus notice only.
           Case{true, false, Page::Meeting, false, false, true, true, true, true, false},
           // The venue page shows none of them.
           Case{true, true, Page::Venue, false, false, true, false, false, false, false},
           // The history page counts as off the venue page.
           Case{true, false, Page::History, false, false, true, false, true, true, true},
       }) {
    SCOPED_TRACE(testing::Message()
                 << "windows " << c.windows << " splash " << c.splash << " page " << c.page
                 << " verified " << c.bus_verified << " source " << c.source_is_bus << " missing "
                 << c.bus_missing << " translating " << c.translating);
    EXPECT_EQ(PageRules::meeting_example(c.splash, c.windows, c.page), c.example);
    EXPECT_EQ(PageRules::headphone_route(c.windows, c.page, c.bus_verified, c.source_is_bus),
              c.headphone_route);
    EXPECT_EQ(PageRules::meeting_bus_notice(c.windows, c.bus_missing, c.page, c.translating),
              c.bus_notice);
  }
}
