#pragma once
// Process-wide objects that are never destroyed. The engine thread and the background-job
// threads are never joined and may still run while the process ends; whatever static object
// they use must outlive the static destructors, so it is allocated once and never freed.

namespace velsor::engine_loop {

// Any thread. The one T of the process, made on first use.
template <class T>
T& process_wide() {
  static T* object = new T();
  return *object;
}

}  // namespace velsor::engine_loop
