#pragma once
// The operating system this program was built for: a compile-time fact, never a guess made at
// run time. Code that must tell the user something true about the system (where a permission is
// granted, how a key is kept) decides by it.

namespace velsor::platform {

enum class BuildPlatform { windows, gnu_linux };

inline constexpr BuildPlatform kBuildPlatform =
#if defined(_WIN32)
    BuildPlatform::windows;
#else
    BuildPlatform::gnu_linux;
#endif

}  // namespace velsor::platform
