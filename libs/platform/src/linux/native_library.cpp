#include "velsor/platform/native_library.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace velsor::platform {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path before it gives up.
constexpr int kMaxLinks = 40;
// More program headers than any real library has: a count beyond it is not believed.
constexpr std::uint16_t kMaxProgramHeaders = 4096;

std::unexpected<NativeLibraryFailure> refuse(NativeLibraryError code, std::string text) {
  return std::unexpected(NativeLibraryFailure{code, std::move(text)});
}

std::unexpected<NativeLibraryFailure> missing(const fs::path& path, int error) {
  return refuse(NativeLibraryError::not_found, path.string() + ": " + std::strerror(error));
}

// Whether an entry on the way to a library, as lstat saw it, is one nobody else can change.
Result<void, NativeLibraryFailure> check_entry(const fs::path& path, const struct stat& info) {
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return refuse(NativeLibraryError::unsafe, path.string() + " belongs to another user");
  }
  if (S_ISLNK(info.st_mode)) return {};  // a link's own mode means nothing
  // In a folder with the sticky bit only an entry's owner may replace or remove it.
  const bool sticky_folder = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
  if (!sticky_folder && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refuse(NativeLibraryError::unsafe, path.string() + " is writable by other users");
  }
  return {};
}

// A file the loader would map past its end faults (SIGBUS) inside the loader: refuse one whose
// ELF headers, or the segments they place, do not fit in it. Anything that is not a 64-bit ELF
// file in this machine's byte order is left to the loader, which refuses it in its own words.
Result<void, NativeLibraryFailure> check_elf_layout(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return missing(path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return missing(path, errno);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const auto too_short = [&] {
    return refuse(
        NativeLibraryError::truncated,
        path.string() + " is too short for its ELF headers (" + std::to_string(size) + " bytes)");
  };
  Elf64_Ehdr header{};
  if (size < sizeof header) return too_short();
  if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    return missing(path, errno != 0 ? errno : EIO);
  }
  constexpr unsigned char kNativeData =
      std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != kNativeData || header.e_phentsize != sizeof(Elf64_Phdr) ||
      header.e_phnum > kMaxProgramHeaders) {
    return {};
  }
  const std::uint64_t table_bytes = std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
  if (header.e_phoff > size || table_bytes > size - header.e_phoff) return too_short();
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (::pread(fd, segments.data(), table_bytes, static_cast<off_t>(header.e_phoff)) !=
      static_cast<ssize_t>(table_bytes)) {
    return missing(path, errno != 0 ? errno : EIO);
  }
  // The headers are whole; the segments they place may still reach past the end.
  std::uint64_t needed = 0;
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC) continue;
    const std::uint64_t end = segment.p_filesz > UINT64_MAX - segment.p_offset
                                  ? UINT64_MAX
                                  : segment.p_offset + segment.p_filesz;
    needed = std::max(needed, end);
  }
  if (needed > size) {
    return refuse(NativeLibraryError::truncated,
                  path.string() + " is cut short inside its loaded segments (" +
                      std::to_string(size) + " of " + std::to_string(needed) + " bytes)");
  }
  return {};
}

Result<void*, NativeLibraryFailure> load(const std::string& path) {
  auto real = trusted_library_path(path);
  if (!real) return std::unexpected(real.error());
  if (auto sound = check_elf_layout(*real); !sound) return std::unexpected(sound.error());
  void* module = ::dlopen(real->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return refuse(NativeLibraryError::loader_failed, why != nullptr ? why : real->string());
  }
  return module;
}

void* symbol(void* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return ::dlsym(module, name);
}

}  // namespace

Result<fs::path, NativeLibraryFailure> trusted_library_path(const fs::path& path) {
  if (!path.is_absolute()) {
    return refuse(NativeLibraryError::not_found, path.string() + " is not an absolute path");
  }
  // Walked one entry at a time, links followed by hand, so that every folder actually passed
  // through is checked, those that hold the links as well as those they lead to.
  fs::path at = "/";
  struct stat info {};
  if (::lstat("/", &info) != 0) return missing(at, errno);
  if (auto safe = check_entry(at, info); !safe) return std::unexpected(safe.error());
  const fs::path given = path.relative_path();
  std::deque<fs::path> rest(given.begin(), given.end());
  int links = 0;
  while (!rest.empty()) {
    const fs::path part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      at = at.parent_path();  // already checked on the way here
      if (::lstat(at.c_str(), &info) != 0) return missing(at, errno);
      continue;
    }
    const fs::path next = at / part;
    if (::lstat(next.c_str(), &info) != 0) return missing(next, errno);
    if (auto safe = check_entry(next, info); !safe) return std::unexpected(safe.error());
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinks) return missing(next, ELOOP);
      std::error_code ec;
      const fs::path target = fs::read_symlink(next, ec);
      if (ec) return missing(next, ec.value());
      const fs::path onward = target.relative_path();
      rest.insert(rest.begin(), onward.begin(), onward.end());
      if (target.is_absolute()) {
        at = "/";
        if (::lstat("/", &info) != 0) return missing(at, errno);
      }
      continue;
    }
    if (!rest.empty() && !S_ISDIR(info.st_mode)) return missing(next, ENOTDIR);
    at = next;
  }
  if (!S_ISREG(info.st_mode)) {
    return refuse(NativeLibraryError::not_found, at.string() + " is not a regular file");
  }
  return at;
}

const NativeLibraryApi& system_native_library() {
  static const NativeLibraryApi api{&load, &symbol};
  return api;
}

}  // namespace velsor::platform
