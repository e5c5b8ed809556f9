/*
 * Stands in for COM on Linux: entering reports 0 and leaving does nothing.
 */
#include "velsor/platform/com.hpp"

namespace velsor::platform {
namespace {
std::int32_t enter_multithreaded() {
  return 0;
}
void leave() {}
}  // namespace

const ComApi& system_com() {
  static const ComApi api{&enter_multithreaded, &leave};
  return api;
}

}  // namespace velsor::platform
