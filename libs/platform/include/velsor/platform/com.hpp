#pragma once
// The apartment a thread must enter before it touches the audio endpoint interfaces. On Linux
// there is no such thing: entering succeeds and leaving does nothing. The table lets tests
// script a refusal.
#include <cstdint>

namespace velsor::platform {

struct ComApi {
  // Enters the multithreaded apartment on the calling thread. A negative result is a failure;
  // 0 and 1 (already entered) are success.
  std::int32_t (*enter_multithreaded)();
  void (*leave)();
};

// The system's implementation.
const ComApi& system_com();

}  // namespace velsor::platform
