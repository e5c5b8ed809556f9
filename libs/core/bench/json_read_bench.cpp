// The strict record reader against Boost.JSON's DOM parse of the same 64 KiB document.
#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include <string>

#include "velsor/core/json.hpp"

namespace {

// Times three ways of parsing one generated JSON text: reading it into Session records, running
// parse_tape alone, and building a Boost.JSON value. The RecordInfo specialisations tie JSON keys
// to struct members, and the same Session type both writes the text and is read back from it. The
// text is built once and shared, so the byte rates of the three runs can be compared directly.
struct Usage {
  std::optional<double> total_tokens;
  std::optional<double> input_tokens;
  std::optional<double> output_tokens;
};
struct Caption {
  bool mine = false;
  std::string original;
  std::string translation;
  std::uint64_t elapsed_ms = 0;
};
struct Bill {
  std::string id;
  std::string direction;
  std::uint64_t started_at_ms = 0;
  std::optional<Usage> tokens;
  bool finalized = false;
  std::optional<std::string> error;
};
struct Session {
  std::string mode;
  std::string id;
  std::string provider;
  std::vector<Caption> captions;
  std::vector<Bill> bills;
};

}  // namespace

// These specialisations must be declared before anything instantiates them, which here means
// before document() calls to_json on a Session.
template <>
struct velsor::RecordInfo<Usage> {
  static constexpr auto fields = std::tuple{optional("total_tokens", &Usage::total_tokens),
                                            optional("input_tokens", &Usage::input_tokens),
                                            optional("output_tokens", &Usage::output_tokens)};
};
template <>
struct velsor::RecordInfo<Caption> {
  static constexpr auto fields = std::tuple{required("mine", &Caption::mine),
                                            required("original", &Caption::original),
                                            required("translation", &Caption::translation),
                                            required("elapsed_ms", &Caption::elapsed_ms)};
};
template <>
struct velsor::RecordInfo<Bill> {
  // Keys marked optional belong to std::optional members; required and defaulted ones belong to
  // plain members. A new field should follow the same pairing.
  static constexpr auto fields = std::tuple{required("id", &Bill::id),
                                            required("direction", &Bill::direction),
                                            required("started_at_ms", &Bill::started_at_ms),
                                            optional("tokens", &Bill::tokens),
                                            required("finalized", &Bill::finalized),
                                            optional("error", &Bill::error)};
};
template <>
struct velsor::RecordInfo<Session> {
  static constexpr auto fields = std::tuple{defaulted("mode", &Session::mode),
                                            required("id", &Session::id),
                                            required("provider", &Session::provider),
                                            required("captions", &Session::captions),
                                            defaulted("bills", &Session::bills)};
};

namespace {

std::string document() {
  Session s;
  s.mode = "meeting";
  s.id = "20250314T091530.250Z-0123456789abcdef0123456789abcdef";
  s.provider = "Doubao";
  std::uint64_t t = 0;
  // Each pass writes the whole session again to measure it, so the loop stops at the first text of
  // 65536 bytes or more, a little over the target rather than cut to it.
  while (velsor::json::to_json(s, velsor::json::Style::pretty).size() < 64 * 1024) {
    t += 1375;
    // 1375 leaves remainder 1 when divided by 3, so every third caption gets mine = true. The
    // quotes and the newline in the texts have to be escaped in JSON, so the readers meet escapes
    // too.
    s.captions.push_back(Caption{t % 3 == 0,
                                 "\xE4\xBB\x8A\xE5\xA4\xA9\xE6\x88\x91\xE4\xBB\xAC\xE8\xAE\xA8\xE8"
                                 "\xAE\xBA\xE9\xA2\x84\xE7\xAE\x97 \"Q3\"",
                                 "Today we discuss the Q3 budget and the hiring plan.\n",
                                 t});
    if (s.captions.size() % 20 == 0) {
      // Runs on every 20th caption: the first bill has t = 27500, giving the id "bill-27500" and
      // the start 1741943757500. The nullopt entries leave some optional members empty while
      // others are set.
      s.bills.push_back(Bill{"bill-" + std::to_string(t),
                             "speak",
                             1741943730000 + t,
                             Usage{1234.0, 1000.5, std::nullopt},
                             true,
                             std::nullopt});
    }
  }
  return velsor::json::to_json(s, velsor::json::Style::pretty);
}

// The static is built on the first call and then returned by reference, so no run copies it.
const std::string& doc() {
  static const std::string d = document();
  return d;
}

void StrictRecordRead(benchmark::State& state) {
  for (auto _ : state) {
    auto r = velsor::json::read<Session>(doc());
    benchmark::DoNotOptimize(r);
    // A refused document marks the run as failed with the reader's message, so a broken read can't
    // pass for a fast one.
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc().size()));
}
BENCHMARK(StrictRecordRead);

void TapeOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto r = velsor::json::parse_tape(doc());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc().size()));
}
BENCHMARK(TapeOnly);

void BoostDomParse(benchmark::State& state) {
  for (auto _ : state) {
    boost::system::error_code ec;
    // The error_code overload reports bad input through ec instead of throwing. v is destroyed at
    // the end of each pass, so freeing the tree is part of the measured time.
    auto v = boost::json::parse(doc(), ec);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc().size()));
}
BENCHMARK(BoostDomParse);

}  // namespace
