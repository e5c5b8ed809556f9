#pragma once
// The audio host's list of capturable processes (its standard output when run with --list).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "velsor/core/record.hpp"
#include "velsor/core/result.hpp"

namespace velsor::app {

struct ProcessRow {
  std::string id;  // "pid:" and the decimal process id
  std::string label;
  std::string exe;
  std::optional<std::uint64_t> start_time;
  bool active = false;

  bool operator==(const ProcessRow&) const = default;
};

// The whole output must be one JSON array of rows; the first problem refuses all of it.
Result<std::vector<ProcessRow>> read_process_list(std::string_view output);

}  // namespace velsor::app

template <>
struct velsor::RecordInfo<velsor::app::ProcessRow> {
  using T = velsor::app::ProcessRow;
  static constexpr std::string_view name = "ProcessRow";
  static constexpr auto fields = std::tuple{
      velsor::required("id", &T::id),
      velsor::required("label", &T::label),
      velsor::required("exe", &T::exe),
      velsor::optional("start_time", &T::start_time),
      velsor::required("active", &T::active),
  };
};
