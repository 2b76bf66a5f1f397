#include "supervisor/session_table_file.h"

#include "display/exec_log.h"
#include "scheduling/time_of_day.h"
#include "services/value_format.h"

namespace qiv {
namespace {

constexpr std::string_view kFileName = "sessions.lst";
constexpr int kChannel = 2;
constexpr std::string_view kSessionMark = "sess_";

// The two-character field that starts in column `col` (from 1), clipped
// at the end of the line, through the number parser.
Register field(const std::string& line, int col) {
  return parse_number(middle_part(line, col, 2));
}

Number time_at(const std::string& line, int col) {
  return decimal_hours(field(line, col), field(line, col + 3), field(line, col + 6));
}

}  // namespace

void load_session_table(Services& s, SessionTable& table) {
  table.count = 0;
  s.files.open(kFileName, "I", kChannel);
  while (!s.files.at_end(kChannel)) {
    s.a = s.files.read_line(kChannel);
    if (left_part(s.a, 5) != kSessionMark) continue;
    // The table has room for ten sessions: later session lines are ignored,
    // so nothing ever writes past it.
    if (table.size() >= SessionTable::kCapacity) continue;
    table.count = store(Register(table.count) + 1);
    const int i = table.size();
    table.start[i] = time_at(s.a, 17);
    table.end[i] = time_at(s.a, 39);
  }
  s.files.close(kChannel);
}

void log_session_table(Files& files, const SessionTable& table) {
  for (int i = 1; i <= table.size(); ++i) execlog::session_entry(files, table.start[i], table.end[i]);
}

}  // namespace qiv
