// An event sink that keeps what it is given, for tests of the watch.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "monitoring/event_hook.h"

namespace qiv::testing {

// The events as the hook would get them, in order.
struct RecordingSink : monitoring::EventSink {
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::vector<ArchivedFile>> files;  // beside each event, the files it archived
  int finishes = 0;
  void post(const monitoring::Event& e) override {
    events.emplace_back(e.name, e.detail);
    files.push_back(e.files);
  }
  void finish(double) override { ++finishes; }
  // The events' names alone.
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& e : events) n.push_back(e.first);
    return n;
  }
};

}  // namespace qiv::testing
