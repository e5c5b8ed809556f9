// Personal keys from the environment: first variable, then the second, kept without the white
// space around them, and refused with a control character inside.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "velsor/providers/provider_credentials.hpp"
#include "velsor/providers/qwen_session.hpp"

namespace velsor::providers {
namespace {

using Opt = std::optional<std::string>;

TEST(ProviderCredentials, ReadsEachKeyFromItsVariables) {
  struct Case {
    MapEnv env;
    Opt doubao, gemini, openai, dashscope, workspace;
  };
  const std::string beijing_url =
      "https://ws-9" + std::string(qwen::kBeijingWorkspaceSuffix) + "/x";
  const std::vector<Case> cases = {
      {MapEnv{}, {}, {}, {}, {}, {}},
      {MapEnv{{"VELSOR_GEMINI_API_KEY", ""}, {"GEMINI_TRANSLATE_API_KEY", "g2"}},
       {},
       "g2",
       {},
       {},
       {}},
      {MapEnv{{"VELSOR_GEMINI_API_KEY", "g1"}, {"GEMINI_TRANSLATE_API_KEY", "g2"}},
       {},
       "g1",
       {},
       {},
       {}},
      {MapEnv{{"VELSOR_OPENAI_API_KEY", ""}}, {}, {}, {}, {}, {}},
      // The shell's line break after an exported key, and the blanks pasted around one.
      {MapEnv{{"VELSOR_DOUBAO_API_KEY", "d1\n"}}, "d1", {}, {}, {}, {}},
      {MapEnv{{"QIANWEN_TRANSLATE_API_KEY", "\t q2 \r\n"}}, {}, {}, {}, "q2", {}},
      {MapEnv{{"VELSOR_DOUBAO_API_KEY", "\xff"}, {"DOUBAO_TRANSLATE_API_KEY", "d2"}},
       "d2",
       {},
       {},
       {},
       {}},
      {MapEnv{{"QIANWEN_TRANSLATE_API_KEY", "q2"}, {"VELSOR_OPENAI_API_KEY", "o1"}},
       {},
       {},
       "o1",
       "q2",
       {}},
      {MapEnv{{"VELSOR_QWEN_WORKSPACE_ID", "not a workspace!"}},
       {},
       {},
       {},
       {},
       "not a workspace!"},
      {MapEnv{{"VELSOR_QWEN_WORKSPACE_ID", beijing_url}}, {}, {}, {}, {}, "ws-9"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto c = ProviderCredentials::from_env(cases[i].env);
    EXPECT_FALSE(c.refused.doubao || c.refused.gemini || c.refused.openai || c.refused.dashscope)
        << i;
    EXPECT_EQ(c.doubao, cases[i].doubao) << i;
    EXPECT_EQ(c.gemini, cases[i].gemini) << i;
    EXPECT_EQ(c.openai, cases[i].openai) << i;
    EXPECT_EQ(c.dashscope, cases[i].dashscope) << i;
    EXPECT_EQ(c.qwen_workspace_id, cases[i].workspace) << i;
  }
}

// A key no service can take: a control character inside (copied across a wrapped line, or with
// the line after it), or blanks alone. It is refused, and the second variable does not stand in
// for it; the other keys are read as ever.
TEST(ProviderCredentials, RefusesAKeyBrokenByAControlCharacter) {
  struct Case {
    std::string value;
    Opt kept;  // none: refused
  };
  for (const Case& c : std::vector<Case>{
           {"sk-abc\ndef", {}},
           {"sk-abc\r\ndef\n", {}},
           {"sk-abc\tdef", {}},
           {std::string("sk-abc\0def", 10), {}},
           {"sk-abc\x7f"
            "def",
            {}},
           {"sk-abc\xc2\x85"
            "def",
            {}},  // U+0085, a line break of its own
           {"  ", {}},
           {"sk-abc def", "sk-abc def"},  // a blank inside is the service's to judge
           {"sk-abc-def\n", "sk-abc-def"},
       }) {
    SCOPED_TRACE(c.value);
    for (const auto& [first, second, field] :
         std::vector<std::tuple<std::string, std::string, int>>{
             {"VELSOR_DOUBAO_API_KEY", "DOUBAO_TRANSLATE_API_KEY", 0},
             {"VELSOR_GEMINI_API_KEY", "GEMINI_TRANSLATE_API_KEY", 1},
             {"VELSOR_DASHSCOPE_API_KEY", "QIANWEN_TRANSLATE_API_KEY", 3},
         }) {
      const auto keys = ProviderCredentials::from_env(
          MapEnv{{first, c.value}, {second, "second-key"}, {"VELSOR_OPENAI_API_KEY", "o1"}});
      const std::array<Opt, 4> read{keys.doubao, keys.gemini, keys.openai, keys.dashscope};
      const std::array<bool, 4> refused{
          keys.refused.doubao, keys.refused.gemini, keys.refused.openai, keys.refused.dashscope};
      EXPECT_EQ(read[field], c.kept) << first;
      EXPECT_EQ(refused[field], !c.kept) << first;
      EXPECT_EQ(read[2], "o1");
      EXPECT_FALSE(refused[2]);
    }
  }
}

}  // namespace
}  // namespace velsor::providers
