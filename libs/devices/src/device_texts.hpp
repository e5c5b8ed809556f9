#pragma once
// The device layer's failures that travel as text (its results carry a string): the notice
// rendered in Chinese, the form the runtime text table shows in the interface's language. The
// words are rows of that table (their kinds name them), and where the program is built for Linux
// the row's Linux counterpart, which says what the audio server and the installer offer instead
// of Windows' Device Manager, sound panel and restarts.
#include <string>
#include <utility>
#include <vector>

#include "velsor/texts/notice.hpp"

namespace velsor::devices {

// A failure kept for the window to show later, as its text. Any thread.
inline std::string stored_text(texts::NoticeKind kind, std::vector<texts::NoticeArg> values = {}) {
  return texts::render(texts::Notice(kind, std::move(values)), false);
}
// The same for a notice made elsewhere. Any thread.
inline std::string stored_text(const texts::Notice& notice) {
  return texts::render(notice, false);
}

}  // namespace velsor::devices
