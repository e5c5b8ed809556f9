#pragma once
// What a person reads of a file the program could not read or write.
#include "velsor/platform/io_error.hpp"
#include "velsor/texts/io_notice.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::app {

// texts::io_error_notice with the credentials masked in every value the notice holds. Any
// thread.
texts::Notice io_error_notice(const platform::IoError& error);
// The same with every value masked by `mask` (which masks the credentials itself), for a caller
// that knows further secrets.
using texts::io_error_notice;
using texts::TextMask;

}  // namespace velsor::app
