// The golden screens of src/display/golden: the 80 x 25 screens in their
// rendered form (Screen::render: UTF-8, trailing blanks trimmed, one line a
// row). The layout's tests write and check them; every other test that
// looks at one of these screens reads it here instead of spelling its rows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "testing/fakes.h"
#include "testing/rig.h"

namespace qiv::testing {

// The file of the golden screen `name` ("session.txt").
inline std::string golden_path(const std::string& name) {
  return source_dir() + "/src/display/golden/" + name;
}

// The golden screen `name` as its file holds it ("" when missing).
inline std::string golden(const std::string& name) { return read_file(golden_path(name)); }

// The rows of a rendered screen, row 1 first, without their '\n'.
inline std::vector<std::string> screen_rows(const std::string& rendered) {
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < rendered.size();) {
    const std::size_t end = rendered.find('\n', at);
    rows.push_back(rendered.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return rows;
}

}  // namespace qiv::testing
