/*
 * Both overloads build the same kind of notice; an id missing from the list and an empty listed
 * name alike put the nested saved_device notice in the name's place.
 */
#include "velsor/texts/device_names.hpp"

#include <utility>

namespace velsor::texts {

Notice disconnected_device_notice(std::string listed_name) {
  if (listed_name.empty()) {
    return Notice(NoticeKind::device_disconnected, {Notice(NoticeKind::saved_device)});
  }
  return Notice(NoticeKind::device_disconnected, {std::move(listed_name)});
}

Notice disconnected_device_notice(const ListedDeviceNames& listed, std::string_view id) {
  const auto found = listed.find(id);
  return disconnected_device_notice(found == listed.end() ? std::string() : found->second);
}

}  // namespace velsor::texts
