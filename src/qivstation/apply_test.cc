// qivstation apply on a temporary station: what it refuses and changes,
// the differences it shows, and whom it asks for a restart.
#include "qivstation/apply.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "qivstation/plan.h"
#include "testing/fakes.h"
#include "testing/rig.h"

namespace qiv::station_tool {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::session_line;
using testing::write_file;

constexpr long long kHour = 3600;

TEST(ApplyChanges, AddedRemovedMovedAndRenumbered) {
  using C = TableChange;
  struct Case {
    const char* name;
    std::vector<TableSession> loaded, next;
    std::vector<TableChange> changes;
  };
  const TableSession a{1, 6 * kHour, 7 * kHour}, b{2, 9 * kHour, 10 * kHour},
      c{3, 12 * kHour, 13 * kHour};
  auto as = [](TableSession s, int number) {
    s.number = number;
    return s;
  };
  const std::vector<Case> cases = {
      {"the same", {a, b}, {a, b}, {}},
      {"one added at the end", {a}, {a, b}, {{C::kAdded, {}, b}}},
      {"the last removed", {a, b}, {a}, {{C::kRemoved, b, {}}}},
      {"one moved",
       {a, b},
       {a, {2, 9 * kHour + 1800, 10 * kHour + 1800}},
       {{C::kMoved, b, {2, 9 * kHour + 1800, 10 * kHour + 1800}}}},
      // One put before the others: the others keep their times and are
      // renumbered, rather than each "moved".
      {"one put first",
       {a, b},
       {as(c, 1), as(a, 2), as(b, 3)},
       {{C::kAdded, {}, as(c, 1)}, {C::kRenumbered, a, as(a, 2)}, {C::kRenumbered, b, as(b, 3)}}},
      {"the first removed",
       {a, b, c},
       {as(b, 1), as(c, 2)},
       {{C::kRenumbered, b, as(b, 1)}, {C::kRenumbered, c, as(c, 2)}, {C::kRemoved, a, {}}}},
      {"from nothing", {}, {a}, {{C::kAdded, {}, a}}},
      {"to nothing", {a}, {}, {{C::kRemoved, a, {}}}},
      {"two of the same times, one kept", {a, as(a, 2)}, {a}, {{C::kRemoved, as(a, 2), {}}}},
  };
  for (const Case& k : cases) EXPECT_EQ(table_changes(k.loaded, k.next), k.changes) << k.name;
}

class ApplyTest : public ::testing::Test {
 protected:
  ApplyTest() {
    for (const char* d : {"pgm", "local", "DATA", "sum"}) ::mkdir(d, 0755);
    write_file("pgm/sessions.lst", kOld);
    sources_.controller = [this](const std::string&) { return controller_; };
    sources_.ask_restart = [this](long pid) {
      asked_.push_back(pid);
      return 0;
    };
    sources_.installed_station = "/nonexistent-station";
  }
  int apply(const Args& args) {
    out_.clear();
    err_.clear();
    return run_apply(args, sources_, &out_, &err_);
  }
  // A controller running under the service, which loaded `table`.
  void running(const std::vector<TableSession>& table, const std::string& bytes) {
    controller_.pid = 812;
    controller_.under_service = true;
    monitoring::StationStatus s;
    s.pid = 812;
    s.programme = monitoring::ProgrammeFacts{
        int(table.size()), int(table.size()), dir_.path() + "/pgm/sessions.lst",
        sha256_hex(bytes), 1798000000,        table};
    controller_.status = s;
  }

  const std::string kOld =
      session_line("06:00:00", "07:00:00") + session_line("09:00:00", "10:00:00");
  const std::string kNew = session_line("06:00:00", "07:00:00") +
                           session_line("09:30:00", "10:30:00") +
                           session_line("12:00:00", "13:00:00");
  testing::TempDir dir_;
  ApplySources sources_;
  RunningController controller_;
  std::vector<long> asked_;
  std::string out_, err_;
};

// No controller runs: the programme is written, the previous one kept
// beside it, and nothing is asked of anyone.
TEST_F(ApplyTest, WithoutAControllerTheFileAndThePreviousOne) {
  write_file("new.lst", kNew);
  EXPECT_EQ(apply({"new.lst"}), kNothingToSay) << out_ << err_;
  EXPECT_EQ(read_file("pgm/sessions.lst"), kNew);
  EXPECT_EQ(read_file("pgm/sessions.lst.precedent"), kOld);
  EXPECT_TRUE(asked_.empty());
  const std::string where = dir_.path() + "/pgm/sessions.lst";
  EXPECT_NE(out_.find("Programme new.lst : 3 sessions"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Aucune remarque."), std::string::npos) << out_;
  EXPECT_NE(out_.find("Différences avec " + where +
                      " (lu au prochain démarrage du contrôleur) :\n"
                      "  ~ session 2 : 09:00:00 - 10:00:00 -> 09:30:00 - 10:30:00 (déplacée)\n"
                      "  + session 3 : 12:00:00 - 13:00:00 (ajoutée)\n"
                      "  (1 session(s) inchangée(s))\n"),
            std::string::npos)
      << out_;
  EXPECT_NE(
      out_.find("Écrit : " + where + " (le précédent gardé dans " + where +
                ".precedent).\n"
                "Aucun contrôleur ne tourne : ce programme sera lu à son prochain démarrage.\n"),
      std::string::npos)
      << out_;
  // Applied again: nothing to write, the kept one stays the first.
  EXPECT_EQ(apply({"new.lst", "."}), kNothingToSay);
  EXPECT_EQ(read_file("pgm/sessions.lst.precedent"), kOld);
  EXPECT_NE(out_.find("contient déjà ce programme"), std::string::npos) << out_;
}

// A controller under the service: the differences are with what it
// loaded, and it is asked for a restart; --dry-run says the same and
// does nothing; what it runs already asks for nothing.
TEST_F(ApplyTest, ARunningControllerIsAskedForARestart) {
  write_file("new.lst", kNew);
  // It loaded a programme of one session; the file has two since.
  running({{1, 6 * kHour, 7 * kHour}}, session_line("06:00:00", "07:00:00"));
  EXPECT_EQ(apply({"new.lst", "--dry-run"}), kNothingToSay) << err_;
  EXPECT_EQ(read_file("pgm/sessions.lst"), kOld);
  EXPECT_FALSE(file_exists("pgm/sessions.lst.precedent"));
  EXPECT_TRUE(asked_.empty());
  EXPECT_NE(
      out_.find(
          "Différences avec le programme chargé par le contrôleur (pid 812, lu le 2026-12-23T"),
      std::string::npos)
      << out_;
  EXPECT_NE(out_.find("  + session 2 : 09:30:00 - 10:30:00 (ajoutée)\n  + session 3 : 12:00:00 - "
                      "13:00:00 (ajoutée)\n"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("n'était déjà plus le programme chargé"), std::string::npos) << out_;
  EXPECT_NE(out_.find("--dry-run, rien n'est changé : écrirait "), std::string::npos) << out_;
  EXPECT_NE(out_.find("--dry-run, rien n'est changé : demanderait au contrôleur (pid 812)"),
            std::string::npos)
      << out_;

  EXPECT_EQ(apply({"new.lst"}), kNothingToSay) << err_;
  EXPECT_EQ(read_file("pgm/sessions.lst"), kNew);
  EXPECT_EQ(asked_, std::vector<long>{812});
  EXPECT_NE(out_.find("Redémarrage demandé au contrôleur (pid 812) : il prendra ce programme à son "
                      "prochain moment "
                      "libre"),
            std::string::npos)
      << out_;

  // The programme it runs: written back, no restart.
  asked_.clear();
  write_file("loaded.lst", session_line("06:00:00", "07:00:00"));
  EXPECT_EQ(apply({"loaded.lst"}), kNothingToSay) << err_;
  EXPECT_EQ(read_file("pgm/sessions.lst"), session_line("06:00:00", "07:00:00"));
  EXPECT_TRUE(asked_.empty());
  EXPECT_NE(out_.find("Aucune différence de sessions avec le programme chargé"), std::string::npos)
      << out_;
  EXPECT_NE(out_.find("tourne déjà avec ce programme : pas de redémarrage"), std::string::npos)
      << out_;

  // Not under the service: nothing would start it again.
  controller_.under_service = false;
  EXPECT_EQ(apply({"new.lst"}), kNothingToSay) << err_;
  EXPECT_TRUE(asked_.empty());
  EXPECT_NE(out_.find("ne tourne pas sous le service"), std::string::npos) << out_;
}

// What the controller could not run, or what apply cannot read or write
// safely, changes nothing.
TEST_F(ApplyTest, RefusedWithItsReasonNothingChanged) {
  struct Case {
    const char* name;
    std::function<void()> lay_out;
    Args args;
    std::string said;  // in the output or the complaint
  };
  const std::vector<Case> cases = {
      {"no session can open",
       [] { write_file("new.lst", "Programme vide\r\n"); },
       {"new.lst"},
       "Refusé : aucune session ne peut s'ouvrir"},
      {"a session that never ends",
       [] { write_file("new.lst", session_line("06:00:00", "06:00:00")); },
       {"new.lst"},
       "Refusé : aucune session ne peut s'ouvrir"},
      {"no such file",
       [] {},
       {"absent.lst"},
       "qivstation apply : impossible de lire absent.lst : fichier introuvable"},
      {"sessions.lst a link",
       [this] {
         write_file("new.lst", kNew);
         write_file("elsewhere", kOld);
         ::unlink("pgm/sessions.lst");
         ::symlink("../elsewhere", "pgm/sessions.lst");
       },
       {"new.lst"},
       "sessions.lst : ce n'est pas un fichier ordinaire ; rien n'est changé"},
      {"no station",
       [] { write_file("new.lst", session_line("06:00:00", "07:00:00")); },
       {"new.lst", "local"},
       "qivstation apply : aucune station dans"},
      {"no file given", [] {}, {}, "usage : qivstation apply FICHIER [REP] [--dry-run]"},
      {"an unknown option", [] {}, {"new.lst", "--force"}, "option inconnue : --force"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("pgm/sessions.lst", kOld);
    ::unlink("pgm/sessions.lst.precedent");
    c.lay_out();
    struct stat before {};
    ::lstat("pgm/sessions.lst", &before);
    running({}, "");
    EXPECT_EQ(apply(c.args), kUnreadable);
    EXPECT_NE((out_ + err_).find(c.said), std::string::npos) << out_ << err_;
    struct stat after {};
    ::lstat("pgm/sessions.lst", &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(file_exists("pgm/sessions.lst.precedent"));
    EXPECT_TRUE(asked_.empty());
    ::unlink("pgm/sessions.lst");
    ::unlink("new.lst");
  }
  EXPECT_EQ(read_file("elsewhere"), kOld);
}

// The remarks of plan are shown, and said by the exit status; the file
// under the name the controller opens (apart from case) is the one
// replaced; the station may be given as its pgm.
TEST_F(ApplyTest, RemarksAndTheNameTheControllerOpens) {
  ::rename("pgm/sessions.lst", "pgm/SESSIONS.LST");
  write_file("new.lst", session_line("06:00:00", "07:00:00") +
                            "sess_02         9:30:00              10:30:00\r\n");
  EXPECT_EQ(apply({"new.lst", "pgm"}), kWarnings) << err_;
  EXPECT_NE(out_.find("Remarques :\n  ligne 2 : "), std::string::npos) << out_;
  EXPECT_EQ(read_file("pgm/SESSIONS.LST"), read_file("new.lst"));
  EXPECT_EQ(read_file("pgm/SESSIONS.LST.precedent"), kOld);
  EXPECT_FALSE(file_exists("pgm/sessions.lst"));
}

// Run as root on a station of another user: the file given is read with
// root's rights, everything in the station is done as its owner (the
// programme written is the owner's, and the station's files can give
// root's rights to nobody).
TEST(ApplyAsRoot, TheStationIsTouchedAsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::TempDir dir;
  for (const char* d : {"pgm", "local", "DATA", "sum", "private"}) ::mkdir(d, 0755);
  ::chmod("private", 0700);
  write_file("private/new.lst", session_line("06:00:00", "07:00:00"));
  write_file("pgm/sessions.lst", session_line("09:00:00", "10:00:00"));
  const uid_t nobody = 65534;
  ::chown(dir.path().c_str(), nobody, nobody);
  for (const char* f : {"pgm", "pgm/sessions.lst"}) ASSERT_EQ(::chown(f, nobody, nobody), 0);
  const testing::ProcessResult r = testing::run_process(
      {testing::bin_dir() + "/qivstation", "apply", dir.path() + "/private/new.lst", dir.path()},
      "/", {"QIV1_STATUS_DIR=" + dir.path() + "/run"});
  EXPECT_EQ(r.status, 0) << r.output;
  struct stat st {};
  ASSERT_EQ(::stat("pgm/sessions.lst", &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(read_file("pgm/sessions.lst"), session_line("06:00:00", "07:00:00"));
  ASSERT_EQ(::stat("pgm/sessions.lst.precedent", &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  // A pgm where its owner may not write stays as it is: root's rights do
  // not lend themselves.
  write_file("private/other.lst", session_line("11:00:00", "12:00:00"));
  ::chmod("pgm", 0555);
  const testing::ProcessResult other = testing::run_process(
      {testing::bin_dir() + "/qivstation", "apply", dir.path() + "/private/other.lst", dir.path()},
      "/", {"QIV1_STATUS_DIR=" + dir.path() + "/run"});
  ::chmod("pgm", 0755);
  EXPECT_EQ(other.status, 2) << other.output;
  EXPECT_EQ(read_file("pgm/sessions.lst"), session_line("06:00:00", "07:00:00"));
}

}  // namespace
}  // namespace qiv::station_tool
