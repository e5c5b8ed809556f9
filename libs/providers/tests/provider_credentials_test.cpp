// Personal keys from the environment: first variable, then the second, never trimmed.
#include <gtest/gtest.h>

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
      {MapEnv{{"VELSOR_DOUBAO_API_KEY", "  "}, {"DOUBAO_TRANSLATE_API_KEY", "d2"}},
       "  ",
       {},
       {},
       {},
       {}},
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
    EXPECT_EQ(c.doubao, cases[i].doubao) << i;
    EXPECT_EQ(c.gemini, cases[i].gemini) << i;
    EXPECT_EQ(c.openai, cases[i].openai) << i;
    EXPECT_EQ(c.dashscope, cases[i].dashscope) << i;
    EXPECT_EQ(c.qwen_workspace_id, cases[i].workspace) << i;
  }
}

}  // namespace
}  // namespace velsor::providers
