#include "velsor/app/archived_service.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "velsor/catalog/service_names.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::app {

namespace {

constexpr std::string_view kSeparator = " · ";
// The access texts as the archive stores them, in both modes.
constexpr std::string_view kManagedText = "Velsor 服务";
constexpr std::string_view kPersonalText = "个人 API";
constexpr std::array<provider_wire::ProviderKind, 4> kProviders{
    provider_wire::ProviderKind::DoubaoAst,
    provider_wire::ProviderKind::GeminiLiveTranslate,
    provider_wire::ProviderKind::OpenAiTranslate,
    provider_wire::ProviderKind::QwenLiveTranslate};

std::string_view access_text(ServiceAccess access) {
  return access == ServiceAccess::personal ? kPersonalText : kManagedText;
}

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
constexpr std::array<EarlierForm, 2> kEarlierForms{{
    {"豆包同声传译", provider_wire::ProviderKind::DoubaoAst},
    {"千问 Live", provider_wire::ProviderKind::QwenLiveTranslate},
}};

// A part names a provider by its model (what files store now) or in an earlier form.
std::optional<provider_wire::ProviderKind> provider_of(std::string_view part) {
  for (provider_wire::ProviderKind kind : kProviders) {
    if (part == provider_wire::provider_model_id(kind)) return kind;
  }
  for (const auto& earlier : kEarlierForms) {
    if (part == earlier.stored) return earlier.provider;
  }
  return std::nullopt;
}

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

std::string stored_service_text(SessionMode mode, ServiceAccess access,
                                provider_wire::ProviderKind provider) {
  if (mode == SessionMode::venue)
    return fmt::format(
        "{}{}{}", provider_wire::provider_model_id(provider), kSeparator, access_text(access));
  return fmt::format(
      "{}{}{}", access_text(access), kSeparator, provider_wire::provider_model_id(provider));
}

ArchivedService read_service_text(std::string_view stored) {
  ArchivedService service;
  for (std::string_view part : parts_of(stored)) {
    if (auto access = access_of(part); access && !service.access) {
      service.access = access;
    } else if (auto provider = provider_of(part); provider && !service.provider) {
      service.provider = provider;
    } else {
      return ArchivedService{std::nullopt, std::nullopt, std::string(stored)};
    }
  }
  return service;
}

std::string service_display_text(const ArchivedService& service, bool english) {
  if (!service.unknown.empty()) return service.unknown;
  std::vector<texts::NoticeArg> parts;
  if (service.provider) parts.emplace_back(catalog::service_name(*service.provider));
  if (service.access)
    parts.emplace_back(texts::Notice(*service.access == ServiceAccess::personal
                                         ? texts::NoticeKind::access_personal
                                         : texts::NoticeKind::access_managed));
  if (parts.empty()) return {};
  return texts::render(texts::joined_notice(std::move(parts)), english);
}

}  // namespace velsor::app
