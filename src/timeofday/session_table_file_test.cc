// Loading "sessions.lst" by fixed columns.
#include "timeofday/session_table_file.h"

#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "testing/line_end_cases.h"
#include "testing/rig.h"
#include "timeofday/time_of_day.h"

namespace qiv {
namespace {

using testing::Rig;
using testing::session_fields;
using testing::TempDir;
using testing::write_file;

// Each test writes a text as "sessions.lst", runs the real loader on it and checks the resulting
// table, whose sessions are numbered from 1. The cases cover how a line's columns become decimal
// hours, which lines count as sessions, and what happens with long lines, too many sessions, an
// empty file and no file. Float results are compared for exact equality.
class SessionTableFileTest : public ::testing::Test {
 protected:
  // Every call fills a new table, so sessions from an earlier case in a loop cannot carry over
  // into the next.
  SessionTable load(const std::string& content) {
    write_file("sessions.lst", content);
    SessionTable table;
    load_session_table(rig_.s, table);
    return table;
  }
  // Declared before rig_, so it is constructed first and destroyed last.
  TempDir dir_;
  Rig rig_;
};

TEST_F(SessionTableFileTest, FieldsAreReadByFixedColumns) {
  struct Case {
    const char* name;
    std::string file_line;
    Number start, end;
  };
  // Times that a float holds exactly are literals: 10:45:00 is 10 + 45/60 = 10.75. The others go
  // through decimal_hours so that the expected value is rounded the same way.
  const Case cases[] = {
      {"plain", session_fields("08:30:00", "10:45:00"), 8.5f, 10.75f},
      // "8:30:00 " from column 17: fields "8:", "0:", "0 ".
      {"one-digit hour", session_fields("8:30:00 ", "10:45:00"), 8.0f, 10.75f},
      {"minutes 75", session_fields("10:75:00", "00:00:00"), 11.25f, 0.0f},
      {"bare mark", "sess_", 0, 0},
      // 45 characters: the end second is the 45th character alone.
      {"short end second", session_fields("06:00:00", "08:30:35").substr(0, 45),
       decimal_hours(6, 0, 0), decimal_hours(8, 30, 3)},
      {"letters and blanks", session_fields("ab:  :xx", "1E:.5:-3"), 0, decimal_hours(0, 0.5L, -3)},
      {"radix form", session_fields("&H:10:00", "&7:00:00"), decimal_hours(0, 10, 0),
       decimal_hours(7, 0, 0)},
      {"hours beyond a day", session_fields("24:00:00", "99:59:59"), 24, decimal_hours(99, 59, 59)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionTable t = load(c.file_line + "\r\n");
    // Even the bare mark must give one session, with both times 0.
    ASSERT_EQ(t.size(), 1);
    EXPECT_EQ(t.start[1], c.start);
    EXPECT_EQ(t.end[1], c.end);
  }
}

TEST_F(SessionTableFileTest, OnlyLinesBeginningWithTheMarkCount) {
  SessionTable t = load(
      "Programme de la station\r\n"
      " " +
      session_fields("01:00:00", "02:00:00") + "\r\n" + "SESS_" +
      session_fields("01:00:00", "02:00:00").substr(5) + "\r\n" + "\r\n" +
      session_fields("14:00:00", "16:30:00") + "\r\n" + "sess" + "\r\n" +
      session_fields("06:00:00", "07:00:00"));
  // Left out are the title, the indented mark, the upper-case mark, the empty line and "sess",
  // which lacks the underscore.
  ASSERT_EQ(t.size(), 2);
  EXPECT_EQ(t.start[1], 14.0f);
  EXPECT_EQ(t.end[1], 16.5f);
  EXPECT_EQ(t.start[2], 6.0f);  // last line without CR LF is read too
}

// A line ends at CR LF, LF alone or CR alone: a programme written with
// either system's line ends gives the same table.
TEST_F(SessionTableFileTest, EveryKindOfLineEndGivesTheSameSessions) {
  for (const testing::LineEndCase& c : testing::line_end_cases()) {
    SCOPED_TRACE(c.name);
    SessionTable t = load(c.content);
    ASSERT_EQ(t.size(), int(c.sessions.size()));
    for (size_t k = 0; k < c.sessions.size(); ++k) {
      const auto& s = c.sessions[k];
      // Splits seconds of the day into fields: 52200 gives 14, 52200 / 60 % 60 = 30 and 0, so
      // 14.5. Slot k + 1 matches the list's index k.
      EXPECT_EQ(t.start[k + 1], decimal_hours(s.start / 3600, s.start / 60 % 60, s.start % 60))
          << k;
      EXPECT_EQ(t.end[k + 1], decimal_hours(s.end / 3600, s.end / 60 % 60, s.end % 60)) << k;
    }
  }
}

TEST_F(SessionTableFileTest, TheTailOfALongCommentLineIsNoSession) {
  // A comment of 300 bytes whose 256th byte begins "sess_": the reader gives
  // it in two pieces, and the second is still the comment.
  const std::string comment = std::string(255, '*') + session_fields("03:00:00", "04:00:00");
  SessionTable t = load(comment + "\r\n" + session_fields("14:00:00", "16:30:00") + "\r\n");
  ASSERT_EQ(t.size(), 1);
  EXPECT_EQ(t.start[1], 14.0f);
}

TEST_F(SessionTableFileTest, TableKeepsTheFirstTenSessions) {
  std::string content;
  for (int i = 0; i < 12; ++i) {
    char start[9];
    std::snprintf(start, sizeof start, "%02d:00:00", i);
    content += session_fields(start, "23:00:00") + "\r\n";
  }
  SessionTable t = load(content);
  EXPECT_EQ(t.size(), 10);
  // Slot 10 holds the line written with i = 9; keeping the last ten instead would put 11 here.
  EXPECT_EQ(t.start[10], 9.0f);
  EXPECT_EQ(t.end[10], 23.0f);
}

TEST_F(SessionTableFileTest, EmptyFileGivesAnEmptyTable) {
  SessionTable t = load("");
  EXPECT_EQ(t.size(), 0);
  // The bound is inclusive, so slot 0 and the last slot are both checked.
  for (int i = 0; i <= SessionTable::kCapacity; ++i) EXPECT_EQ(t.start[i], 0);
}

TEST_F(SessionTableFileTest, MissingFileIsError53) {
  SessionTable t;
  try {
    // Called directly because load() would first create the file.
    load_session_table(rig_.s, t);
    FAIL() << "no error";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.cause, Stop::Cause::kError);
    EXPECT_EQ(stop.error, err::kFileNotFound);
  }
}

}  // namespace
}  // namespace qiv
