#include "meeting/microphone_gate.hpp"

#include <QObject>

namespace velsor::program {

void install_microphone_gate(const MeetingContext& mc, ui::AppWindow& window) {
  const ui::AppWindowWeak weak = window.as_weak();
  // The window marks itself translating before it asks for a start, so the gate is open before
  // any Speak start is issued and no chunk captured after one is dropped here.
  auto follow = [gate = mc.microphone_gate, weak] {
    if (auto* w = weak.upgrade()) gate->store(w->get_translating(), std::memory_order_release);
  };
  QObject::connect(&window, &ui::AppWindow::translating_changed, follow);
  follow();
}

}  // namespace velsor::program
