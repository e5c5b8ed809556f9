#pragma once
// What the directions of a managed run hear while its control or meeting channel heals: the run
// asks for a lost channel again on its own, and its directions' engines show the direction
// reconnecting meanwhile and restored once every channel that healed is back.
#include <mutex>
#include <vector>

#include "velsor/providers/provider_session.hpp"

namespace velsor::managed_run {

// Shared by the run start and the tasks of the run's channels. Any thread; the notices go out
// without waiting (one that finds a direction's channel full or closed is dropped).
class ChannelHealing {
 public:
  // The directions told from now on; before, a healing is told to nobody (the start bounds its
  // own steps). The run start's task, once the directions take part.
  void tell(std::vector<providers::EventSender> directions);
  // A channel was lost and is asked for again: the first of the run's healings tells every
  // direction that it heals.
  void begin();
  // A channel that began healing is back (`healed`) or given up: once none heals and none was
  // given up, every direction hears that the run is healed. A channel given up ends the run,
  // which its directions hear as its failure.
  void end(bool healed);

 private:
  void tell_all(providers::ProviderNotice notice);

  std::mutex mutex_;
  std::vector<providers::EventSender> directions_;
  int healing_ = 0;
  bool given_up_ = false;
};

}  // namespace velsor::managed_run
