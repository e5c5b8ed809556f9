/*
 * Decodes JSON text into process rows; a failed decode passes on only the reader's message.
 */
#include "velsor/app/process_list.hpp"

#include "velsor/core/json_read.hpp"

namespace velsor::app {

Result<std::vector<ProcessRow>> read_process_list(std::string_view output) {
  auto rows = json::read<std::vector<ProcessRow>>(output);
  if (!rows) return fail(rows.error().message);
  return std::move(*rows);
}

}  // namespace velsor::app
