#pragma once
// The names of the translation services as a person reads them: the one table of the whole
// interface. A service goes by its short name wherever it is named (the picker's rows, the
// status header, the transcript's service error, the key dialog, the history rows); the model's
// full name appears where the program describes the model it runs (the picker's row detail, the
// account's price line). Any thread.
#include "velsor/texts/notice.hpp"

namespace velsor::texts {

// By the window's service index: 0 Doubao, 1 Gemini, 2 OpenAI, 3 Qwen; no notice for any other.
Notice service_name(int service);
Notice model_name(int service);

}  // namespace velsor::texts
