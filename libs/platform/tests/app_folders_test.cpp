#include <gtest/gtest.h>

#include "velsor/platform/app_folders.hpp"

namespace velsor::platform {
namespace {

struct FolderCase {
  MapEnv env;
  std::string settings;   // empty: the settings folder is an error
  std::string downloads;  // empty: the downloads folder is an error
};

TEST(AppFolders, Table) {
  const std::vector<FolderCase> cases = {
      {{{"APPDATA", "/a"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/a/Velsor", "/h/Downloads"},
      {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/Velsor", "/h/Downloads"},
      {{{"HOME", "/h"}}, "/h/.config/Velsor", "/h/Downloads"},
      // An empty variable counts as unset.
      {{{"APPDATA", ""}, {"HOME", "/h"}}, "/h/.config/Velsor", "/h/Downloads"},
      {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}},
       "/h/.config/Velsor",
       "/h/Downloads"},
      {{{"USERPROFILE", "/u"}, {"HOME", "/h"}}, "/h/.config/Velsor", "/u/Downloads"},
      {{{"APPDATA", "/a"}}, "/a/Velsor", "/a/Velsor/Downloads"},
      // A relative XDG base folder is not one (the XDG rules): the folder would follow the
      // folder the program was started from.
      {{{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/h"}}, "/h/.config/Velsor", "/h/Downloads"},
      {{{"XDG_CONFIG_HOME", "./x"}, {"HOME", "/h"}}, "/h/.config/Velsor", "/h/Downloads"},
      {{{"XDG_CONFIG_HOME", "~/x"}, {"HOME", "/h"}}, "/h/.config/Velsor", "/h/Downloads"},
      {{{"XDG_CONFIG_HOME", "cfg"}}, "", ""},
      // Spaces and Chinese in a folder's name are kept as they are.
      {{{"XDG_CONFIG_HOME", "/home/李 雷/设置"}, {"HOME", "/home/李 雷"}},
       "/home/李 雷/设置/Velsor",
       "/home/李 雷/Downloads"},
      {{}, "", ""},
      {{{"APPDATA", ""}, {"HOME", ""}}, "", ""},
  };
  for (const auto& c : cases) {
    auto s = app_paths::settings_dir(c.env);
    auto d = app_paths::downloads_dir(c.env);
    if (c.settings.empty()) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), app_paths::kNoSettingsFolderText);
    } else {
      ASSERT_TRUE(s) << c.settings;
      EXPECT_EQ(s->string(), c.settings);
    }
    if (c.downloads.empty()) {
      EXPECT_FALSE(d);
    } else {
      ASSERT_TRUE(d) << c.downloads;
      EXPECT_EQ(d->string(), c.downloads);
    }
  }
}

}  // namespace
}  // namespace velsor::platform
