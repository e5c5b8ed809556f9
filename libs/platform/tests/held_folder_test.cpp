#include <gtest/gtest.h>

#include <filesystem>

#include "velsor/platform/held_folder.hpp"
#include "velsor/test/files.hpp"

namespace velsor::platform {
namespace {

namespace fs = std::filesystem;

// Where a folder moved aside is found again: in its new place, in none once it was removed or
// put in a trash, and, held again, the one that stands at its path now.
TEST(HeldFolder, FindsTheFolderWhereItWentAndNoneOnceItIsRemoved) {
  test::TempDir tmp;
  const fs::path dir = tmp / "sessions";
  fs::create_directories(dir);
  auto held = HeldFolder::hold(dir);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->now_at(), dir);

  fs::rename(dir, tmp / "aside");
  EXPECT_EQ(held->now_at(), tmp / "aside");
  fs::create_directories(dir);
  EXPECT_EQ(held->now_at(), tmp / "aside");
  held->hold_again();
  EXPECT_EQ(held->now_at(), dir);

  fs::remove_all(dir);
  EXPECT_EQ(held->now_at(), std::nullopt);
  held->hold_again();
  EXPECT_EQ(held->now_at(), std::nullopt);

  const fs::path trash = tmp / "home" / ".local" / "share" / "Trash" / "files";
  fs::create_directories(trash);
  fs::create_directories(dir);
  held->hold_again();
  fs::rename(dir, trash / "sessions");
  EXPECT_EQ(held->now_at(), std::nullopt);

  EXPECT_EQ(HeldFolder::hold(tmp / "none"), nullptr);
}

TEST(HeldFolder, TellsTheDesktopsTrashesFromOtherFolders) {
  struct Case {
    const char* path;
    bool trash;
  };
  for (const auto& c : {
           Case{"/home/p/.local/share/Trash/files/sessions", true},
           Case{"/media/usb/.Trash-1000/files/sessions", true},
           Case{"/media/usb/.Trash/1000/files/sessions", true},
           Case{"/home/p/Trash/sessions", false},
           Case{"/home/p/files/sessions", false},
           Case{"/home/p/.Trashy/sessions", false},
           Case{"/home/p/.config/Velsor/sessions", false},
       }) {
    EXPECT_EQ(in_trash(c.path), c.trash) << c.path;
  }
}

}  // namespace
}  // namespace velsor::platform
