#pragma once
// credentials.dpapi: the user's personal API keys, as a small TOML document protected for the
// current user. Key values never appear in a log line or an error text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/core/clock.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/platform/file_system.hpp"

namespace velsor::app {

// The file of the personal keys in the settings folder.
inline constexpr std::string_view kCredentialsFile = "credentials.dpapi";

struct Credentials {
  std::optional<std::string> doubao;
  std::optional<std::string> gemini;
  std::optional<std::string> openai;
  std::optional<std::string> qwen;

  bool operator==(const Credentials&) const = default;
};

// The plain document inside the protected file. Reading errors name the key and position,
// never a value.
Result<Credentials> read_credentials_toml(std::string_view text);
std::string write_credentials_toml(const Credentials& credentials);

// A credentials file larger than this is refused unread: four keys take a few hundred bytes.
inline constexpr std::uint64_t kMaxCredentialsFileBytes = 16u << 20;

class CredentialsStore {
 public:
  CredentialsStore(std::filesystem::path settings_dir, platform::DataProtector& protector,
                   platform::FileSystem& fs = platform::real_file_system(),
                   const Clock& clock = system_clock(), int pid = -1);

  // No file is the empty record. Anything else that goes wrong is an error: the operating
  // system's, the file layer's (not a regular file, larger than kMaxCredentialsFileBytes), the
  // protector's, or kind invalid_data for a document that does not read. First removes the
  // temporary files that saves of processes no longer running left in the folder.
  // Threads: start-up, before other threads use the credentials.
  platform::IoResult<Credentials> load() const;

  // Protects and writes the whole record through "credentials.{pid}.{ns}.tmp"; the file is
  // 0600, a folder made for it 0700.
  // Threads: any, holding the stored-credentials cell's lock (the store takes none of its own).
  platform::IoResult<void> save(const Credentials& credentials) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path file_;
  platform::DataProtector& protector_;
  platform::FileSystem& fs_;
  const Clock& clock_;
  int pid_;
};

// The writing process of a temporary file of a credentials save ("credentials.{pid}.{ns}.tmp"),
// or nothing for any other name.
std::optional<int> credentials_temporary_writer(std::string_view file_name);

// What start-up keeps of the credentials file.
struct StartupCredentials {
  Credentials credentials;
  // The file exists but could not be read: the key dialog must not overwrite it.
  bool unreadable = false;
};

// Loads the file once at start-up; a failure is logged as "VELSOR_CREDENTIALS file
// unreadable: {}" and gives no keys.
StartupCredentials load_credentials_at_startup(const CredentialsStore& store);

}  // namespace velsor::app
