/*
 * Keeps the one status of the venue behind a lock and turns failures, output troubles and
 * transcripts into what is shown of them. Each new start or stop takes the next generation number,
 * and a run passes its own number with every change it reports. The change is applied only while
 * that number is current, so a run that has been replaced cannot overwrite its successor's state.
 * Readers take a copy of the status and can join the transcripts of its outputs from that copy,
 * without the lock.
 */
#include "velsor/venue/status.hpp"

#include <algorithm>
#include <utility>

#include "velsor/providers/failure_notice.hpp"

namespace velsor::venue {

// The words are not always the enumerator's name: Starting reads "Connecting" and Live reads
// "Running". A value outside the enumeration falls back to "Idle".
std::string_view venue_stage_name(VenueStage stage) {
  switch (stage) {
    case VenueStage::Idle:
      return "Idle";
    case VenueStage::Starting:
      return "Connecting";
    case VenueStage::Live:
      return "Running";
    case VenueStage::Draining:
      return "Draining";
    case VenueStage::Stopped:
      return "Stopped";
    case VenueStage::Failed:
      return "Failed";
  }
  return "Idle";
}

VenueFailure session_failure(providers::EngineError error) {
  VenueFailure made(error.to_string(), providers::failure_notice(error));
  // Moved last, because the text and the notice above are both made from the error.
  made.cause = std::move(error);
  return made;
}

// One shared list stands in for a missing one, so code that walks an output's rows can dereference
// the pointer without a null check.
RowList empty_rows() {
  static const RowList kEmpty = std::make_shared<const std::vector<TranscriptRow>>();
  return kEmpty;
}

TextList empty_texts() {
  static const TextList kEmpty = std::make_shared<const std::vector<std::string>>();
  return kEmpty;
}

namespace {

// The numbers of the outputs that stand as `trouble`, as "2, 5".
std::string numbers_of(const std::vector<OutputTrouble>& outputs, OutputTrouble trouble) {
  std::string list;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i] != trouble) continue;
    if (!list.empty()) list += ", ";
    list += std::to_string(i + 1);
  }
  return list;
}

}  // namespace

// An empty notice means no trouble, which also covers an empty list. For {stopped, none, impaired}
// the lists are "1" and "3" and one output goes on, so the result is
// venue_outputs_stopped_and_impaired with "1" and "3", in that order.
texts::Notice output_problems_notice(const std::vector<OutputTrouble>& outputs) {
  using texts::NoticeKind;
  const std::string stopped = numbers_of(outputs, OutputTrouble::stopped);
  const std::string impaired = numbers_of(outputs, OutputTrouble::impaired);
  if (stopped.empty() && impaired.empty()) return texts::Notice();
  // With every output in trouble, no output goes on: saying the others remain active would
  // tell the operator the venue still interprets when it does not.
  const bool others_active = std::ranges::find(outputs, OutputTrouble::none) != outputs.end();
  if (stopped.empty()) {
    return texts::Notice(
        others_active ? NoticeKind::venue_outputs_impaired : NoticeKind::venue_outputs_all_impaired,
        {impaired});
  }
  if (impaired.empty()) {
    return texts::Notice(
        others_active ? NoticeKind::venue_outputs_stopped : NoticeKind::venue_outputs_all_stopped,
        {stopped});
  }
  return texts::Notice(others_active ? NoticeKind::venue_outputs_stopped_and_impaired
                                     : NoticeKind::venue_outputs_all_stopped_or_impaired,
                       {stopped, impaired});
}

namespace {

// What a failure shows: the notice made where it was known, else the generic network notice.
texts::Notice shown_notice(const VenueFailure& failure) {
  if (!failure.notice.empty()) return failure.notice;
  return texts::Notice(texts::NoticeKind::generic_network);
}

// Why a failure happened as its error classed it; unclassified for a failure of the venue's own.
providers::FailureReason failure_reason(const VenueFailure& failure) {
  return failure.cause ? failure.cause->reason() : providers::FailureReason::unclassified;
}

// The rows of an output the archive mirrors.
void append_mirrored(std::vector<TranscriptRow>& out, const OutputTranscript& output) {
  // The recent rows can replace the tail of the full list only if both were published with the
  // same `trims`, as `recent_first` is otherwise no index into this `all`. The size check keeps
  // the iterator below within the list. With 10 rows in `all`, recent_first 8 and 4 recent rows,
  // the archive gets 8 + 4 = 12 rows. If the two do not fit together, `all` is used alone.
  const auto& place = output.recent_place;
  const bool joined =
      place && output.all_trims == place->trims && place->recent_first <= output.all->size();
  if (!joined) {
    out.insert(out.end(), output.all->begin(), output.all->end());
    return;
  }
  out.insert(out.end(),
             output.all->begin(),
             output.all->begin() + static_cast<std::ptrdiff_t>(place->recent_first));
  out.insert(out.end(), output.recent->begin(), output.recent->end());
}

}  // namespace

VenueTranscript assemble_transcript(const VenueStatus& status) {
  VenueTranscript out;
  for (std::size_t index = 0; index < status.output_transcripts.size(); ++index) {
    const OutputTranscript& output = status.output_transcripts[index];
    out.caption_rows.insert(out.caption_rows.end(), output.recent->begin(), output.recent->end());
    // resize fills only the added places, so each row keeps the index of its own output: outputs
    // with 2 and 1 recent rows give 0, 0, 1.
    out.caption_row_outputs.resize(out.caption_rows.size(), index);
    // Invariant: one extra text per caption row, whatever an output published.
    const std::size_t extras = out.caption_row_extras.size();
    out.caption_row_extras.insert(
        out.caption_row_extras.end(), output.recent_extras->begin(), output.recent_extras->end());
    // Pads with empty texts or cuts the surplus. For 2 rows, a single extra gets an empty one
    // after it, and a third extra is dropped, so the next output's extras still start beside its
    // first row.
    out.caption_row_extras.resize(extras + output.recent->size());
    append_mirrored(out.archive_rows, output);
  }
  for (std::size_t i = 0; i < out.caption_rows.size(); ++i) {
    // The break goes before each row but the first, so neither text ends in a newline and no rows
    // give two empty texts.
    if (i > 0) {
      out.heads += '\n';
      out.texts += '\n';
    }
    out.heads += out.caption_rows[i].original;
    out.texts += out.caption_rows[i].translation;
  }
  return out;
}

// The caller holds the status lock. With no period open nothing changes, so a second close cannot
// overwrite the duration already measured.
void VenueStatusCell::close_live_period(VenueStatus& status) const {
  if (!status.live_since) return;
  status.last_run_duration = clock_.boot_now() - *status.live_since;
  status.live_since.reset();
}

std::uint64_t VenueStatusCell::begin_generation(VenueStage stage,
                                                const std::function<void()>& under_lock) {
  auto status = status_.lock();
  // fetch_add returns the old value, so 4 in the counter makes this generation 5. The counter
  // moves under the lock that write() holds while it compares, so no change of an older generation
  // can slip in after this line.
  const std::uint64_t generation = generation_->fetch_add(1) + 1;
  if (under_lock) under_lock();
  // Transcripts and frame counts are left alone, so a stopped run's rows can still be read;
  // begin_start is what wipes them.
  status->generation = generation;
  status->stage = stage;
  status->input_level = 0.0F;
  status->message.clear();
  status->notice = {};
  close_live_period(*status);
  return generation;
}

std::uint64_t VenueStatusCell::begin_start(const std::function<void()>& under_lock) {
  const std::uint64_t generation = begin_generation(VenueStage::Starting, under_lock);
  auto status = status_.lock();
  // The lock was let go after begin_generation, so another start or stop may have come in between.
  // Without this check the reset would wipe the newer generation's status.
  if (generation_->load() == generation) {
    *status = VenueStatus{};
    status->generation = generation;
    status->stage = VenueStage::Starting;
  }
  return generation;
}

void VenueStatusCell::fail_start(std::uint64_t generation, VenueFailure failure) {
  write(generation, [&](VenueStatus& status) {
    status.stage = VenueStage::Failed;
    // The notice and the reason are read from the failure before its text is moved out below.
    status.notice = shown_notice(failure);
    status.failure_reason = failure_reason(failure);
    status.message = std::move(failure.text);
  });
}

std::uint64_t VenueStatusCell::current_generation() const {
  return generation_->load();
}

// The copy is made under the lock, so its fields belong together. Rows are published by replacing
// whole lists, so a later publication does not alter the copy's rows.
VenueStatus VenueStatusCell::snapshot() const {
  return *status_.lock();
}

// The gate for a run's changes. The number is compared under the same lock that the change runs
// under, so the generation cannot move between the two. On a mismatch the change is not called and
// the result is false.
template <class Change>
bool VenueStatusCell::write(std::uint64_t generation, Change&& change) {
  auto status = status_.lock();
  if (generation_->load() != generation) return false;
  change(*status);
  return true;
}

bool VenueStatusCell::publish_outputs(std::uint64_t generation, std::size_t outputs,
                                      const std::function<void()>& under_lock) {
  return write(generation, [&](VenueStatus& status) {
    // Replaces every slot, so rows from an earlier publication are gone. The hook runs under the
    // same lock, which lets the caller's own list change together with the slots.
    status.output_transcripts.assign(outputs, OutputTranscript{});
    if (under_lock) under_lock();
  });
}

bool VenueStatusCell::publish_output_rows(std::uint64_t generation, std::size_t index,
                                          RowList recent, TextList recent_extras,
                                          std::optional<RowList> all,
                                          std::optional<RowsPlace> place) {
  // Tells a change that ran from one that stored something: an index without a slot passes the
  // generation check but still returns false.
  bool stored = false;
  const bool current = write(generation, [&](VenueStatus& status) {
    // Only the run's own outputs have a slot; anything else is a caller's slip, not a reason
    // to grow the list.
    if (index >= status.output_transcripts.size()) return;
    OutputTranscript& slot = status.output_transcripts[index];
    slot.recent = recent ? std::move(recent) : empty_rows();
    slot.recent_extras = recent_extras ? std::move(recent_extras) : empty_texts();
    slot.recent_place = place;
    // Without `all`, the earlier full list and its trims stay while the recent rows and their
    // place move on. If `all` came with trims 2 and a later call brings only recent rows placed at
    // trims 3, append_mirrored uses `all` alone until a full list with matching trims arrives.
    if (all) {
      slot.all = *all ? std::move(*all) : empty_rows();
      slot.all_trims = place ? std::optional(place->trims) : std::nullopt;
    }
    ++status.transcript_revision;
    stored = true;
  });
  return current && stored;
}

bool VenueStatusCell::record_capture(std::uint64_t generation, float level, std::uint64_t samples,
                                     std::uint16_t channels) {
  return write(generation, [&](VenueStatus& status) {
    status.input_level = level;
    // Samples of all channels are counted together, so 960 samples in 2 channels add 480 frames. A
    // channel count of 0 is taken as 1 to avoid dividing by zero.
    status.captured_frames += samples / (channels == 0 ? 1 : channels);
  });
}

bool VenueStatusCell::set_output_labels(std::uint64_t generation, std::string labels,
                                        bool input_live) {
  return write(generation, [&](VenueStatus& status) {
    status.output_labels = std::move(labels);
    // Only Starting may become Live, so labels that arrive while the run is draining do not turn
    // its stage back.
    if (input_live && status.stage == VenueStage::Starting) status.stage = VenueStage::Live;
  });
}

bool VenueStatusCell::set_output_problems(std::uint64_t generation,
                                          const std::vector<OutputTrouble>& outputs,
                                          bool reconnecting) {
  // No output in trouble (any more): nothing to say.
  return write(generation, [&](VenueStatus& status) {
    // The notice alone: the window renders it in its own language when it shows it.
    status.notice = output_problems_notice(outputs);
    status.reconnecting = reconnecting;
  });
}

bool VenueStatusCell::set_played_frames(std::uint64_t generation, std::uint64_t frames) {
  return write(generation, [&](VenueStatus& status) { status.played_frames = frames; });
}

bool VenueStatusCell::enter_live(std::uint64_t generation) {
  return write(generation, [](VenueStatus& status) {
    if (status.stage == VenueStage::Starting) status.stage = VenueStage::Live;
  });
}

bool VenueStatusCell::mark_live(std::uint64_t generation) {
  return write(generation, [&](VenueStatus& status) {
    // Keeps the first time, so calling this again within a period does not shorten the measured
    // duration. The stage is not touched here; enter_live and set_output_labels do that.
    if (!status.live_since) status.live_since = clock_.boot_now();
  });
}

// The live period stays open, so the draining time counts in the run's duration until finish or a
// new generation closes it.
bool VenueStatusCell::set_draining(std::uint64_t generation) {
  return write(generation, [&](VenueStatus& status) {
    status.input_level = 0.0F;
    status.stage = VenueStage::Draining;
  });
}

// Has no effect once a stop or a newer start has moved the generation on, as that step already
// closed the live period and set the stage. A clean end changes neither the message nor the
// notice.
bool VenueStatusCell::finish(std::uint64_t generation, const std::optional<VenueFailure>& failure) {
  return write(generation, [&](VenueStatus& status) {
    status.input_level = 0.0F;
    close_live_period(status);
    if (failure) {
      status.stage = VenueStage::Failed;
      status.message = failure->text;
      status.notice = shown_notice(*failure);
      status.failure_reason = failure_reason(*failure);
    } else {
      status.stage = VenueStage::Stopped;
    }
  });
}

}  // namespace velsor::venue
