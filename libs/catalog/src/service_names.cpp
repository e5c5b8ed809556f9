/*
 * Looks up the notice for a provider's service name or model name in one constant table indexed by
 * provider.
 */
#include "velsor/catalog/service_names.hpp"

#include <array>

namespace velsor::catalog {
namespace {

using texts::NoticeKind;

struct ServiceNames {
  NoticeKind service;
  NoticeKind model;
};

// In the order of the provider kinds.
constexpr std::array<ServiceNames, provider_wire::kProviderKinds.size()> kNames{{
    {NoticeKind::service_doubao, NoticeKind::model_doubao},
    {NoticeKind::service_gemini, NoticeKind::model_gemini},
    {NoticeKind::service_openai, NoticeKind::model_openai},
    {NoticeKind::service_qwen, NoticeKind::model_qwen},
}};

// The index is not range-checked, so provider_index must stay below the table size. A new provider
// kind needs its row at the matching place, or later names shift.
const ServiceNames& names_of(provider_wire::ProviderKind service) {
  return kNames[static_cast<std::size_t>(provider_wire::provider_index(service))];
}

}  // namespace

texts::Notice service_name(provider_wire::ProviderKind service) {
  return texts::Notice(names_of(service).service);
}

texts::Notice model_name(provider_wire::ProviderKind service) {
  return texts::Notice(names_of(service).model);
}

}  // namespace velsor::catalog
