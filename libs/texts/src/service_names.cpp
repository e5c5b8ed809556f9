/*
 * Maps the window's service index to the notices of its short name and its model through one
 * constant table, whose order is the index itself.
 */
#include "velsor/texts/service_names.hpp"

#include <array>

namespace velsor::texts {
namespace {

struct ServiceNames {
  NoticeKind service;
  NoticeKind model;
};

constexpr std::array<ServiceNames, 4> kNames{{
    {NoticeKind::service_doubao, NoticeKind::model_doubao},
    {NoticeKind::service_gemini, NoticeKind::model_gemini},
    {NoticeKind::service_openai, NoticeKind::model_openai},
    {NoticeKind::service_qwen, NoticeKind::model_qwen},
}};

// The upper bound follows the table's size: with four rows, -1 and 4 are both unknown and give an
// empty notice.
bool known(int service) {
  return service >= 0 && static_cast<std::size_t>(service) < kNames.size();
}

}  // namespace

Notice service_name(int service) {
  if (!known(service)) return {};
  return Notice(kNames[static_cast<std::size_t>(service)].service);
}

Notice model_name(int service) {
  if (!known(service)) return {};
  return Notice(kNames[static_cast<std::size_t>(service)].model);
}

}  // namespace velsor::texts
