// The log's bytes, line kind by line kind. Each expectation is spelled out
// field by field, as the operator's tools read the file.
#include "display/exec_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/fakes.h"
#include "timeofday/time_of_day.h"

namespace qiv {
namespace {

using testing::read_file;
using testing::TempDir;

std::string blanks(int n) { return std::string(n, ' '); }

struct LineCase {
  const char* name;
  std::function<void(Files&)> write;
  std::string expected;  // without the CR LF that every line ends with
};

class ExecLogTest : public ::testing::Test {
 protected:
  // Writes one line into a fresh log and returns the file's bytes.
  std::string log_of(const std::function<void(Files&)>& write) {
    Files files;
    files.open(execlog::kFileName, "O", execlog::kChannel);
    write(files);
    files.close(execlog::kChannel);
    return read_file("qiv1.out");
  }
  TempDir dir_;
};

TEST_F(ExecLogTest, EachLineKindHasItsExactBytes) {
  ClockReading dec21{1997, 12, 21, 14, 5, 33, 0};
  const std::string summary = "        3 fichier(s)       4096 octets";
  const LineCase cases[] = {
      {"title", execlog::title, "-- Compte rendu execution qiv1.exe ----"},
      // The one line whose é is 0xE9.
      {"sessions heading", execlog::sessions_heading,
       "   - sessions : d\xE9"
       "but et fin : -"},
      // 8.5 and 10.25: " 8.5 " (5), zone of 9, " 10.25 ".
      {"session 8.5-10.25", [](Files& f) { execlog::session_entry(f, 8.5f, 10.25f); },
       " 8.5" + blanks(11) + "10.25 "},
      // 06:00-08:30: the end time begins in column 15.
      {"session 6-8.5",
       [](Files& f) { execlog::session_entry(f, decimal_hours(6, 0, 0), decimal_hours(8, 30, 0)); },
       " 6" + blanks(12) + " 8.5 "},
      // 14:20-16:40: the first value fills 19 columns, the end starts in column 29.
      {"session 14:20-16:40",
       [](Files& f) {
         execlog::session_entry(f, decimal_hours(14, 20, 0), decimal_hours(16, 40, 0));
       },
       " 14.33333301544189" + blanks(10) + " 16.66666603088379 "},
      {"session step", execlog::session_step, "   - s/p sessions : -"},
      {"dump start", execlog::dump_start, "   - vidage recepteur local : -"},
      // "Date :", eight blanks, MM-DD-YYYY: 24 bytes.
      {"attempt date", [&](Files& f) { execlog::attempt_date(f, dec21); },
       "Date :" + blanks(8) + "12-21-1997"},
      {"attempt test", execlog::attempt_test, "   - s/p transpresent : -"},
      {"test entry", execlog::test_entry, " --- s/p transpresent: ---"},
      {"test listing", execlog::test_listing, "   - test presence fichier en retour: -"},
      {"copied line", [](Files& f) { execlog::copied_line(f, ""); }, ""},
      // "OK test trouve" is 14 bytes: a full zone of 14 blanks follows.
      {"test found", [&](Files& f) { execlog::test_found(f, summary); },
       "OK test trouve" + blanks(14) + summary},
      // "a$=", eleven blanks, the summary from column 15, then "qiv1=" directly.
      // 3+11+38 = 52 bytes, "qiv1=" to 57, zone of 13, " 3 " to 73, "qiv2=" to
      // 78, zone of 6, " 0 ".
      {"test values", [&](Files& f) { execlog::test_values(f, summary, 3, 0); },
       "a$=" + blanks(11) + summary + "qiv1=" + blanks(13) + " 3 qiv2=" + blanks(6) + " 0 "},
      {"test end", execlog::test_end, "   -   fin s/p transpresent: -"},
      // 59 bytes after a failed first attempt.
      {"counters failed", [](Files& f) { execlog::attempt_counters(f, 1, 0, 0); },
       "transessai=" + blanks(4) + "1  transresult=" + blanks(13) + "0  gpslocal=" + blanks(2) +
           "0 "},
      {"counters passed", [](Files& f) { execlog::attempt_counters(f, 1, 1, 1); },
       "transessai=    1  transresult=             1  gpslocal=  1 "},
      {"outcome",
       [](Files& f) {
         execlog::outcome(f, "le transfert du GPS local a reussi en  1 essai(s) \x85 14:05:33");
       },
       "infolocal$=   le transfert du GPS local a reussi en  1 essai(s) \x85 14:05:33"},
      {"summary update", execlog::summary_update, "   - mise a jour fichier transfert : -"},
      {"archive incomplete", [](Files& f) { execlog::archive_incomplete(f, 4, 1); },
       "   - archivage incomplet : 4 fichier(s) gardes dans ..\\local, 1 dans ..\\garde -"},
      {"own summary back", [](Files& f) { execlog::own_summary_back(f, ""); },
       "   - remote.sum du controleur remis dans ..\\sum -"},
      {"own summary held", [](Files& f) { execlog::own_summary_back(f, "..\\garde\\00000004"); },
       "   - remote.sum du controleur mis de cote dans ..\\garde\\00000004 -"},
      {"others set aside",
       [](Files& f) { execlog::others_set_aside(f, 2, 0, "..\\garde\\00000003"); },
       "   - fichiers non recus : 2 fichier(s) mis de cote dans ..\\garde\\00000003 -"},
      {"others partly set aside",
       [](Files& f) { execlog::others_set_aside(f, 12, 1, "..\\garde\\00000003"); },
       "   - fichiers non recus : 12 fichier(s) mis de cote dans ..\\garde\\00000003, 1 "
       "laisse(s) dans ..\\local -"},
      {"others left", [](Files& f) { execlog::others_set_aside(f, 0, 3, ""); },
       "   - fichiers non recus : 0 fichier(s) mis de cote, 3 laisse(s) dans ..\\local -"},
      {"listing link",
       [](Files& f) {
         execlog::entry_set_aside(f, "f_dir", EntryKind::kLink, "..\\garde\\00000007");
       },
       "   - f_dir (lien symbolique) mis de cote dans ..\\garde\\00000007 -"},
      {"listing directory",
       [](Files& f) {
         execlog::entry_set_aside(f, "F_DIR", EntryKind::kDirectory, "..\\garde\\00000001");
       },
       "   - F_DIR (repertoire) mis de cote dans ..\\garde\\00000001 -"},
      {"listing fifo",
       [](Files& f) { execlog::entry_set_aside(f, "f_dir", EntryKind::kFifo, "G"); },
       "   - f_dir (tube nomme) mis de cote dans G -"},
      {"listing second name",
       [](Files& f) { execlog::entry_set_aside(f, "f_dir", EntryKind::kSecondName, "G"); },
       "   - f_dir (fichier a plusieurs noms) mis de cote dans G -"},
      {"listing device",
       [](Files& f) { execlog::entry_set_aside(f, "f_dir", EntryKind::kOther, "G"); },
       "   - f_dir (fichier special) mis de cote dans G -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_of(c.write), c.expected + "\r\n");
  }
}

// The start-up's table: one line per session up to the count, none for an
// empty table, whatever the entries above the count hold.
TEST_F(ExecLogTest, TableIsLoggedOneLinePerSession) {
  SessionTable two;
  two.count = 2;
  two.start[1] = decimal_hours(6, 0, 0);
  two.end[1] = decimal_hours(8, 30, 0);
  two.start[2] = decimal_hours(14, 20, 0);
  two.end[2] = decimal_hours(16, 40, 0);
  two.start[3] = 9;  // past the count
  SessionTable none;
  none.start[1] = 9;
  const LineCase cases[] = {
      {"two sessions", [&](Files& f) { execlog::session_table(f, two); },
       " 6" + blanks(12) + " 8.5 \r\n 14.33333301544189" + blanks(10) + " 16.66666603088379 "},
      {"empty table", [&](Files& f) { execlog::session_table(f, none); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_of(c.write), c.expected.empty() ? "" : c.expected + "\r\n");
  }
}

TEST_F(ExecLogTest, CounterLineIsFiftyNineBytes) {
  std::string line = log_of([](Files& f) { execlog::attempt_counters(f, 1, 0, 0); });
  EXPECT_EQ(line.size(), 59u + 2u);
}

TEST_F(ExecLogTest, LinesFollowEachOtherInOneFile) {
  std::string bytes = log_of([](Files& f) {
    execlog::title(f);
    execlog::sessions_heading(f);
    execlog::session_entry(f, 8.5f, 10.25f);
  });
  EXPECT_EQ(bytes,
            "-- Compte rendu execution qiv1.exe ----\r\n"
            "   - sessions : d\xE9"
            "but et fin : -\r\n"
            " 8.5           10.25 \r\n");
}

}  // namespace
}  // namespace qiv
