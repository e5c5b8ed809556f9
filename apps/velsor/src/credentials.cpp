/*
 * Carries the stored keys between a record, a TOML document and a protected file on disk. A save
 * goes from record to TOML text to protected bytes, which reach the file by an atomic write
 * through a temporary; a load takes the way back, after clearing temporaries left by earlier
 * writers. The temporary's name holds the writer's process id, so the name built in save() and the
 * parser that load() gives to the clean-up must change together. At startup a failed load becomes
 * empty credentials and a raised flag.
 */
#include "velsor/app/credentials.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include <toml++/toml.h>

#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/toml.hpp"

template <>
struct velsor::RecordInfo<velsor::app::Credentials> {
  using T = velsor::app::Credentials;
  static constexpr std::string_view name = "Credentials";
  // read_credentials_toml() names the same four keys by hand, so a new key belongs in both lists.
  static constexpr auto fields = std::tuple{optional("doubao", &T::doubao),
                                            optional("gemini", &T::gemini),
                                            optional("openai", &T::openai),
                                            optional("qwen", &T::qwen)};
};

namespace velsor::app {

using platform::IoErrorKind;

Result<Credentials> read_credentials_toml(std::string_view text) {
  ::toml::table doc;
  try {
    doc = ::toml::parse(text);
  } catch (const ::toml::parse_error& e) {
    // The parser's own description may quote the document; only the position is given.
    return fail(fmt::format("not a valid TOML document at line {} column {}",
                            e.source().begin.line,
                            e.source().begin.column));
  }
  Credentials c;
  // An absent key leaves `out` empty and is no error. A key with another type, such as `openai =
  // 5`, fails with its name and position but not its value.
  auto member = [&](std::string_view key, std::optional<std::string>& out) -> Result<void> {
    const ::toml::node* n = doc.get(key);
    if (n == nullptr) return {};
    if (const auto* s = n->as_string()) {
      out = s->get();
      return {};
    }
    return fail(fmt::format("invalid type for `{}`, expected a string at line {} column {}",
                            key,
                            n->source().begin.line,
                            n->source().begin.column));
  };
  // Keys outside this list are ignored. The first one of a wrong type ends the read, so a partly
  // filled record is not returned.
  for (auto [key, out] :
       {std::pair<std::string_view, std::optional<std::string>*>{"doubao", &c.doubao},
        {"gemini", &c.gemini},
        {"openai", &c.openai},
        {"qwen", &c.qwen}}) {
    if (auto r = member(key, *out); !r) return std::unexpected(r.error());
  }
  return c;
}

std::string write_credentials_toml(const Credentials& c) {
  // Text only: nothing the writer could refuse.
  return toml::write(c).value();
}

// `file_` is built from `dir_`, since the parameter has been moved from by then; `dir_` must
// therefore be declared first. A negative `pid` stands for this process.
CredentialsStore::CredentialsStore(std::filesystem::path settings_dir,
                                   platform::DataProtector& protector, platform::FileSystem& fs,
                                   const Clock& clock, int pid)
    : dir_(std::move(settings_dir)),
      file_(dir_ / kCredentialsFile),
      protector_(protector),
      fs_(fs),
      clock_(clock),
      pid_(pid < 0 ? static_cast<int>(::getpid()) : pid) {}

// For "credentials.412.1700.tmp" the middle is "412.1700": "1700" must be all digits, and "412" is
// parsed as the process id. "credentials.412.tmp" has no second number and gives nothing.
std::optional<int> credentials_temporary_writer(std::string_view name) {
  // "credentials.{pid}.{ns}.tmp"
  constexpr std::string_view kPrefix = "credentials.";
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto nanos = name.substr(dot + 1);
  // all_of() is true for an empty range, so the empty case needs its own test.
  if (nanos.empty() ||
      !std::all_of(nanos.begin(), nanos.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return platform::parse_process_id(name.substr(0, dot));
}

platform::IoResult<Credentials> CredentialsStore::load() const {
  platform::remove_stale_temporaries(fs_, dir_, credentials_temporary_writer);
  auto st = fs_.status(file_);
  // Only a file that is really missing is the empty record: taking a file that could not be
  // looked at for a missing one would let the next save replace the stored keys.
  if (!st) return std::unexpected(st.error());
  if (st->type == platform::FileType::missing) return Credentials{};
  auto blob = fs_.read_file(file_, kMaxCredentialsFileBytes);
  if (!blob) return std::unexpected(blob.error());
  auto plain = protector_.unprotect(*blob);
  if (!plain) return std::unexpected(plain.error());
  if (!text::is_valid_utf8(*plain))
    return platform::io_fail(IoErrorKind::invalid_data, "credentials are not UTF-8");
  auto c = read_credentials_toml(*plain);
  if (!c) return platform::io_fail(IoErrorKind::invalid_data, c.error());
  return std::move(*c);
}

// Replaces the whole record without merging, so a caller that changes one key must pass the others
// too. The stored file is touched only in the last step: a failure before it leaves the old keys
// in place.
platform::IoResult<void> CredentialsStore::save(const Credentials& credentials) const {
  if (!file_.has_parent_path()) return platform::io_fail(IoErrorKind::other, "credentials parent");
  if (auto r = fs_.create_directories(dir_, platform::kPrivateFolderMode); !r) return r;
  auto since_epoch = clock_.wall_now().time_since_epoch();
  // A negative count would put a minus sign in the temporary's name, which
  // credentials_temporary_writer() does not accept, so a leftover would not be recognised.
  if (since_epoch.count() < 0)
    return platform::io_fail(IoErrorKind::other, "system clock is before the Unix epoch");
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  auto temporary = dir_ / fmt::format("credentials.{}.{}.tmp", pid_, nanos);
  auto blob = protector_.protect(write_credentials_toml(credentials));
  if (!blob) return std::unexpected(blob.error());
  return platform::write_atomically(fs_, file_, temporary, *blob);
}

// A missing file and an unreadable one both give empty credentials; the flag is what tells them
// apart.
StartupCredentials load_credentials_at_startup(const CredentialsStore& store) {
  auto loaded = store.load();
  if (!loaded) {
    log::err("VELSOR_CREDENTIALS file unreadable: {}", loaded.error().message);
    return StartupCredentials{{}, true};
  }
  return StartupCredentials{std::move(*loaded), false};
}

}  // namespace velsor::app
