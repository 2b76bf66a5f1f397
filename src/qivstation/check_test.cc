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

#include "platform/file_system.h"
#include "qivstation/plan.h"
#include "qivstation/port_check.h"
#include "testing/fakes.h"
#include "testing/faulty_file_system.h"
#include "testing/rig.h"

namespace qiv::station_tool {
namespace {

using testing::read_file;
using testing::write_file;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The kernel's file system, with the free space and mount flags of paths
// holding a text chosen by the test.
class SpaceFileSystem : public LinuxFileSystem {
 public:
  struct Answer {
    unsigned long long free_blocks;
    unsigned long block_size;
    bool read_only;
  };
  std::map<std::string, Answer> answers;  // by a text the path holds
  int statvfs(const std::string& path, struct statvfs* st) override {
    const int rc = LinuxFileSystem::statvfs(path, st);
    for (const auto& [has, a] : answers) {
      if (path.find(has) == std::string::npos) continue;
      st->f_bavail = a.free_blocks;
      st->f_frsize = a.block_size;
      if (a.read_only) st->f_flag |= ST_RDONLY;
    }
    return rc;
  }
};

class CheckTest : public ::testing::Test {

 public:
  CheckTest()
      : comspec_("COMSPEC", (testing::bin_dir() + "/qivcmd").c_str()),
        port_("QIV1_PORT", nullptr),
        floor_("QIV1_MIN_FREE_MB", nullptr),
        use_(&space_) {
    for (const char* d : {"pgm", "local", "DATA", "sum"}) ::mkdir(d, 0755);
    namespace fs = std::filesystem;
    fs::copy_file(testing::bin_dir() + "/remote", "pgm/remote");
    fs::copy_file(testing::bin_dir() + "/heure", "pgm/heure");
    fs::copy_file(testing::source_dir() + "/station/r2rin_iq.bat", "pgm/r2rin_iq.bat");
    fs::copy_file(testing::source_dir() + "/station/sessions.lst.example", "pgm/sessions.lst");
    ::setenv("QIV1_PORT", ("file:" + dir_.path() + "/port-line").c_str(), 1);
    sources_.clock_synchronised = [this] { return clock_; };
    sources_.access = [this](const std::string& path, int mode) {
      for (const auto& [has, e] : refused_)
        if (path.find(has) != std::string::npos) return -e;
      return ::access(path.c_str(), mode) == 0 ? 0 : -errno;
    };
    sources_.io_permission = [this] { return io_; };
    sources_.gpio_line_info = [this](const std::string& chip, unsigned offset, gpio_v2_line_info* info) {
      if (chip != "/dev/gpiochip0") return -ENOENT;
      if (offset > 31) return -EINVAL;
      *info = gpio_;
      return 0;
    };
  }

  std::vector<CheckLine> run(const std::string& dir = ".") { return check_station(dir, sources_); }

  // The line whose text holds `fragment`; fails the test when there is none.
  static CheckLine line_with(const std::vector<CheckLine>& lines, const std::string& fragment) {
    for (const CheckLine& l : lines)
      if (l.text.find(fragment) != std::string::npos) return l;
    ADD_FAILURE() << "no line with " << fragment << "\n" << check_text(lines);
    return {};
  }

  testing::TempDir dir_;
  ScopedEnv comspec_, port_, floor_;
  SpaceFileSystem space_;
  FileSystemOverride use_;
  CheckSources sources_;
  std::optional<bool> clock_ = true;
  int io_ = 0;
  gpio_v2_line_info gpio_{};  // what the kernel says of the GPIO line
  std::map<std::string, int> refused_;  // access refused on paths holding the text
};

TEST_F(CheckTest, ASoundStationPassesEveryCheck) {
  const std::vector<CheckLine> lines = run();
  EXPECT_EQ(check_status(lines), kNothingToSay) << check_text(lines);
  EXPECT_EQ(lines.size(), 13u) << check_text(lines);
  EXPECT_EQ(check_text({lines[0]}), "OK         répertoire pgm (pgm) présent, écriture permise\n");
  EXPECT_EQ(line_with(lines, "programme de vidage").text, "programme de vidage « remote » : pgm/remote");
  EXPECT_EQ(line_with(lines, "programme pgm/sessions.lst").text,
            "programme pgm/sessions.lst : 6 session(s), aucune remarque");
  // From the program directory, the same station.
  std::filesystem::current_path("pgm");
  EXPECT_EQ(check_status(run()), kNothingToSay) << check_text(run());
}

TEST_F(CheckTest, EachCheckFails) {
  struct Case {
    const char* name;
    std::function<void(CheckTest&)> breakage;
    const char* line;   // fragment naming the line
    Level level;
    const char* reason;  // fragment of its reason
  };
  using T = CheckTest;
  const Case cases[] = {
      {"local missing", [](T&) { std::filesystem::remove("local"); }, "répertoire local", Level::kError,
       "n'existe pas"},
      {"DATA is a file", [](T&) { std::filesystem::remove("DATA"); write_file("DATA", ""); },
       "répertoire DATA", Level::kError, "ce n'est pas un répertoire"},
      {"sum refuses writing", [](T& t) { t.refused_["sum"] = EACCES; }, "répertoire sum", Level::kError,
       "écriture refusée : accès refusé"},
      {"DATA mounted read-only", [](T& t) { t.space_.answers["DATA"] = {1000000, 4096, true}; },
       "répertoire DATA", Level::kError, "lecture seule"},
      {"COMSPEC unset", [](T&) { ::unsetenv("COMSPEC"); }, "COMSPEC", Level::kError, "non défini"},
      {"COMSPEC names nothing", [](T&) { ::setenv("COMSPEC", "/nowhere/qivcmd", 1); }, "COMSPEC",
       Level::kError, "introuvable"},
      {"COMSPEC not executable", [](T& t) { t.refused_["qivcmd"] = EACCES; }, "COMSPEC", Level::kError,
       "non exécutable"},
      // Relative, it is found from pgm but not from local, where the dump runs.
      {"COMSPEC relative to pgm only",
       [](T&) {
         std::filesystem::copy_file(testing::bin_dir() + "/qivcmd", "pgm/qivcmd");
         ::setenv("COMSPEC", "qivcmd", 1);
       },
       "COMSPEC", Level::kError, "introuvable depuis local"},
      {"remote missing", [](T&) { std::filesystem::remove("pgm/remote"); }, "« remote »", Level::kError,
       "introuvable"},
      {"remote without the run bit", [](T&) { ::chmod("pgm/remote", 0644); }, "« remote »", Level::kError,
       "introuvable"},
      {"heure missing", [](T&) { std::filesystem::remove("pgm/heure"); }, "« heure »", Level::kError,
       "introuvable (dans pgm ni dans PATH"},
      {"batch missing", [](T&) { std::filesystem::remove("pgm/r2rin_iq.bat"); }, "« r2rin_iq.bat »",
       Level::kError, "introuvable"},
      {"port directory missing", [](T& t) { ::setenv("QIV1_PORT", ("file:" + t.dir_.path() + "/no/line").c_str(), 1); },
       "ligne du port", Level::kError, "n'existe pas"},
      {"port unknown", [](T&) { ::setenv("QIV1_PORT", "lpt1", 1); }, "ligne du port", Level::kError,
       "valeur inconnue"},
      {"local nearly full", [](T& t) { t.space_.answers["local"] = {100, 4096, false}; },
       "espace libre de local", Level::kError, "0 Mo (seuil 500 Mo, QIV1_MIN_FREE_MB) : sous le seuil"},
      {"DATA under a floor of 2 Gio",
       [](T& t) {
         ::setenv("QIV1_MIN_FREE_MB", "2048", 1);
         t.space_.answers["DATA"] = {1024 * 256, 4096, false};  // 1 Gio
       },
       "espace libre de DATA", Level::kError, "1 024 Mo (seuil 2 048 Mo"},
      {"floor not a number", [](T&) { ::setenv("QIV1_MIN_FREE_MB", "12x", 1); }, "QIV1_MIN_FREE_MB=12x",
       Level::kWarning, "seuil de 500 Mo"},
      {"clock not synchronised", [](T& t) { t.clock_ = false; }, "horloge", Level::kWarning,
       "non synchronisée"},
      {"clock unknown", [](T& t) { t.clock_ = std::nullopt; }, "horloge", Level::kWarning,
       "ne dit pas"},
      {"programme with a warning",
       [](T&) { write_file("pgm/sessions.lst", "sess_01         08:00:00              09:00:00\r\n"
                                        "SESS_02         10:00:00              11:00:00\r\n"); },
       "programme : ligne 2", Level::kWarning, "ressemble à une session"},
      {"programme missing", [](T&) { std::filesystem::remove("pgm/sessions.lst"); }, "programme pgm/sessions.lst",
       Level::kError, "fichier introuvable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;  // a fresh station for each case
    CheckTest& t = *this;
    for (const char* d : {"pgm", "local", "DATA", "sum"}) ::mkdir(d, 0755);
    namespace fs = std::filesystem;
    fs::copy_file(testing::bin_dir() + "/remote", "pgm/remote");
    fs::copy_file(testing::bin_dir() + "/heure", "pgm/heure");
    fs::copy_file(testing::source_dir() + "/station/r2rin_iq.bat", "pgm/r2rin_iq.bat");
    fs::copy_file(testing::source_dir() + "/station/sessions.lst.example", "pgm/sessions.lst");
    ScopedEnv comspec("COMSPEC", (testing::bin_dir() + "/qivcmd").c_str());
    ScopedEnv port("QIV1_PORT", ("file:" + dir.path() + "/port-line").c_str());
    ScopedEnv floor("QIV1_MIN_FREE_MB", nullptr);
    t.refused_.clear();
    t.space_.answers.clear();
    t.clock_ = true;
    c.breakage(t);
    const std::vector<CheckLine> lines = run();
    const CheckLine l = line_with(lines, c.line);
    EXPECT_EQ(int(l.level), int(c.level)) << l.text;
    EXPECT_NE(l.text.find(c.reason), std::string::npos) << l.text;
    EXPECT_EQ(check_status(lines), c.level == Level::kError ? kUnreadable : kWarnings) << check_text(lines);
    // Only the broken check complains (a missing local also has no free space).
    int complaints = 0;
    for (const CheckLine& x : lines) complaints += x.level != Level::kOk;
    EXPECT_LE(complaints, std::string(c.name) == "local missing" ? 2 : 1) << check_text(lines);
  }
}

TEST_F(CheckTest, PortSettingsAreOpenedWithoutMovingTheLine) {
  const std::string line = dir_.path() + "/port-line";
  struct Case {
    const char* name;
    const char* value;  // QIV1_PORT; "@" stands for the port file's path
    std::function<void(CheckTest&)> setup;
    Level level;
    const char* reason;
  };
  using T = CheckTest;
  const Case cases[] = {
      {"file holding the line", "file:@", [](T&) { write_file("port-line", "1\n"); }, Level::kOk,
       "s'ouvre en écriture (rien n'y est écrit)"},
      {"file to be created", "file:@", [](T&) {}, Level::kOk, "le contrôleur le créera"},
      {"file refused", "file:@",
       [](T&) { write_file("port-line", "0\n"); },  // the open fails below
       Level::kError, "ne s'ouvre pas en écriture : accès refusé"},
      {"FIFO without a reader", "file:@", [](T&) { ::mkfifo("port-line", 0644); }, Level::kError,
       "aucun lecteur"},
      {"io granted", nullptr, [](T&) {}, Level::kOk, "accordé (la ligne n'est ni lue ni écrite)"},
      {"io refused", "io", [](T& t) { t.io_ = -EPERM; }, Level::kError, "refusé : accès refusé"},
      {"ppdev opens", "ppdev:@", [](T&) { write_file("port-line", ""); }, Level::kOk,
       "PPCLAIM) n'est pas essayée"},
      {"ppdev missing", "ppdev:/dev/no-parport", [](T&) {}, Level::kError, "ne s'ouvre pas : n'existe pas"},
      {"gpio line free", "gpio:/dev/gpiochip0:17", [](T&) {}, Level::kOk,
       "ligne 17 de /dev/gpiochip0 libre ; elle n'est pas demandée"},
      {"gpio line held by the controller", "gpio:/dev/gpiochip0:17",
       [](T& t) {
         t.gpio_.flags = GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT;
         std::strcpy(t.gpio_.consumer, "qiv1");
       },
       Level::kOk, "tenue par qiv1"},
      {"gpio line taken by another", "gpio:/dev/gpiochip0:17",
       [](T& t) {
         t.gpio_.flags = GPIO_V2_LINE_FLAG_USED;
         std::strcpy(t.gpio_.consumer, "led");
       },
       Level::kError, "déjà prise par « led »"},
      {"gpio line beyond the chip", "gpio:/dev/gpiochip0:40", [](T&) {}, Level::kError,
       "cette ligne n'existe pas"},
      {"gpio chip missing", "gpio:/dev/gpiochip9:1", [](T&) {}, Level::kError, "n'existe pas"},
      {"gpio setting malformed", "gpio:17", [](T&) {}, Level::kError, "attendu gpio:/dev/gpiochipN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("port-line");
    io_ = 0;
    gpio_ = {};
    c.setup(*this);
    std::string value = c.value ? c.value : "";
    if (const size_t at = value.find('@'); at != std::string::npos) value.replace(at, 1, line);
    testing::FaultyFileSystem faulty;
    if (std::string(c.name) == "file refused") faulty.fail(testing::FsOp::kOpen, 1, EACCES, true, "port-line");
    FileSystemOverride use(&faulty);
    const bool fifo = std::string(c.name) == "FIFO without a reader";
    const std::string before = fifo ? "" : read_file("port-line");
    const CheckLine l = check_port(c.value ? value.c_str() : nullptr, sources_);
    EXPECT_EQ(int(l.level), int(c.level)) << l.text;
    EXPECT_NE(l.text.find(c.reason), std::string::npos) << l.text;
    if (!fifo) {
      EXPECT_EQ(read_file("port-line"), before);
    }
    EXPECT_EQ(testing::file_exists("port-line"), !before.empty() || fifo || std::string(c.name) == "ppdev opens")
        << "nothing created";
  }
}

TEST_F(CheckTest, FreeSpaceThatCannotBeMeasured) {
  testing::FaultyFileSystem faulty;
  faulty.fail(testing::FsOp::kStatvfs, 1, EIO, true, "DATA");
  FileSystemOverride use(&faulty);
  const std::vector<CheckLine> lines = run();
  const CheckLine l = line_with(lines, "espace libre de DATA");
  EXPECT_EQ(int(l.level), int(Level::kError));
  EXPECT_EQ(l.text, "espace libre de DATA non mesurable : erreur d'entrée-sortie");
}

TEST_F(CheckTest, ExitStatusAndUsage) {
  std::string out, err;
  EXPECT_EQ(run_check({dir_.path()}, sources_, &out, &err), kNothingToSay) << out;
  clock_ = false;
  out.clear();
  EXPECT_EQ(run_check({}, sources_, &out, &err), kWarnings);
  EXPECT_NE(out.find("ATTENTION  horloge non synchronisée"), std::string::npos) << out;
  ::unsetenv("COMSPEC");
  EXPECT_EQ(run_check({}, sources_, &out, &err), kUnreadable);
  EXPECT_EQ(run_check({"a", "b"}, sources_, &out, &err), kUnreadable);
  EXPECT_NE(err.find("usage : qivstation check"), std::string::npos);
}

}  // namespace
}  // namespace qiv::station_tool
