/*
 * Checks redact_venue_text on a table of texts, covering the listed secrets as well as tokens
 * recognised by the credential form around them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velsor/venue/redaction.hpp"

namespace velsor::venue {
namespace {

TEST(VenueRedaction, SecretsInTurnThenCredentialForms) {
  struct Case {
    const char* name;
    std::vector<std::string> secrets;
    std::string text;
    std::string want;
  } cases[] = {
      {"no secrets: credential forms still masked",
       {},
       "401 Authorization: Bearer tok-123 refused",
       "401 Authorization: Bearer <redacted> refused"},
      {"empty secret changes nothing", {""}, "output 2 failed", "output 2 failed"},
      {"every occurrence", {"sk-9"}, "sk-9 then sk-9.", "<redacted> then <redacted>."},
      // The second secret is looked for in what the first left behind.
      {"applied one after another", {"abc", "redacted"}, "x abc", "x <<redacted>>"},
      {"token not in the list", {"other"}, "x-api-key: zz9 bad", "x-api-key: <redacted> bad"},
  };
  // In the chained row "x abc" first becomes "x <redacted>"; the second secret then matches inside
  // that marker and gives "x <<redacted>>", so the order of the list affects the outcome.
  for (const Case& c : cases) EXPECT_EQ(redact_venue_text(c.secrets, c.text), c.want) << c.name;
}

}  // namespace
}  // namespace velsor::venue
