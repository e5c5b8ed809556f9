/*
 * Converts between the service of a session, held as an access and a provider, and the single text
 * the archive stores for it. read_service_text splits a stored text into parts and notes the
 * spelling it met, which stored_text_of later uses to choose the form and order it writes. A text
 * with a part that cannot be read is kept whole in unknown and written back unchanged. The
 * TextInfo functions at the end offer this pair as parse and text, while service_display_text
 * builds the wording for people.
 */
#include "velsor/app/archived_service.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <utility>
#include <vector>

#include "velsor/catalog/service_names.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::app {

namespace {

constexpr std::string_view kSeparator = " · ";
// The access texts as the archive stores them, in both modes.
constexpr std::string_view kManagedText = "Velsor 服务";
constexpr std::string_view kPersonalText = "个人 API";
// A provider absent from this list would still be written by its model, but provider_of would not
// recognise it and the text would read back as unknown.
constexpr std::array<provider_wire::ProviderKind, 4> kProviders{
    provider_wire::ProviderKind::DoubaoAst,
    provider_wire::ProviderKind::GeminiLiveTranslate,
    provider_wire::ProviderKind::OpenAiTranslate,
    provider_wire::ProviderKind::QwenLiveTranslate};

std::string_view access_text(ServiceAccess access) {
  return access == ServiceAccess::personal ? kPersonalText : kManagedText;
}

// Compared byte for byte with what files hold: changing either constant would make texts already
// stored read as unknown.
std::optional<ServiceAccess> access_of(std::string_view part) {
  if (part == kManagedText) return ServiceAccess::managed;
  if (part == kPersonalText) return ServiceAccess::personal;
  return std::nullopt;
}

// The service alone, as files of earlier builds store it.
struct EarlierForm {
  std::string_view stored;
  provider_wire::ProviderKind provider;
};
// Used in both directions: provider_of searches by stored text, stored_text_of by provider.
constexpr std::array<EarlierForm, 2> kEarlierForms{{
    {"豆包同声传译", provider_wire::ProviderKind::DoubaoAst},
    {"千问 Live", provider_wire::ProviderKind::QwenLiveTranslate},
}};

// A part names a provider by its model (what files store now) or in an earlier form.
std::optional<std::pair<provider_wire::ProviderKind, bool>> provider_of(std::string_view part) {
  // The flag in the result is true for an earlier form and false for a model id.
  for (provider_wire::ProviderKind kind : kProviders) {
    if (part == provider_wire::provider_model_id(kind)) return std::pair{kind, false};
  }
  for (const auto& earlier : kEarlierForms) {
    if (part == earlier.stored) return std::pair{earlier.provider, true};
  }
  return std::nullopt;
}

// The parts are views into stored, which must outlive them. There is at least one, as an empty
// text gives one empty part. For "A · B" the separator is found at byte 1 and is 4 bytes long in
// UTF-8, so the next part starts at byte 5.
std::vector<std::string_view> parts_of(std::string_view stored) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t end = stored.find(kSeparator, at);
    parts.push_back(stored.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + kSeparator.size();
  }
}

}  // namespace

ArchivedService archived_service(SessionMode mode, ServiceAccess access,
                                 provider_wire::ProviderKind provider) {
  // Venue puts the model first, as in "model · 个人 API"; the other modes, unspecified included, put
  // the access first.
  return ArchivedService{
      access,
      provider,
      {},
      mode == SessionMode::venue ? ServiceSpelling::provider_first : ServiceSpelling::access_first};
}

std::string stored_text_of(const ArchivedService& service) {
  if (!service.unknown.empty()) return service.unknown;
  if (service.spelling == ServiceSpelling::earlier_name && service.provider && !service.access) {
    for (const auto& earlier : kEarlierForms) {
      if (earlier.provider == *service.provider) return std::string(earlier.stored);
    }
  }
  std::vector<std::string_view> parts;
  if (service.access) parts.push_back(access_text(*service.access));
  if (service.provider) {
    const std::string_view model = provider_wire::provider_model_id(*service.provider);
    // At most the access is in the list by now, so the end or the beginning decides which of the
    // two comes first.
    parts.insert(service.spelling == ServiceSpelling::access_first ? parts.end() : parts.begin(),
                 model);
  }
  return fmt::format("{}", fmt::join(parts, kSeparator));
}

std::string stored_service_text(SessionMode mode, ServiceAccess access,
                                provider_wire::ProviderKind provider) {
  return stored_text_of(archived_service(mode, access, provider));
}

ArchivedService read_service_text(std::string_view stored) {
  ArchivedService service;
  for (std::string_view part : parts_of(stored)) {
    // Each kind is taken once: a second access or provider falls through to the last branch, like
    // a part nobody knows.
    if (auto access = access_of(part); access && !service.access) {
      service.access = access;
    } else if (auto provider = provider_of(part); provider && !service.provider) {
      service.provider = provider->first;
      // Depends on the order of the parts: an access already seen means it came first. A model
      // standing alone counts as provider_first.
      service.spelling = provider->second ? ServiceSpelling::earlier_name
                         : service.access ? ServiceSpelling::access_first
                                          : ServiceSpelling::provider_first;
    } else {
      // Drops what earlier parts gave, so that a half-understood text is never rewritten from its
      // known half.
      return ArchivedService{std::nullopt, std::nullopt, std::string(stored)};
    }
  }
  return service;
}

std::string service_display_text(const ArchivedService& service, bool english) {
  if (!service.unknown.empty()) return service.unknown;
  std::vector<texts::NoticeArg> parts;
  // The provider is shown before the access whatever the stored spelling; the language is applied
  // to the joined parts at the end.
  if (service.provider) parts.emplace_back(catalog::service_name(*service.provider));
  if (service.access)
    parts.emplace_back(texts::Notice(*service.access == ServiceAccess::personal
                                         ? texts::NoticeKind::access_personal
                                         : texts::NoticeKind::access_managed));
  if (parts.empty()) return {};
  return texts::render(texts::joined_notice(std::move(parts)), english);
}

}  // namespace velsor::app

velsor::Result<velsor::app::ArchivedService> velsor::TextInfo<velsor::app::ArchivedService>::parse(
    std::string_view s) {
  // An unreadable text is no error here: it comes back as a value with unknown set.
  return velsor::app::read_service_text(s);
}

std::string velsor::TextInfo<velsor::app::ArchivedService>::text(
    const velsor::app::ArchivedService& service) {
  return velsor::app::stored_text_of(service);
}
