// The examples of the checking guide (docs/checking.md) are what the tool
// prints: each `$ qivstation plan ...` block is run and compared byte for
// byte, and each programme shown is run and must give the remarks shown
// after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fakes.h"
#include "testing/rig.h"

namespace qiv::station_tool {
namespace {

using testing::read_file;
using testing::write_file;

// The indented blocks of a Markdown text, each without its indent, in order.
std::vector<std::vector<std::string>> indented_blocks(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::vector<std::string>> blocks;
  bool in_block = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const bool indented = l.starts_with("    ");
    const bool blank = l.find_first_not_of(' ') == std::string::npos;
    if (indented && (in_block || i == 0 || lines[i - 1].empty())) {
      if (!in_block) blocks.emplace_back();
      blocks.back().push_back(l.substr(4));
      in_block = true;
    } else if (in_block && blank) {
      blocks.back().push_back("");
    } else {
      in_block = false;
    }
  }
  for (auto& b : blocks) {
    while (!b.empty() && b.back().empty()) b.pop_back();
  }
  return blocks;
}

// The words of a command line; double quotes hold blanks.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string w;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) out.push_back(w);
      w.clear();
      any = false;
    } else {
      w += c;
      any = true;
    }
  }
  if (any) out.push_back(w);
  return out;
}

TEST(CheckingGuide, PlanExamplesAreWhatTheToolPrints) {
  const std::string guide = read_file(testing::source_dir() + "/docs/checking.md");
  ASSERT_FALSE(guide.empty());
  const std::string tool = testing::bin_dir() + "/qivstation";
  const std::vector<std::vector<std::string>> blocks = indented_blocks(guide);
  int commands = 0, programmes = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const std::vector<std::string>& block = blocks[b];
    if (block.front().starts_with("$ qivstation plan ")) {
      SCOPED_TRACE(block.front());
      std::vector<std::string> argv = words(block.front().substr(2));
      argv.front() = tool;
      std::string expected;
      for (size_t k = 1; k < block.size(); ++k) expected += block[k] + "\n";
      const testing::ProcessResult r = testing::run_process(argv, testing::source_dir(), {});
      EXPECT_EQ(r.output, expected);
      ++commands;
    } else if (block.front().starts_with("sess_") && b + 1 < blocks.size()) {
      // A programme, then the remarks it gives.
      SCOPED_TRACE(block.front());
      testing::TempDir dir;
      std::string content;
      for (const std::string& l : block) content += l + "\r\n";
      write_file("sessions.lst", content);
      const testing::ProcessResult r =
          testing::run_process({tool, "plan", "sessions.lst"}, dir.path(), {});
      for (const std::string& remark : blocks[b + 1]) {
        EXPECT_NE(r.output.find("\n  " + remark + "\n"), std::string::npos) << remark << "\n"
                                                                            << r.output;
      }
      ++programmes;
    }
  }
  EXPECT_GE(commands, 1);
  EXPECT_GE(programmes, 2);
}

}  // namespace
}  // namespace qiv::station_tool
