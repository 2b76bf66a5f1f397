// Programmes that differ in their line ends, each with the sessions the
// controller reads from it: one table for the controller's loader and the
// operator's tool, so that both are held to the same reading.
#pragma once

#include <string>
#include <vector>

namespace qiv::testing {

struct LineEndCase {
  const char* name;
  std::string content;  // the bytes of "sessions.lst"
  struct Session {
    int start;  // seconds of the day
    int end;
    int line;  // the line of the file it stands on, as an editor counts them
  };
  std::vector<Session> sessions;
  bool sound;  // nothing about it for the operator's tool to remark
};

const std::vector<LineEndCase>& line_end_cases();

}  // namespace qiv::testing
