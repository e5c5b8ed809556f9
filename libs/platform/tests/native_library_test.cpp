// Loading native libraries: only from places nobody else can change, never a file the loader
// would fault on, and with the loader's own words when it refuses.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "velsor/platform/native_library.hpp"
#include "velsor/test/temp_dir.hpp"

namespace velsor::platform {
namespace {

namespace fs = std::filesystem;
using fs::perms;

// Giving a file to another uid takes root or CAP_CHOWN; without it the chown checks in the two
// cases that use this fail.
constexpr uid_t kOtherUser = 12345;
constexpr const char* kExport = "velsor_rtc_desktop_abi";
// A copy cut short here still holds the ELF header and the program headers, but not the
// segments they place: the loader would fault on them.
constexpr std::size_t kTruncatedBytes = 4096;

// A private folder (0755, under /tmp, which is 1777) where each case lays out its library.
struct Layout {
  test::TempDir dir;

  // The mode is set outright, so a case starts from a folder that only its owner can write, and a
  // refusal comes from what the case itself adds.
  Layout() { fs::permissions(dir.path(), perms(0755)); }

  // The mode is set in a second step because creating a folder applies the umask, which would
  // usually strip the group or world write bit that a case depends on.
  fs::path folder(const std::string& name, perms mode) const {
    const fs::path path = dir / name;
    fs::create_directories(path);
    fs::permissions(path, mode);
    return path;
  }
  // A copy of the stand-in library (a real one, with the export above).
  fs::path library(const fs::path& where, perms mode = perms(0644)) const {
    const fs::path path = where / "library.so";
    fs::copy_file(VELSOR_RTC_STAND_IN_PATH, path);
    fs::permissions(path, mode);
    return path;
  }
  fs::path file(const fs::path& where, const std::string& bytes) const {
    const fs::path path = where / "library.so";
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

// RTLD_NOLOAD yields a handle only for a library already in the process and loads nothing, so
// asking does not change the answer. A path that cannot be resolved, such as the missing file's,
// counts as not loaded.
bool is_loaded(const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  void* module = ::dlopen(real.c_str(), RTLD_NOW | RTLD_NOLOAD);
  return module != nullptr;  // the reference it took is never dropped: nothing is unloaded
}

std::string error_name(NativeLibraryError code) {
  switch (code) {
    case NativeLibraryError::not_found:
      return "not_found";
    case NativeLibraryError::unsafe:
      return "unsafe";
    case NativeLibraryError::truncated:
      return "truncated";
    case NativeLibraryError::loader_failed:
      return "loader_failed";
  }
  // Reached only by a value outside the enum. With no default label, the compiler can warn when a
  // new error is not named above.
  return "?";
}

TEST(NativeLibrary, LoadsOnlyFromPlacesNobodyElseCanChange) {
  struct Case {
    const char* name;
    // Lays the case out; the path to load and the place the refusal names ("" when it loads).
    std::function<std::pair<fs::path, fs::path>(const Layout&)> setup;
    // Empty means that the load must succeed.
    std::optional<NativeLibraryError> error;
    // What the refusal says after the place it names (its beginning, where it gives sizes).
    const char* says = "";
  };
  const Case cases[] = {
      {"a library in a private folder",
       [](const Layout& l) {
         return std::pair{l.library(l.folder("lib", perms(0755))), fs::path()};
       },
       std::nullopt},
      {"in a folder with the sticky bit that all may write",
       [](const Layout& l) {
         // With the sticky bit, an entry can be renamed or removed only by its owner, the folder's
         // owner or root, so write access for all does not let others swap the library.
         return std::pair{l.library(l.folder("shared", perms(01777))), fs::path()};
       },
       std::nullopt},
      {"through a relative link that climbs out of its folder",
       [](const Layout& l) {
         l.library(l.folder("lib", perms(0755)));
         const fs::path links = l.folder("links", perms(0755));
         // A relative target counts from the folder that holds the link: links/../lib/./library.so
         // comes out as lib/library.so.
         fs::create_symlink("../lib/./library.so", links / "library.so");
         return std::pair{links / "library.so", fs::path()};
       },
       std::nullopt},
      {"a group-writable file (0664)",
       [](const Layout& l) {
         const fs::path lib = l.library(l.folder("lib", perms(0755)), perms(0664));
         return std::pair{lib, lib};
       },
       NativeLibraryError::unsafe,
       " is writable by other users"},
      {"a world-writable file (0666)",
       [](const Layout& l) {
         const fs::path lib = l.library(l.folder("lib", perms(0755)), perms(0666));
         return std::pair{lib, lib};
       },
       NativeLibraryError::unsafe,
       " is writable by other users"},
      {"in a group-writable folder (0775)",
       [](const Layout& l) {
         const fs::path folder = l.folder("lib", perms(0775));
         // The file itself is 0644. The refusal names the folder, because whoever can write there
         // can put another file in its place.
         return std::pair{l.library(folder), folder};
       },
       NativeLibraryError::unsafe,
       " is writable by other users"},
      {"in a folder all may write, without the sticky bit (0777)",
       [](const Layout& l) {
         const fs::path folder = l.folder("lib", perms(0777));
         return std::pair{l.library(folder), folder};
       },
       NativeLibraryError::unsafe,
       " is writable by other users"},
      {"a folder higher up that all may write",
       [](const Layout& l) {
         const fs::path top = l.folder("top", perms(0777));
         const fs::path folder = l.folder("top/lib", perms(0755));
         // The library's own folder is 0755, yet a user who can write to top could rename lib and
         // put another folder there, so the refusal names top.
         return std::pair{l.library(folder), top};
       },
       NativeLibraryError::unsafe,
       " is writable by other users"},
      {"through a link into a folder all may write",
       [](const Layout& l) {
         const fs::path open = l.folder("open", perms(0777));
         l.library(open);
         const fs::path safe = l.folder("safe", perms(0755));
         fs::create_symlink(open / "library.so", safe / "library.so");
         // The link's folder passes and the target's does not: the folders behind a link count
         // too.
         return std::pair{safe / "library.so", open};
       },
       NativeLibraryError::unsafe,
       " is writable by other users"},
      {"through a link that lies in a folder all may write",
       [](const Layout& l) {
         const fs::path real = l.library(l.folder("safe", perms(0755)));
         const fs::path open = l.folder("open", perms(0777));
         fs::create_symlink(real, open / "library.so");
         // The reverse of the case before: the real file lies in a 0755 folder, but the link to it
         // could be replaced. Checking only the resolved path would miss this.
         return std::pair{open / "library.so", open};
       },
       NativeLibraryError::unsafe,
       " is writable by other users"},
      {"through a folder link into a group-writable folder",
       [](const Layout& l) {
         const fs::path open = l.folder("open", perms(0775));
         l.library(open);
         fs::create_directory_symlink(open, l.dir / "lib");
         // Here the link stands for a folder in the middle of the path, and the refusal names the
         // folder it leads to, not the link.
         return std::pair{l.dir / "lib" / "library.so", open};
       },
       NativeLibraryError::unsafe,
       " is writable by other users"},
      {"a file of another user",
       [](const Layout& l) {
         const fs::path lib = l.library(l.folder("lib", perms(0755)));
         EXPECT_EQ(::chown(lib.c_str(), kOtherUser, kOtherUser), 0);
         return std::pair{lib, lib};
       },
       NativeLibraryError::unsafe,
       " belongs to another user"},
      {"in a folder of another user",
       [](const Layout& l) {
         const fs::path folder = l.folder("lib", perms(0755));
         EXPECT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
         return std::pair{l.library(folder), folder};
       },
       NativeLibraryError::unsafe,
       " belongs to another user"},
      {"a copy cut short after its headers",
       [](const Layout& l) {
         std::ifstream in(VELSOR_RTC_STAND_IN_PATH, std::ios::binary);
         std::string head(kTruncatedBytes, '\0');
         in.read(head.data(), static_cast<std::streamsize>(head.size()));
         const fs::path lib = l.file(l.folder("lib", perms(0755)), head);
         return std::pair{lib, lib};
       },
       NativeLibraryError::truncated,
       " is cut short inside its loaded segments (4096 of "},
      {"a file shorter than an ELF header",
       [](const Layout& l) {
         // The literal is split because a hex escape takes every hex digit that follows, and the E
         // of ELF is one. The bytes are 7f, E, L, F, 02, 01, 01: seven, as the message says.
         const fs::path lib = l.file(l.folder("lib", perms(0755)),
                                     "\x7f"
                                     "ELF\x02\x01\x01");
         return std::pair{lib, lib};
       },
       NativeLibraryError::truncated,
       " is too short for its ELF headers (7 bytes)"},
      {"a missing file",
       [](const Layout& l) {
         const fs::path lib = l.folder("lib", perms(0755)) / "absent.so";
         return std::pair{lib, lib};
       },
       NativeLibraryError::not_found,
       ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so names such as lib and library.so can be used again and no
    // modes or links carry over.
    Layout layout;
    const auto [path, named] = c.setup(layout);
    auto loaded = system_native_library().load(path.string());
    if (!c.error) {
      EXPECT_TRUE(loaded && system_native_library().symbol(*loaded, kExport) != nullptr)
          << (loaded ? "" : loaded.error().text);
      // A loaded result holds no error, so the checks below must not be reached with one.
      continue;
    }
    if (loaded) {
      // Notes the failure and goes on with the next case, where an ASSERT would end the whole
      // table.
      ADD_FAILURE() << "loaded";
      continue;
    }
    EXPECT_EQ(error_name(loaded.error().code), error_name(*c.error));
    // rfind with position 0 matches only at the start, so the text must open with the place at
    // fault followed by the reason, such as the path of lib and then " is writable by other
    // users".
    EXPECT_EQ(loaded.error().text.rfind(named.string() + c.says, 0), 0u) << loaded.error().text;
    // The refusal has to come before dlopen: a library that was opened could already have run its
    // initialisers.
    EXPECT_FALSE(is_loaded(path)) << "handed to the loader";
  }
}

TEST(NativeLibrary, TheLoadersOwnWordsComeWithItsRefusal) {
  Layout layout;
  // 525 bytes are more than an ELF header needs, so the file is not refused as too short, and
  // without the ELF magic the loader itself turns it down.
  const fs::path lib =
      layout.file(layout.folder("lib", perms(0755)), std::string(512, 'x') + "not a library");
  auto loaded = system_native_library().load(lib.string());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, NativeLibraryError::loader_failed);
  // These words are the dynamic loader's own, as dlerror reports them, so the test depends on
  // glibc's wording.
  EXPECT_NE(loaded.error().text.find("invalid ELF header"), std::string::npos)
      << loaded.error().text;
}

TEST(NativeLibrary, TheTrustedPathIsTheRealOne) {
  Layout layout;
  const fs::path real = layout.library(layout.folder("lib", perms(0755)));
  fs::create_directory_symlink("lib", layout.dir / "alias");
  // The path goes through the link twice with a step up between; the result must be the real
  // file's path, with neither alias nor dots left in it.
  auto trusted = trusted_library_path(layout.dir / "alias" / ".." / "alias" / "library.so");
  ASSERT_TRUE(trusted) << trusted.error().text;
  EXPECT_EQ(*trusted, fs::canonical(real));

  auto relative = trusted_library_path("lib/library.so");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().code, NativeLibraryError::not_found);
}

}  // namespace
}  // namespace velsor::platform
