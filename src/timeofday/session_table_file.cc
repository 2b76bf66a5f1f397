#include "timeofday/session_table_file.h"

#include "runtime/value_format.h"
#include "timeofday/time_of_day.h"

namespace qiv {
namespace {

constexpr int kChannel = 2;
constexpr std::string_view kSessionMark = "sess_";

// The two-character field that starts in column `col` (from 1), clipped
// at the end of the line, through the number parser.
Register field(const std::string& line, int col) { return parse_number(middle_part(line, col, 2)); }

Number time_at(const std::string& line, int col) {
  return decimal_hours(field(line, col), field(line, col + 3), field(line, col + 6));
}

}  // namespace

void load_session_table(Services& s, SessionTable& table) {
  load_session_table_from(s.files, kSessionTableFile, table, nullptr);
}

void load_session_table_from(Files& files, std::string_view name, SessionTable& table,
                             std::vector<SessionTableLine>* seen) {
  table.count = 0;
  files.open(name, "I", kChannel);
  bool line_start = true;
  while (!files.at_end(kChannel)) {
    const std::string line = files.read_line(kChannel, LineEnds::kCRorLF);
    // A piece that goes on from a line longer than 255 bytes is the tail of
    // that line (a comment, say), never a session line of its own.
    const bool continued = !line_start;
    line_start = !files.line_cut(kChannel);
    if (seen) seen->push_back({line, files.line_offset(kChannel), continued, 0});
    if (continued || left_part(line, 5) != kSessionMark) continue;
    // The table has room for ten sessions: later session lines are ignored,
    // so nothing ever writes past it.
    if (table.size() >= SessionTable::kCapacity) {
      if (seen) seen->back().session = -1;
      continue;
    }
    table.count = store(Register(table.count) + 1);
    const int i = table.size();
    table.start[i] = time_at(line, 17);
    table.end[i] = time_at(line, 39);
    if (seen) seen->back().session = i;
  }
  files.close(kChannel);
}

}  // namespace qiv
