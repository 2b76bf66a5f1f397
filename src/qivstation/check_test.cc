// qivstation check on a temporary station: each check passing, then each
// failing the way a station meets it, with the machine's answers (access,
// free space, clock, port permission) chosen by the test.
#include "qivstation/check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "monitoring/station_status.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "qivstation/plan.h"
#include "qivstation/port_check.h"
#include "testing/fakes.h"
#include "testing/faulty_file_system.h"
#include "testing/rig.h"
#include "version.h"

namespace qiv::station_tool {
namespace {

using testing::read_file;
using testing::write_file;

// Gives an environment variable a value for the life of the object and then puts back what was
// there before it. The destructor doesn't look at the current value, so a plain setenv or unsetenv
// made by a test in between is undone as well. Objects on the same variable can nest, as scopes
// end in reverse order.
class ScopedEnv {
 public:
  // A null `value` removes the variable instead of setting it. The old value is copied into a
  // string first, because a later setenv may invalidate the pointer getenv returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // An empty optional means the variable was not set and is removed again; one that was set to ""
  // comes back as "", not as unset.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Kept as a pointer, not copied: the name must outlive the object, which the string literals
  // passed in this file do.
  const char* name_;
  std::optional<std::string> old_;
};

// The kernel's file system, with the free space and mount flags of paths
// holding a text chosen by the test.
class SpaceFileSystem : public LinuxFileSystem {
 public:
  // Free bytes are `free_blocks` times `block_size`: {100, 4096, false} is 409,600 bytes, less
  // than one MiB.
  struct Answer {
    unsigned long long free_blocks;
    unsigned long block_size;
    bool read_only;
  };
  // Empty at first, so the machine's own figures stand: the temporary directory's file system must
  // then have more free than the floor (500 MiB by default) for a station to pass without a
  // warning.
  std::map<std::string, Answer> answers;  // by a text the path holds
  int statvfs(const std::string& path, struct statvfs* st) override {
    // The real call comes first: it fills the fields the test does not choose, and its return code
    // is passed on, so a path that does not exist still fails even when an answer matches it.
    const int rc = LinuxFileSystem::statvfs(path, st);
    for (const auto& [has, a] : answers) {
      // Several texts may be found in one path; they are applied in the map's key order, so the
      // last match decides the sizes.
      if (path.find(has) == std::string::npos) continue;
      st->f_bavail = a.free_blocks;
      st->f_frsize = a.block_size;
      // The flag is only ever added: `read_only` false leaves whatever the real mount says, it
      // does not make a read-only mount writable.
      if (a.read_only) st->f_flag |= ST_RDONLY;
    }
    return rc;
  }
};

// A fixture that stands in a fresh temporary station with the environment pinned and with sources
// that answer from its fields. A test breaks something, by a file, a variable or a field, and then
// calls run(). Members are public because the tables' functions reach them through a CheckTest&,
// which protected access from a test's derived class would not allow.
class CheckTest : public ::testing::Test {
 public:
  // Variables the developer's shell may hold are fixed or removed here, so that they cannot change
  // a verdict. QIV1_PORT is first removed through port_, which remembers the old value, then set
  // in the body; port_ puts the old value back whatever the body or a test wrote.
  CheckTest()
      : comspec_("COMSPEC", (testing::bin_dir() + "/qivcmd").c_str()),
        port_("QIV1_PORT", nullptr),
        floor_("QIV1_MIN_FREE_MB", nullptr),
        status_dir_("QIV1_STATUS_DIR", nullptr),
        hook_("QIV1_EVENT_HOOK", nullptr),
        clock_check_("QIV1_CLOCK_CHECK", nullptr),
        use_(&space_) {
    // Relative paths are used from here on: the station lands in the temporary directory because
    // dir_, built first, has made it the current one.
    lay_out_station();
    ::setenv("QIV1_PORT", ("file:" + dir_.path() + "/port-line").c_str(), 1);
    sources_.shipped.working_directory.clear();  // never this test's station
    // The sources capture `this` and read the fields when they are called, so a test can change
    // clock_, io_ or ports_ at any moment before the check without installing a source again.
    sources_.clock_synchronised = [this] { return clock_; };
    // Refusals come from the refused_ map and not from file modes, since root passes a write test
    // whatever the mode bits say; the tests thus give the same result under root and under a plain
    // user.
    sources_.access = [this](const std::string& path, int mode) {
      // The text is looked for in the whole path, so a key must not occur in a path that is meant
      // to pass. The errno is stored positive and returned negative, as CheckSources asks.
      for (const auto& [has, e] : refused_)
        if (path.find(has) != std::string::npos) return -e;
      // Paths that no key matches get the kernel's true answer, so missing files and cleared run
      // bits are real ones on disk.
      return ::access(path.c_str(), mode) == 0 ? 0 : -errno;
    };
    sources_.io_permission = [this] { return io_; };
    sources_.parallel_ports = [this] { return ports_; };
    sources_.device_files = [this](const std::string& prefix) {
      // Whatever prefix is not "parport" gets the GPIO chips; a third kind of device would need
      // its own branch here.
      return prefix == "parport" ? parport_files_ : chip_files_;
    };
    sources_.claim_port = [this](const std::string&, std::string* holder) {
      // Counted before answering, so that a test can require that the port was not tried at all,
      // whatever the answer would have been.
      ++claims_;
      *holder = holder_;
      return claim_;
    };
    sources_.probe_io = [this] {
      ++probes_;
      return probe_;
    };
    sources_.controller_pid = [this](const std::string&) { return controller_; };
    sources_.gpio_line_info = [this](const std::string& chip, unsigned offset,
                                     gpio_v2_line_info* info) {
      if (chip == "/dev/gpiochip1") return -EACCES;
      if (chip != "/dev/gpiochip0") return -ENOENT;
      if (offset > 31) return -EINVAL;
      *info = gpio_;
      return 0;
    };
  }

  // The default "." is resolved when the check runs, so a test that changes the current directory
  // checks the station from there.
  std::vector<CheckLine> run(const std::string& dir = ".") { return check_station(dir, sources_); }

  // The line whose text holds `fragment`; fails the test when there is none.
  static CheckLine line_with(const std::vector<CheckLine>& lines, const std::string& fragment) {
    // The first match wins, in the order of the report: a fragment must be precise enough not to
    // meet an earlier line. The line is returned by value because callers often pass the temporary
    // vector that run() returns.
    for (const CheckLine& l : lines)
      if (l.text.find(fragment) != std::string::npos) return l;
    // A failure recorded here does not end the test; the caller goes on with an empty OK line, and
    // the message above it holds the whole report.
    ADD_FAILURE() << "no line with " << fragment << "\n" << check_text(lines);
    return {};
  }

  // A sound station in the current directory.
  static void lay_out_station() {
    // Must run in a directory that has no station yet: copy_file without options throws when its
    // target exists. That is why the loops below make a new temporary directory for each round.
    for (const char* d : {"pgm", "local", "DATA", "sum"}) ::mkdir(d, 0755);
    namespace fs = std::filesystem;
    // The real programs are copied, run bits included; the cases that need a program without its
    // run bit clear it afterwards with chmod.
    fs::copy_file(testing::bin_dir() + "/remote", "pgm/remote");
    fs::copy_file(testing::bin_dir() + "/heure", "pgm/heure");
    fs::copy_file(testing::source_dir() + "/station/r2rin_iq.bat", "pgm/r2rin_iq.bat");
    // The example programme takes the name the check reads, sessions.lst; its 6 sessions are the
    // number the sound-station test expects.
    fs::copy_file(testing::source_dir() + "/station/sessions.lst.example", "pgm/sessions.lst");
  }

  // An executable script at `path`.
  static void script(const std::string& path, const std::string& body) {
    // The first line lets the kernel start the file directly, as a program named by COMSPEC or
    // QIV1_EVENT_HOOK would be; the chmod that follows gives it the run bit.
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }

  // The order of these members matters: dir_ is built first and destroyed last, so the station's
  // directory exists for as long as the variables and the file system that refer to it.
  testing::TempDir dir_;
  ScopedEnv comspec_, port_, floor_, status_dir_, hook_, clock_check_;
  SpaceFileSystem space_;
  // Declared after space_, whose address it is given: it is built once space_ exists and is gone
  // before space_ is destroyed.
  FileSystemOverride use_;
  CheckSources sources_;
  // Three answers are possible: true synchronised, false not synchronised, and nothing when the
  // kernel will not say; the last two both give a warning.
  std::optional<bool> clock_ = true;
  int io_ = 0;
  // The machine's parallel ports, its /dev/parport* and /dev/gpiochip*.
  std::vector<ParallelPort> ports_ = {{0x3BC, "parport0", "/dev/parport0"}};
  std::vector<std::string> parport_files_ = {"/dev/parport0"}, chip_files_;
  // The answers of the claim, of the data register and of the station lock.
  int claim_ = 0, probe_ = 1, controller_ = 0;
  int claims_ = 0, probes_ = 0;         // how often each was tried
  std::string holder_;                  // who holds the port, as the kernel says
  // Zeroed, it has no flag and no consumer, which is how a free line is described.
  gpio_v2_line_info gpio_{};            // what the kernel says of the GPIO line
  std::map<std::string, int> refused_;  // access refused on paths holding the text
};

TEST_F(CheckTest, ASoundStationPassesEveryCheck) {
  const std::vector<CheckLine> lines = run();
  EXPECT_EQ(check_status(lines), kNothingToSay) << check_text(lines);
  // The count catches a check that silently drops out, which the status alone would not show. It
  // holds for this environment, with no hook and no status directory set, and changes when a check
  // is added.
  EXPECT_EQ(lines.size(), 14u) << check_text(lines);
  // The level fills a column of 11 characters: "OK" and nine spaces here, "ATTENTION" and two
  // spaces in the test of the exit status.
  EXPECT_EQ(check_text({lines[0]}), "OK         répertoire pgm (pgm) présent, écriture permise\n");
  EXPECT_EQ(line_with(lines, "programme de vidage").text,
            "programme de vidage « remote » : pgm/remote");
  EXPECT_EQ(line_with(lines, "programme pgm/sessions.lst").text,
            "programme pgm/sessions.lst : 6 session(s), aucune remarque");
  EXPECT_EQ(line_with(lines, "COMSPEC").text,
            "COMSPEC=" + testing::bin_dir() +
                "/qivcmd : exécutable, répond à « /C dir » par sa ligne de total");
  // From the program directory, the same station.
  std::filesystem::current_path("pgm");
  // Only the current directory has changed, to pgm: "." is now the program directory, and the
  // check has to find the station's root around it.
  EXPECT_EQ(check_status(run()), kNothingToSay) << check_text(run());
}

// What the controller finds elsewhere than the checking shell would: the
// batch file through PATH, a relative port file from pgm, a hook path
// from the station's root.
TEST_F(CheckTest, FoundAsTheControllerFindsThem) {
  ::mkdir("bin", 0755);
  // The batch file changes both its place and its case: the programme name is r2rin_iq.bat, the
  // file R2RIN_IQ.BAT, and the line has to show the name found on disk.
  std::filesystem::rename("pgm/r2rin_iq.bat", "bin/R2RIN_IQ.BAT");
  // The directory is absolute, so the search gives the same file from the checking directory as
  // from pgm. The plain setenv calls below need no guard of their own, as the fixture's members
  // restore those variables.
  ScopedEnv path("PATH", (dir_.path() + "/bin:/usr/bin:/bin").c_str());
  ::mkdir("lines", 0755);
  ::setenv("QIV1_PORT", "file:../lines/port", 1);
  script("bin/alerte", "exit 0");
  ::setenv("QIV1_EVENT_HOOK", "bin/alerte", 1);
  ::mkdir("etat", 0755);
  ::setenv("QIV1_STATUS_DIR", (dir_.path() + "/etat").c_str(), 1);
  // Passing as a whole matters here: if one of these paths were resolved from the wrong directory,
  // its check would report a missing file or directory and the status would no longer be 0.
  const std::vector<CheckLine> lines = run();
  EXPECT_EQ(check_status(lines), kNothingToSay) << check_text(lines);
  EXPECT_EQ(line_with(lines, "r2rin_iq.bat").text,
            "« r2rin_iq.bat » : " + dir_.path() + "/bin/R2RIN_IQ.BAT");
  EXPECT_NE(line_with(lines, "ligne du port")
                .text.find("pgm/../lines/port absent ; le contrôleur le créera dans pgm/../lines"),
            std::string::npos);
  EXPECT_EQ(line_with(lines, "QIV1_EVENT_HOOK").text,
            "programme d'événement (QIV1_EVENT_HOOK=bin/alerte) : bin/alerte exécutable");
  EXPECT_EQ(line_with(lines, "QIV1_STATUS_DIR").level, Level::kOk);
}

// A directory that holds no station gives one line, not one per check.
TEST_F(CheckTest, NoStationIsOneError) {
  // This becomes the current directory in place of the fixture's, so that no pgm lies beside or
  // above the directories tried.
  testing::TempDir elsewhere;  // no station around
  ::mkdir("vide", 0755);
  // The first exists but is empty, the second does not exist; both must get the same single line,
  // naming the absolute path to give to init.
  for (const char* dir : {"vide", "nulle-part"}) {
    SCOPED_TRACE(dir);
    const std::vector<CheckLine> lines = run(dir);
    // ASSERT and not EXPECT, as lines[0] is read next and an empty report has none.
    ASSERT_EQ(lines.size(), 1u) << check_text(lines);
    EXPECT_EQ(lines[0].level, Level::kError);
    EXPECT_NE(lines[0].text.find("aucune station"), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find("qivstation init " + elsewhere.path() + "/" + dir +
                                 " prépare une station"),
              std::string::npos)
        << lines[0].text;
  }
  // A program directory without its station around it is still checked.
  ::mkdir("seul", 0755);
  ::mkdir("seul/pgm", 0755);
  // More than one line shows that the checks went on: the missing directories around pgm are
  // reported one by one and not as the absence of a station.
  EXPECT_GT(run("seul/pgm").size(), 1u);
}

// Each check failing the way a station meets it, on a fresh station: the
// level, the reason and the fix the line names.
TEST_F(CheckTest, EachCheckFailsAndNamesItsFix) {
  // One row per failure. A row must break a single check, since the loop below counts the
  // complaints and accepts exactly one.
  struct Case {
    const char* name;
    std::function<void(CheckTest&)> breakage;
    const char* line;  // fragment naming the line
    Level level;
    const char* reason;  // fragment of its reason
    // "" where no fix is looked for: an empty fragment is found in any text, so the expectation on
    // it always holds.
    const char* fix;     // fragment of the fix it names
  };
  using T = CheckTest;
  // The total line itself is well formed; only the CR before each LF is missing, so this case
  // fails on the line ends alone. The hex escape stops at 82 because the p after it is not a
  // hexadecimal digit.
  const std::string lf_listing = " R\x82pertoire de x\n\n        2 fichier(s)          0 octets\n";
  const Case cases[] = {
      {"local missing", [](T&) { std::filesystem::remove("local"); }, "répertoire local",
       Level::kError, "n'existe pas ; le contrôleur s'arrête au premier vidage (erreur 76)",
       "ajoute ce qui manque"},
      {"DATA missing", [](T&) { std::filesystem::remove("DATA"); }, "répertoire DATA",
       Level::kError, "le contrôleur continue mais n'archive rien", "qivstation init "},
      {"DATA is a file",
       [](T&) {
         // Removing the directory first is needed, as a file cannot be written over a directory;
         // the name then exists but is of the wrong kind.
         std::filesystem::remove("DATA");
         write_file("DATA", "");
       },
       "répertoire DATA", Level::kError, "ce n'est pas un répertoire",
       "déplacez ce fichier, puis qivstation init"},
      {"sum refuses writing", [](T& t) { t.refused_["sum"] = EACCES; }, "répertoire sum",
       Level::kError, "écriture refusée à l'utilisateur", "chown qiv1: "},
      {"DATA mounted read-only",
       [](T& t) {
         // 1,000,000 blocks of 4,096 bytes are about 3,906 MiB, well above the floor of 500, so
         // the mount flag is the only thing wrong.
         t.space_.answers["DATA"] = {1000000, 4096, true};
       },
       "répertoire DATA", Level::kError, "lecture seule", "remontez-le en lecture-écriture"},
      {"COMSPEC unset", [](T&) { ::unsetenv("COMSPEC"); }, "COMSPEC", Level::kError, "non défini",
       "mettez COMSPEC="},
      {"COMSPEC names nothing", [](T&) { ::setenv("COMSPEC", "/nowhere/qivcmd", 1); }, "COMSPEC",
       Level::kError, "introuvable", "mettez COMSPEC="},
      {"COMSPEC not executable", [](T& t) { t.refused_["qivcmd"] = EACCES; }, "COMSPEC",
       Level::kError, "non exécutable", "chmod +x "},
      // Relative, it is found from pgm but not from local, where the dump runs.
      {"COMSPEC relative to pgm only",
       [](T&) {
         std::filesystem::copy_file(testing::bin_dir() + "/qivcmd", "pgm/qivcmd");
         ::setenv("COMSPEC", "qivcmd", 1);
       },
       "COMSPEC", Level::kError, "introuvable depuis local", "mettez COMSPEC="},
      // Programs that start but are not the station's interpreter: the
      // controller would stop at its first dump.
      {"COMSPEC a shell", [](T&) { ::setenv("COMSPEC", "/bin/sh", 1); }, "COMSPEC=/bin/sh",
       Level::kError, "ne répond pas comme l'interpréteur de la station",
       "(Erreur 53 au cpt-pgm : 506) ; mettez COMSPEC="},
      {"COMSPEC that says nothing", [](T&) { ::setenv("COMSPEC", "/bin/true", 1); }, "COMSPEC",
       Level::kError, "ne donne pas la ligne de total", "(Erreur 53 au cpt-pgm : 506)"},
      // Its listing read as the controller reads it: LF alone ends no line.
      {"COMSPEC listing with LF line ends",
       [&](T&) {
         write_file("listing", lf_listing);
         // The path is absolute because the interpreter is started in an empty directory of its
         // own, where a relative "listing" would not be found.
         script("interp", "cat " + std::filesystem::absolute("listing").string());
         ::setenv("COMSPEC", std::filesystem::absolute("interp").c_str(), 1);
       },
       "COMSPEC", Level::kError, "ne donne pas la ligne de total", "(Erreur 62 au cpt-pgm : 508)"},
      {"COMSPEC listing in capitals",
       [](T&) {
         // The doubled backslashes leave \r\n for the shell's printf to turn into a proper CR LF:
         // here the line ends are right and only the capital F of "Fichier" keeps the total from
         // being recognised.
         script("interp", "printf '        2 Fichier(s)\\r\\n'");
         ::setenv("COMSPEC", std::filesystem::absolute("interp").c_str(), 1);
       },
       "COMSPEC", Level::kError, "(il dit : «         2 Fichier(s) »)",
       "(Erreur 62 au cpt-pgm : 508)"},
      {"COMSPEC that never answers",
       [](T& t) {
         // Shortens the wait so that the case costs about one second instead of ten; the loop sets
         // it back to 10 for the next row.
         t.sources_.interpreter_seconds = 1;
         // With exec the sleep replaces the shell, so the process started is the one that does not
         // answer and there is no child of it to be left behind.
         script("interp", "exec sleep 30");
         ::setenv("COMSPEC", std::filesystem::absolute("interp").c_str(), 1);
       },
       "COMSPEC", Level::kError, "ne rend pas la main en 1 s", "mettez COMSPEC="},
      {"remote missing", [](T&) { std::filesystem::remove("pgm/remote"); }, "« remote »",
       Level::kError, "introuvable (dans pgm)",
       "installez le programme de vidage du récepteur sous pgm/remote"},
      {"remote without the run bit", [](T&) { ::chmod("pgm/remote", 0644); }, "« remote »",
       Level::kError, "pgm/remote n'a pas le droit d'exécution", "chmod +x pgm/remote"},
      {"heure without the run bit", [](T&) { ::chmod("pgm/heure", 0644); }, "« heure »",
       Level::kError, "n'a pas le droit d'exécution", "chmod +x pgm/heure"},
      {"heure missing", [](T&) { std::filesystem::remove("pgm/heure"); }, "« heure »",
       Level::kError, "introuvable (dans pgm ni dans PATH)", "y met l'exemple"},
      {"batch missing", [](T&) { std::filesystem::remove("pgm/r2rin_iq.bat"); }, "« r2rin_iq.bat »",
       Level::kError, "introuvable (dans pgm ni dans PATH)", "y met l'exemple"},
      {"port directory missing",
       [](T&) {
         ::setenv("QIV1_PORT",
                  ("file:" + std::filesystem::current_path().string() + "/no/line").c_str(), 1);
       },
       "ligne du port", Level::kError, "n'existe pas", "mkdir -p "},
      // A relative file: path is the controller's, from pgm: "lines" of
      // the checking directory is not the one it opens.
      {"port file relative to pgm",
       [](T&) {
         ::mkdir("lines", 0755);
         ::setenv("QIV1_PORT", "file:lines/port", 1);
       },
       "ligne du port", Level::kError, "pgm/lines/port : le répertoire pgm/lines n'existe pas",
       "mkdir -p pgm/lines"},
      {"port unknown", [](T&) { ::setenv("QIV1_PORT", "lpt1", 1); }, "ligne du port", Level::kError,
       "valeur inconnue", "io, ppdev:/dev/parportN"},
      // Low disk: the controller goes on, and says WARNING.
      {"local nearly full",
       [](T& t) {
         // 100 blocks of 4,096 bytes are 409,600 bytes, which is 0 whole MiB: the line says 0 Mo
         // against the floor of 500.
         t.space_.answers["local"] = {100, 4096, false};
       },
       "espace libre de local", Level::kWarning,
       "0 Mo (seuil 500 Mo, QIV1_MIN_FREE_MB) : sous le seuil", "libérez de la place"},
      {"DATA under a floor of 2 Gio",
       [](T& t) {
         ::setenv("QIV1_MIN_FREE_MB", "2048", 1);
         // 262,144 blocks of 4,096 bytes are 1,073,741,824 bytes, or 1,024 MiB, which passes the
         // default floor but not one of 2,048. The space of local is still the machine's, so the
         // temporary file system needs more than 2 GiB free for DATA to be alone in complaining.
         t.space_.answers["DATA"] = {1024 * 256, 4096, false};  // 1 Gio
       },
       "espace libre de DATA", Level::kWarning, "1 024 Mo (seuil 2 048 Mo", "son état dit WARNING"},
      {"floor not a number", [](T&) { ::setenv("QIV1_MIN_FREE_MB", "12x", 1); },
       "QIV1_MIN_FREE_MB=12x", Level::kWarning, "seuil de 500 Mo", ""},
      {"clock not synchronised", [](T& t) { t.clock_ = false; }, "horloge", Level::kWarning,
       "non synchronisée",
       "; démarrez un service de temps (timedatectl set-ntp true, ou chrony) ou, si les "
       "programmes de la station tiennent l'horloge, mettez QIV1_CLOCK_CHECK=off"},
      {"clock unknown", [](T& t) { t.clock_ = std::nullopt; }, "horloge", Level::kWarning,
       "ne dit pas", "; démarrez un service de temps"},
      {"clock setting unknown", [](T&) { ::setenv("QIV1_CLOCK_CHECK", "ntp", 1); },
       "QIV1_CLOCK_CHECK=ntp", Level::kWarning, "n'est ni kernel ni off", "écrivez kernel ou off"},
      {"status directory missing",
       [](T&) {
         ::setenv("QIV1_STATUS_DIR", (std::filesystem::current_path().string() + "/etat").c_str(),
                  1);
       },
       "QIV1_STATUS_DIR", Level::kWarning,
       "n'existe pas ; le contrôleur continue sans écrire son état", "mkdir -p "},
      {"status directory refuses writing",
       [](T& t) {
         ::mkdir("etat", 0755);
         ::setenv("QIV1_STATUS_DIR", (std::filesystem::current_path().string() + "/etat").c_str(),
                  1);
         // The directory exists, made just before, so the reason must be the refusal and not the
         // absence tested in the previous row.
         t.refused_["etat"] = EACCES;
       },
       "QIV1_STATUS_DIR", Level::kWarning, "écriture refusée", "chown qiv1: "},
      {"status directory relative",
       [](T&) {
         ::mkdir("etat", 0755);
         ::setenv("QIV1_STATUS_DIR", "etat", 1);
       },
       "QIV1_STATUS_DIR", Level::kWarning, "passe de pgm à local", "donnez un chemin absolu"},
      {"hook missing", [](T&) { ::setenv("QIV1_EVENT_HOOK", "/nowhere/alerte", 1); },
       "QIV1_EVENT_HOOK", Level::kWarning,
       "n'existe pas ; le contrôleur continue, mais aucune alerte ne part", ""},
      {"hook without the run bit",
       [](T&) {
         write_file("alerte", "#!/bin/sh\n");
         ::setenv("QIV1_EVENT_HOOK", std::filesystem::absolute("alerte").c_str(), 1);
       },
       "QIV1_EVENT_HOOK", Level::kWarning, "n'a pas le droit d'exécution", "chmod +x "},
      {"hook name not in PATH", [](T&) { ::setenv("QIV1_EVENT_HOOK", "qiv1-alerte-absente", 1); },
       "QIV1_EVENT_HOOK", Level::kWarning, "introuvable dans PATH", "chemin absolu"},
      {"programme with a warning",
       [](T&) {
         // Session 1 is sound and the cycle can run, so the line in capitals is only a warning. In
         // the row "programme in capitals" the same spelling is on the sole line, nothing can
         // open, and it becomes an error.
         write_file("pgm/sessions.lst",
                    "sess_01         08:00:00              09:00:00\r\n"
                    "SESS_02         10:00:00              11:00:00\r\n");
       },
       "programme : ligne 2", Level::kWarning, "ressemble à une session", ""},
      {"programme missing", [](T&) { std::filesystem::remove("pgm/sessions.lst"); },
       "programme pgm/sessions.lst", Level::kError, "fichier introuvable", "écrivez-le"},
      // Programmes in which no session can open: the controller waits for
      // ever.
      {"programme empty", [](T&) { write_file("pgm/sessions.lst", "Programme de la station\r\n"); },
       "programme pgm/sessions.lst", Level::kError, "aucune session ne peut s'ouvrir",
       "qivstation plan pgm/sessions.lst"},
      {"programme with tabs",
       [](T&) { write_file("pgm/sessions.lst", "sess_01\tdebut\t08:00:00\tfin\t09:00:00\r\n"); },
       "programme pgm/sessions.lst", Level::kError, "aucune session ne peut s'ouvrir",
       "qivstation plan"},
      {"programme in capitals",
       [](T&) {
         write_file("pgm/sessions.lst", "SESS_01         08:00:00              09:00:00\r\n");
       },
       "programme pgm/sessions.lst", Level::kError, "aucune session ne peut s'ouvrir",
       "qivstation plan"},
      {"programme with short times",
       [](T&) {
         write_file("pgm/sessions.lst", "sess_01         7:5:0                 7:50:0\r\n");
       },
       "programme pgm/sessions.lst", Level::kError, "aucune session ne peut s'ouvrir",
       "qivstation plan"},
      // Programmes whose cycle comes to a stop after a session or two.
      {"programme reaching an empty window",
       [](T&) {
         // Session 1 opens and ends normally, then the cycle comes to session 2, whose window from
         // 10:00:00 to 10:00:00 is empty: the controller would wait on it for good, although the
         // programme has a session that can open.
         write_file("pgm/sessions.lst",
                    "sess_01         08:00:00              09:00:00\r\n"
                    "sess_02         10:00:00              10:00:00\r\n");
       },
       "programme pgm/sessions.lst", Level::kError,
       "le contrôleur en vient à choisir la session 2 (ligne 2), qui ne s'ouvre jamais",
       "qivstation plan"},
      {"programme with a session never ending",
       [](T&) {
         // A clock goes from 23:59:59 to 00:00:00 and so never shows 24:00:00: the session opens
         // at 08:00:00 and its end never comes, which leaves the port line at 1.
         write_file("pgm/sessions.lst", "sess_01         08:00:00              24:00:00\r\n");
       },
       "programme pgm/sessions.lst", Level::kError,
       "la session 1 (ligne 1) ne se termine jamais : la ligne du port reste à 1",
       "qivstation plan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;  // a fresh station for each case
    CheckTest& t = *this;
    // Lays the station out in this round's directory, which `dir` has just made current; the
    // fixture's own station is not touched by the rows.
    lay_out_station();
    // The fixture already guards these variables, but only until the test ends. Guarding them
    // again here undoes at the end of the round what the row set, and points QIV1_PORT at this
    // round's directory.
    ScopedEnv comspec("COMSPEC", (testing::bin_dir() + "/qivcmd").c_str());
    ScopedEnv port("QIV1_PORT", ("file:" + dir.path() + "/port-line").c_str());
    ScopedEnv floor("QIV1_MIN_FREE_MB", nullptr);
    ScopedEnv status_dir("QIV1_STATUS_DIR", nullptr);
    ScopedEnv hook("QIV1_EVENT_HOOK", nullptr);
    ScopedEnv clock_check("QIV1_CLOCK_CHECK", nullptr);
    // Fields have no guard to restore them, so they are reset by hand before each row. A new row
    // that changes another field needs a reset for it here, or the change leaks into the rows
    // after it.
    t.refused_.clear();
    t.space_.answers.clear();
    t.clock_ = true;
    t.sources_.interpreter_seconds = 10;
    // Comes after the resets and the layout, which would otherwise repair what the row breaks.
    c.breakage(t);
    const std::vector<CheckLine> lines = run();
    const CheckLine l = line_with(lines, c.line);
    // Compared as integers so that a failure prints readable numbers for the levels.
    EXPECT_EQ(int(l.level), int(c.level)) << l.text;
    EXPECT_NE(l.text.find(c.reason), std::string::npos) << l.text;
    EXPECT_NE(l.text.find(c.fix), std::string::npos) << l.text;
    // An error gives 2 and a warning alone gives 1, so this also shows that no unrelated error
    // hides behind a row that expects a warning.
    EXPECT_EQ(check_status(lines), c.level == Level::kError ? kUnreadable : kWarnings)
        << check_text(lines);
    // Only the broken check complains (the programme's verdict and its
    // remarks are one check).
    int complaints = 0;
    bool programme = false;
    for (const CheckLine& x : lines) {
      if (x.level == Level::kOk) continue;
      if (x.text.starts_with("programme ")) {
        // Adds one for the first complaining line with this prefix and nothing for the next ones:
        // a verdict followed by two remarks makes 1 + 0 + 0, still a single complaint.
        complaints += !programme;
        programme = true;
      } else {
        ++complaints;
      }
    }
    // More than one means that a row has broken something else too, or that one fault is reported
    // by two checks.
    EXPECT_EQ(complaints, 1) << check_text(lines);
  }
}

// With QIV1_CLOCK_CHECK=off the station's own programs keep the clock: the
// kernel is not asked, and its answer gives no warning.
TEST_F(CheckTest, AClockKeptByTheStationsProgramsIsNotAskedAbout) {
  bool asked = false;
  // Takes the place of the fixture's source for this test. It answers false on purpose: had the
  // check asked and listened, the line would be a warning instead of OK.
  sources_.clock_synchronised = [&]() -> std::optional<bool> {
    asked = true;
    return false;
  };
  ScopedEnv off("QIV1_CLOCK_CHECK", "off");
  const std::vector<CheckLine> lines = run();
  const CheckLine l = line_with(lines, "horloge");
  EXPECT_EQ(int(l.level), int(Level::kOk)) << l.text;
  EXPECT_NE(l.text.find("tenue par les programmes de la station (QIV1_CLOCK_CHECK=off)"),
            std::string::npos)
      << l.text;
  // The OK level alone would not tell a kernel left alone from one whose answer was thrown away;
  // the flag does.
  EXPECT_FALSE(asked);
}

// Calls check_port directly, one setting at a time, and compares the port file before and after.
// The kernel's side is played by the fixture's fields, so no row needs a real parallel port or
// GPIO chip.
TEST_F(CheckTest, PortSettingsAreOpenedWithoutMovingTheLine) {
  const std::string line = dir_.path() + "/port-line";
  struct Case {
    const char* name;
    // A null value stands for QIV1_PORT not being set, which is judged as the io backend.
    const char* value;  // QIV1_PORT; "@" stands for the port file's path
    std::function<void(CheckTest&)> setup;
    Level level;
    const char* reason;
    const char* fix = "";  // fragment of the fix a refusal names
    // 0 lets the open go through to the real file system; otherwise the open of port-line fails
    // with this errno, as with EACCES for a device the user may not open.
    int refused = 0;       // errno the port file's open meets
  };
  using T = CheckTest;
  const Case cases[] = {
      {"file holding the line", "file:@", [](T&) { write_file("port-line", "1\n"); }, Level::kOk,
       "s'ouvre en écriture (rien n'y est écrit)"},
      {"file to be created", "file:@", [](T&) {}, Level::kOk, "le contrôleur le créera"},
      {"file refused", "file:@", [](T&) { write_file("port-line", "0\n"); }, Level::kError,
       "ne s'ouvre pas en écriture : accès refusé", "chown qiv1: ", EACCES},
      {"FIFO without a reader", "file:@", [](T&) { ::mkfifo("port-line", 0644); }, Level::kError,
       "aucun lecteur"},
      {"io granted", nullptr, [](T&) {}, Level::kOk,
       "accès direct au port 0x3BC accordé ; le noyau voit un port parallèle à 0x3BC (parport0) ; "
       "la ligne "
       "n'est ni lue ni écrite"},
      {"io refused", "io", [](T& t) { t.io_ = -EPERM; }, Level::kError, "refusé : accès refusé",
       "AmbientCapabilities=CAP_SYS_RAWIO"},
      {"io refused, the machine's port named", "io",
       [](T& t) {
         // Refused access and a port known at 0x378 together: the line keeps the refusal as its
         // reason but offers the ppdev device of the port the kernel does see.
         t.io_ = -EPERM;
         t.ports_ = {{0x378, "parport0", "/dev/parport0"}};
       },
       Level::kError, "refusé : accès refusé",
       "ou le pilote du noyau : QIV1_PORT=ppdev:/dev/parport0"},
      {"io on another machine", "io", [](T& t) { t.io_ = -ENOSYS; }, Level::kError, "x86 seulement",
       "choisissez ppdev:, gpio: ou file:"},
      // The usual PC: LPT1 at 0x378, nothing at 0x3BC.
      {"io where the port is elsewhere", "io",
       [](T& t) {
         t.ports_ = {{0x378, "parport0", "/dev/parport0"}};
         // 0 means that the register was tried and gave no answer. This is what makes the verdict
         // an error; in the later row with no port seen but probe_ left at 1, the register answers
         // and the setting is accepted.
         t.probe_ = 0;
       },
       Level::kError,
       "aucun port parallèle ne répond à 0x3BC ; le port de cette machine est à 0x378 : "
       "QIV1_PORT=ppdev:/dev/parport0 ; le contrôleur refuse de démarrer",
       "un port à 0x3BC que le noyau ne voit pas : QIV1_IO_CONFIRMED=0x3BC"},
      {"io where the kernel sees no port and none answers", "io",
       [](T& t) {
         t.ports_ = {};
         t.probe_ = 0;
       },
       Level::kError, "aucun port parallèle ne répond à 0x3BC et le noyau n'en voit aucun",
       "QIV1_IO_CONFIRMED=0x3BC"},
      {"io on a register the kernel does not see", "io", [](T& t) { t.ports_ = {}; }, Level::kOk,
       "le registre de données répond à 0x3BC"},
      {"io confirmed", "io",
       [](T& t) {
         // The kernel sees a port only at 0x378, yet the confirmation is enough. It is given as
         // "0x3bc" and reported as 0x3BC: the case of the letters does not matter.
         t.ports_ = {{0x378, "parport0", "/dev/parport0"}};
         ::setenv("QIV1_IO_CONFIRMED", "0x3bc", 1);
       },
       Level::kOk, "port à 0x3BC confirmé par QIV1_IO_CONFIRMED=0x3BC (le noyau ne le voit pas)"},
      {"io confirmed by a value that is not the address", "io",
       [](T& t) {
         t.ports_ = {{0x378, "parport0", "/dev/parport0"}};
         // The register is silent, so only the confirmation could let the setting through; "oui"
         // is not the address, has no effect, and the line says so.
         t.probe_ = 0;
         ::setenv("QIV1_IO_CONFIRMED", "oui", 1);
       },
       Level::kError, "(QIV1_IO_CONFIRMED=oui n'est pas 0x3BC : sans effet)"},
      // Not root: the register cannot be tried here.
      {"io untried, the kernel's port elsewhere", "io",
       [](T& t) {
         t.ports_ = {{0x378, "parport0", "/dev/parport0"}};
         // Refused, not silent: nothing is known of the register, so the kernel's list decides.
         // With a port seen elsewhere the result is an error.
         t.probe_ = -EPERM;
       },
       Level::kError,
       "le noyau ne voit aucun port parallèle à 0x3BC ; le port de cette machine est à 0x378 : "
       "QIV1_PORT=ppdev:/dev/parport0",
       "lancé en root, check l'essaie lui-même"},
      {"io untried, no port seen", "io",
       [](T& t) {
         t.ports_ = {};
         // Untried as in the row before, but with no port seen at all there is nothing to
         // contradict the setting: a warning, since the controller will try the register itself.
         t.probe_ = -EPERM;
       },
       Level::kWarning,
       "le noyau ne voit aucun port parallèle ; le contrôleur essaie le registre à 0x3BC",
       "QIV1_IO_CONFIRMED=0x3BC"},
      // Never tried under a running controller.
      {"io while the controller runs", "io",
       [](T& t) {
         t.ports_ = {};
         // The running controller is the proof that the port was found, so the empty list of ports
         // does not count against it and the register is left alone.
         t.controller_ = 812;
       },
       Level::kOk, "le contrôleur de cette station tourne (pid 812) : il a trouvé le port à 0x3BC"},
      {"ppdev claimed and given back", "ppdev:@", [](T&) { write_file("port-line", ""); },
       Level::kOk, "s'ouvre et se réserve (PPCLAIM, rendu aussitôt) ; la ligne n'est pas écrite"},
      {"ppdev held by another program", "ppdev:@",
       [](T& t) {
         // An ordinary empty file is enough as the device: it really opens, and the claim is
         // answered by the fixture's source, not by an ioctl.
         write_file("port-line", "");
         t.claim_ = -ETIMEDOUT;
         t.holder_ = "ppdev0 : holdport, pid 812";
       },
       Level::kError, "port-line : port tenu par un autre programme (ppdev0 : holdport, pid 812)",
       "réservé en vain pendant 5 s, le contrôleur refuserait de démarrer"},
      {"ppdev held by nobody the kernel names", "ppdev:@",
       [](T& t) {
         // holder_ stays empty here, so the text must go straight from "programme" to the colon,
         // without an empty pair of parentheses.
         write_file("port-line", "");
         t.claim_ = -ETIMEDOUT;
       },
       Level::kError, "port-line : port tenu par un autre programme : réservé en vain"},
      {"ppdev held by the controller", "ppdev:@",
       [](T& t) {
         write_file("port-line", "");
         // claim_ stays at 0, so a claim would have succeeded; the loop's last expectation makes
         // sure that none was made.
         t.controller_ = 812;
       },
       Level::kOk, "le contrôleur de cette station (pid 812) tient le port"},
      {"ppdev that is no parallel port", "ppdev:@",
       [](T& t) {
         write_file("port-line", "");
         t.claim_ = -ENOTTY;
       },
       Level::kError, "s'ouvre mais ne se réserve pas (PPCLAIM)"},
      {"ppdev missing, the ports there named", "ppdev:/dev/no-parport", [](T&) {}, Level::kError,
       "ne s'ouvre pas : n'existe pas ; ports parallèles de cette machine : /dev/parport0 "
       "(QIV1_PORT=ppdev:/dev/parport0)"},
      {"ppdev missing, the driver not loaded", "ppdev:/dev/no-parport",
       [](T& t) {
         t.parport_files_ = {};
         // The kernel knows parport0 but gives no device for it, as when ppdev is not loaded: the
         // fix has to load the driver first and name the setting afterwards.
         t.ports_ = {{0x378, "parport0", ""}};
       },
       Level::kError,
       "le port de cette machine est à 0x378 : modprobe ppdev, puis QIV1_PORT=ppdev:/dev/parport0"},
      {"ppdev missing, no port at all", "ppdev:/dev/no-parport",
       [](T& t) {
         t.parport_files_ = {};
         t.ports_ = {};
         // With no parallel port of any sort, the chips found are offered instead, so the advice
         // depends on what this machine has.
         t.chip_files_ = {"/dev/gpiochip0"};
       },
       Level::kError,
       "ne s'ouvre pas : n'existe pas ; chargez le pilote du port parallèle : modprobe ppdev",
       "choisissez gpio: (puces GPIO de cette machine : /dev/gpiochip0) ou file:"},
      {"ppdev refused", "ppdev:@", [](T&) { write_file("port-line", ""); }, Level::kError,
       "ne s'ouvre pas : accès refusé", "groupe lp : usermod -a -G lp qiv1", EACCES},
      {"ppdev without a port behind", "ppdev:@", [](T&) { write_file("port-line", ""); },
       Level::kError, "ne s'ouvre pas", "modprobe parport_pc", ENXIO},
      {"gpio line free", "gpio:/dev/gpiochip0:17", [](T&) {}, Level::kOk,
       "ligne 17 de /dev/gpiochip0 libre ; elle n'est pas demandée"},
      {"gpio line held by the controller", "gpio:/dev/gpiochip0:17",
       [](T& t) {
         // A line in use is no fault when its consumer is qiv1, the controller itself; the next
         // row has the same flag with the consumer "led" and is an error.
         t.gpio_.flags = GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT;
         std::strcpy(t.gpio_.consumer, "qiv1");
       },
       Level::kOk, "tenue par qiv1"},
      {"gpio line taken by another", "gpio:/dev/gpiochip0:17",
       [](T& t) {
         t.gpio_.flags = GPIO_V2_LINE_FLAG_USED;
         std::strcpy(t.gpio_.consumer, "led");
       },
       Level::kError, "déjà prise par « led »", "choisissez une autre ligne"},
      // The chip and the line are told apart.
      {"gpio line beyond the chip", "gpio:/dev/gpiochip0:40", [](T&) {}, Level::kError,
       "la puce /dev/gpiochip0 n'a pas de ligne 40", "gpioinfo"},
      {"gpio chip missing", "gpio:/dev/gpiochip9:1", [](T&) {}, Level::kError,
       "la puce /dev/gpiochip9 n'existe pas ; aucune puce GPIO sur cette machine", "gpioinfo"},
      {"gpio chip missing, the chips there named", "gpio:/dev/gpiochip9:1",
       [](T& t) {
         t.chip_files_ = {"/dev/gpiochip0", "/dev/gpiochip1"};
       },
       Level::kError,
       "la puce /dev/gpiochip9 n'existe pas ; puces GPIO de cette machine : /dev/gpiochip0, "
       "/dev/gpiochip1"},
      {"gpio chip refused", "gpio:/dev/gpiochip1:1", [](T&) {}, Level::kError, "accès refusé",
       "usermod -a -G gpio qiv1"},
      {"gpio setting malformed", "gpio:17", [](T&) {}, Level::kError,
       "attendu gpio:/dev/gpiochipN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives false, not an error, when the file is absent, as in the first round. Without it a file
    // or FIFO left by one row would be the next row's starting point.
    std::filesystem::remove("port-line");
    // The rows share one directory and one fixture, so the machine's answers go back to their
    // defaults before each: a port at 0x3BC that answers, no controller, nothing claimed.
    io_ = 0;
    gpio_ = {};
    ports_ = {{0x3BC, "parport0", "/dev/parport0"}};
    parport_files_ = {"/dev/parport0"};
    chip_files_ = {};
    claim_ = 0;
    probe_ = 1;
    controller_ = 0;
    claims_ = probes_ = 0;
    holder_.clear();
    // The fixture does not guard this variable, so the guard is here: it hides a value from the
    // developer's shell and undoes what a row sets.
    ScopedEnv confirmed("QIV1_IO_CONFIRMED", nullptr);
    c.setup(*this);
    std::string value = c.value ? c.value : "";
    // "file:@" becomes "file:" followed by the absolute path of port-line, which is known only at
    // run time and so cannot stand in the table.
    if (const size_t at = value.find('@'); at != std::string::npos) value.replace(at, 1, line);
    testing::FaultyFileSystem faulty;
    if (c.refused) faulty.fail(testing::FsOp::kOpen, 1, c.refused, true, "port-line");
    // Goes on top of the fixture's file system until the end of the round, so each row gets its
    // own object and no fault carries over.
    FileSystemOverride use(&faulty);
    // Opening a FIFO for reading waits until a writer comes, and here none does: its content must
    // not be read, or the test would hang.
    const bool fifo = std::string(c.name) == "FIFO without a reader";
    const std::string before = fifo ? "" : read_file("port-line");
    // Taken after the row's setup and just before the check, so that a difference afterwards can
    // only come from the check itself.
    const bool existed = testing::file_exists("port-line");
    const CheckLine l = check_port(c.value ? value.c_str() : nullptr, ".", nullptr, sources_);
    EXPECT_EQ(int(l.level), int(c.level)) << l.text;
    EXPECT_NE(l.text.find(c.reason), std::string::npos) << l.text;
    EXPECT_NE(l.text.find(c.fix), std::string::npos) << l.text;
    if (!fifo) {
      EXPECT_EQ(read_file("port-line"), before);
    }
    // Catches an open that creates the file, which the comparison of contents alone might miss for
    // a file that was absent.
    EXPECT_EQ(testing::file_exists("port-line"), existed) << "nothing created";
    // Nothing is tried under a running controller.
    if (controller_ != 0) {
      // Neither counter can go below zero, so a sum of 0 means that both the claim and the
      // register were left alone.
      EXPECT_EQ(claims_ + probes_, 0);
    }
  }
}

// A station the installed unit runs: its paths judged by the unit's
// sandbox, its console looked for. The station lies in st/, the unit's
// only writable path; beside it, what the sandbox keeps out.
TEST_F(CheckTest, TheServiceThatRunsTheStation) {
  struct Case {
    const char* name;
    // `root` is the temporary directory above st/ and units/: a path directly under it is outside
    // what the unit may write.
    std::function<void(CheckTest&, const std::string& root)> setup;
    const char* line;  // fragment naming the line
    Level level;
    // Several fragments instead of one text, as the full lines hold installation or temporary
    // paths in between.
    std::vector<std::string> says;  // fragments of its text
  };
  using T = CheckTest;
  // Adds a complement to the unit as systemd lays it out, in qiv1.service.d. The paths start with
  // ".." because setups run from st/, beside units/.
  auto drop_in = [](const std::string& name, const std::string& text) {
    ::mkdir("../units/qiv1.service.d", 0755);
    write_file("../units/qiv1.service.d/" + name, text);
  };
  const Case cases[] = {
      {"console missing",
       [](T&, const std::string&) {},
       "console du service",
       Level::kError,
       {"absente : le service ne démarre pas (status=208/STDIN) ; pour une station sans console : "
        "copiez ",
        "/share/qiv1/headless.conf dans /etc/systemd/system/qiv1.service.d/headless.conf",
        "puis systemctl daemon-reload"}},
      {"console present",
       [](T&, const std::string&) { write_file("tty1", ""); },
       "console du service",
       Level::kOk,
       {"présente"}},
      {"headless",
       [&](T&, const std::string&) {
         // Replaces the unit's StandardInput=tty, so the missing tty1 no longer matters and the
         // line changes from an error to OK.
         drop_in("headless.conf", "[Service]\nStandardInput=null\nStandardOutput=journal\n");
       },
       "service sans console",
       Level::kOk,
       {"StandardInput=null"}},
      {"the unit named",
       [](T&, const std::string&) { write_file("tty1", ""); },
       "service qiv1.service",
       Level::kOk,
       {"il fait tourner cette station et n'y écrit que sous "}},
      {"port file outside",
       [](T&, const std::string& root) {
         ::setenv("QIV1_PORT", ("file:" + root + "/port-line").c_str(), 1);
       },
       "ligne du port",
       Level::kError,
       {"le service ne peut pas y écrire (ProtectSystem=strict", "ajoutez ReadWritePaths="}},
      {"port file let in by a drop-in",
       [&](T&, const std::string& root) {
         ::setenv("QIV1_PORT", ("file:" + root + "/port-line").c_str(), 1);
         // The port file is the one refused in the row above; this path is added to the unit's own
         // and covers the directory that holds it, so the same setting passes.
         drop_in("port.conf", "[Service]\nReadWritePaths=" + root + "\n");
       },
       "ligne du port",
       Level::kOk,
       {"le contrôleur le créera"}},
      {"port file inside",
       [](T&, const std::string&) { ::setenv("QIV1_PORT", "file:../port-line", 1); },
       "ligne du port",
       Level::kOk,
       {"le contrôleur le créera"}},
      // io judged by what the unit grants, not by the rights of who runs
      // check (here none: io_ is EPERM).
      {"io with the guide's drop-in",
       [&](T& t, const std::string&) {
         ::setenv("QIV1_PORT", "io", 1);
         t.io_ = -EPERM;
         drop_in("io.conf",
                 "[Service]\nEnvironment=QIV1_PORT=io\nAmbientCapabilities=CAP_SYS_RAWIO\n"
                 "CapabilityBoundingSet=CAP_SYS_RAWIO\n");
       },
       "ligne du port",
       Level::kOk,
       {"le service a la capacité CAP_SYS_RAWIO ; le noyau voit un port parallèle à 0x3BC"}},
      {"io without it",
       [&](T& t, const std::string&) {
         ::setenv("QIV1_PORT", "io", 1);
         t.io_ = 0;
       },
       "ligne du port",
       Level::kError,
       {"accès direct au port 0x3BC refusé au service : ",
        "/units/qiv1.service ne lui donne pas la capacité "
        "CAP_SYS_RAWIO ; il y faut un complément du service (systemctl edit qiv1) : "
        "AmbientCapabilities=CAP_SYS_RAWIO et CapabilityBoundingSet=CAP_SYS_RAWIO"}},
      // A directory reached through a link: the sandbox sees where it leads.
      {"DATA outside through a link",
       [](T&, const std::string&) {
         std::filesystem::remove("DATA");
         ::mkdir("../archive", 0755);  // beside st/, outside the unit's paths
         // The target is read from where the link lies, st/, so DATA leads to archive beside st/.
         // The link's own path is inside the writable one, and only following it shows that the
         // service cannot write there.
         std::filesystem::create_directory_symlink("../archive", "DATA");
       },
       "répertoire DATA",
       Level::kError,
       {"le service ne peut pas y écrire"}},
      {"status directory made by the service",
       [](T&, const std::string&) {
         ::setenv("QIV1_STATUS_DIR", "/run/qiv1-check-test-absent", 1);
       },
       "QIV1_STATUS_DIR",
       Level::kOk,
       {"créé par le service à son démarrage"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    ::mkdir("st", 0755);
    ::mkdir("units", 0755);
    const std::string station = dir.path() + "/st";
    // WorkingDirectory ties the unit to this station, and ReadWritePaths opens st/ alone under
    // ProtectSystem=strict. TTYPath names a plain file in st/, so a row decides whether the
    // console exists by writing tty1 or not.
    write_file("units/qiv1.service", "[Service]\nWorkingDirectory=" + station +
                                         "/pgm\nProtectSystem=strict\nReadWritePaths=" + station +
                                         "\nRuntimeDirectory=qiv1-check-test-absent\nTTYPath=" +
                                         station + "/tty1\nStandardInput=tty\n");
    // Done once the unit is written through its relative path; the layout, the setups and run()
    // then work from the station's root.
    std::filesystem::current_path("st");
    lay_out_station();
    // The default port file lies in st/, where the unit may write, so rows that are not about the
    // port do not depend on it.
    ScopedEnv port("QIV1_PORT", ("file:" + station + "/port-line").c_str());
    ScopedEnv status_dir("QIV1_STATUS_DIR", nullptr);
    // Set anew in each round, since each has its own temporary directory and the source must look
    // in the one that exists.
    sources_.unit_directories = {dir.path() + "/units"};
    io_ = 0;
    c.setup(*this, dir.path());
    const CheckLine l = line_with(run(), c.line);
    EXPECT_EQ(int(l.level), int(c.level)) << l.text;
    for (const std::string& f : c.says) EXPECT_NE(l.text.find(f), std::string::npos) << l.text;
  }
  // The last path set belongs to a round that is over.
  sources_.unit_directories.clear();
}

// No unit installed: the package's settings for the station they name,
// none for another.
TEST_F(CheckTest, TheShippedSandboxForTheStationItNames) {
  // Beside the station, where the sandbox keeps the controller out.
  const std::string outside = std::filesystem::path(dir_.path()).parent_path().string();
  ::setenv("QIV1_PORT", ("file:" + outside + "/qiv1-check-test-port-line").c_str(), 1);
  // Makes the shipped unit name this station, which the fixture had prevented by emptying the
  // directory; with no installed unit found, its sandbox is then the one that judges the paths.
  sources_.shipped.working_directory = dir_.path() + "/pgm";
  sources_.shipped.read_write_paths = {dir_.path()};
  // A private /tmp would give the service another /tmp than the one this temporary station may lie
  // in; without it, the writable paths alone decide on the port file.
  sources_.shipped.private_tmp = false;
  std::vector<CheckLine> lines = run();
  EXPECT_NE(line_with(lines, "ligne du port").text.find("le service ne peut pas y écrire"),
            std::string::npos)
      << check_text(lines);
  // The shipped settings judge the paths but do not count as an installed service: no line may
  // claim that a service runs the station.
  for (const CheckLine& l : lines) EXPECT_FALSE(l.text.starts_with("service ")) << l.text;
  // Same paths and same port file, but the unit now names another station: its sandbox must no
  // longer be applied, and the refusal has to disappear.
  sources_.shipped.working_directory = "/var/lib/qiv1-ailleurs/pgm";
  lines = run();
  EXPECT_EQ(line_with(lines, "ligne du port").text.find("le service ne peut pas"),
            std::string::npos);
}

TEST_F(CheckTest, FreeSpaceThatCannotBeMeasured) {
  testing::FaultyFileSystem faulty;
  // Only paths holding DATA fail, so local is still measured. An unknown amount of space is an
  // error, whereas a low one is a warning.
  faulty.fail(testing::FsOp::kStatvfs, 1, EIO, true, "DATA");
  FileSystemOverride use(&faulty);
  const std::vector<CheckLine> lines = run();
  const CheckLine l = line_with(lines, "espace libre de DATA");
  EXPECT_EQ(int(l.level), int(Level::kError));
  EXPECT_EQ(l.text, "espace libre de DATA non mesurable : erreur d'entrée-sortie");
}

TEST_F(CheckTest, ExitStatusAndUsage) {
  std::string out, err;
  // The station is given as an argument here and left to the current directory in the calls below;
  // both must lead to the same station.
  EXPECT_EQ(run_check({dir_.path()}, sources_, &out, &err), kNothingToSay) << out;
  clock_ = false;
  // Emptied so that the search below looks only at the second report.
  out.clear();
  EXPECT_EQ(run_check({}, sources_, &out, &err), kWarnings);
  EXPECT_NE(out.find("ATTENTION  horloge non synchronisée"), std::string::npos) << out;
  ::unsetenv("COMSPEC");
  // The clock is still unsynchronised from above, so a warning and an error are both present: the
  // status is 2, the worse of the two.
  EXPECT_EQ(run_check({}, sources_, &out, &err), kUnreadable);
  // More than one directory is a usage error: it gives the same status as an error found, and its
  // message goes to `err` and not into the report.
  EXPECT_EQ(run_check({"a", "b"}, sources_, &out, &err), kUnreadable);
  EXPECT_NE(err.find("usage : qivstation check"), std::string::npos);
}

// The station's name, as the controller will take it.
TEST_F(CheckTest, TheStationsName) {
  {
    ScopedEnv name("QIV1_STATION", "brest-1");
    EXPECT_EQ(line_with(run(), "station brest-1").text,
              std::string("station brest-1 (QIV1_STATION), qiv1 ") + kVersion);
  }
  // The space is what differs from the accepted "brest-1"; a name that cannot be taken is a
  // warning and does not stop the controller.
  ScopedEnv name("QIV1_STATION", "brest 1");
  const CheckLine line = line_with(run(), "QIV1_STATION=brest 1");
  EXPECT_EQ(line.level, Level::kWarning) << line.text;
}

// A running controller's status against the station's files: the
// programme it loaded and the program it was started from.
TEST_F(CheckTest, WhatRunsAgainstWhatIsOnDisk) {
  const std::string status_dir = dir_.path() + "/run";
  ::mkdir(status_dir.c_str(), 0755);
  // Given straight to the sources. QIV1_STATUS_DIR stays unset, so the check of that directory
  // adds no line of its own here.
  sources_.status_dir = status_dir;
  // Read before the rows so that the status can carry the digest of the very file on disk; a row
  // then changes the status, never the file.
  const std::string on_disk = read_file("pgm/sessions.lst");
  struct Case {
    const char* name;
    std::function<void(monitoring::StationStatus&)> change;
    std::vector<std::pair<Level, std::string>> lines;  // the lines of this check, in order
  };
  const std::string loaded = " tourne avec le programme lu le 2026-12-24T06:00:00Z";
  const std::vector<Case> cases = {
      {"the programme loaded",
       [](monitoring::StationStatus&) {},
       {{Level::kOk,
         "programme pgm/sessions.lst : celui que le contrôleur (pid 812) a lu le "
         "2026-12-24T06:00:00Z"}}},
      {"another programme loaded",
       [](monitoring::StationStatus& s) { s.programme->digest = std::string(64, '0'); },
       {{Level::kWarning,
         "programme modifié, pas encore appliqué : le contrôleur (pid 812)" + loaded +
             " ; qivstation apply pgm/sessions.lst le lui fait prendre à son prochain moment "
             "libre (ou systemctl reload qiv1)"}}},
      {"another programme loaded, a restart asked for",
       [](monitoring::StationStatus& s) {
         s.programme->digest = std::string(64, '0');
         // A restart already asked for turns the warning of the row above into OK: there is
         // nothing left to do but wait, and the line says after which session.
         s.restart = monitoring::RestartPlan{s.updated, 3};
       },
       {{Level::kOk, "programme modifié, pas encore appliqué : le contrôleur (pid 812)" + loaded +
                         " ; un redémarrage est demandé, après la session 3 et son vidage"}}},
      {"its program replaced",
       [](monitoring::StationStatus& s) {
         // The programme's digest still matches, so two independent lines are expected: the
         // programme is the one loaded, and the program file has been replaced since the start.
         s.executable = monitoring::ExecutableFacts{"/usr/bin/qiv1", true, s.updated};
       },
       {{Level::kOk,
         "programme pgm/sessions.lst : celui que le contrôleur (pid 812) a lu le "
         "2026-12-24T06:00:00Z"},
        {Level::kWarning,
         "mise à jour installée, pas encore appliquée : le contrôleur (pid 812) tourne avec "
         "l'ancien /usr/bin/qiv1 (version 0.9.0) ; systemctl reload qiv1 le redémarre à son "
         "prochain moment libre"}}},
      {"the status of another process", [](monitoring::StationStatus& s) { s.pid = 813; }, {}},
      {"a stopped controller's status",
       [](monitoring::StationStatus& s) {
         // The pid still matches, but a status that says stopped describes no running controller,
         // so nothing is compared.
         s.state = "stopped";
         s.stop = monitoring::StopMoment{"sigterm", 0, 0, {}};
       },
       {}},
  };
  // The pid that holds the station lock. A status is used only when its own pid is the same, which
  // is why the row with 813 expects no line.
  controller_ = 812;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    monitoring::StationStatus s;
    s.pid = 812;
    s.updated = std::time(nullptr);
    s.software_version = "0.9.0";
    // The defaults describe a controller in step with the disk: the digest is computed from the
    // file just read, and the time is the one that the expected texts print.
    s.programme = monitoring::ProgrammeFacts{6,
                                             6,
                                             dir_.path() + "/pgm/sessions.lst",
                                             sha256_hex(on_disk),
                                             *monitoring::parse_iso_utc("2026-12-24T06:00:00Z"),
                                             {}};
    // Applied after the defaults are filled in, so a row states only its difference from a
    // controller that is up to date.
    c.change(s);
    // Written by the status serialiser itself, so the check reads the real format and a change of
    // format does not need a second copy here.
    write_file(status_dir + "/qiv1.json", monitoring::status_json(s));
    std::vector<std::pair<Level, std::string>> seen;
    // The pid picks out the lines of this check. It works because the port setting is a file: with
    // io or ppdev, the port's line would name the running controller's pid too.
    for (const CheckLine& l : run())
      if (l.text.find("(pid 812)") != std::string::npos) seen.emplace_back(l.level, l.text);
    // Compares number, order, levels and full texts at once; an empty list thus requires that the
    // check said nothing about this controller.
    EXPECT_EQ(seen, c.lines);
  }
}

}  // namespace
}  // namespace qiv::station_tool
