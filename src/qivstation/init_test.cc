// Laying out a station: a fresh one, one that is there already (nothing
// replaced, names matched whatever their case), and the failures: a file
// where the station goes, missing samples, a full disk while copying.
#include "qivstation/init.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/fakes.h"
#include "testing/faulty_file_system.h"

namespace qiv::station_tool {
namespace {

using testing::FaultyFileSystem;
using testing::FsOp;
using testing::read_file;
using testing::write_file;

// The samples as installed: the programs (heure executable, the simulated
// receiver) apart from the texts (the batch and the example).
const SampleDirs kSamples = {"programs", "texts"};
// The paths are relative, so this must run once the test's temporary directory is the current one.
void make_samples() {
  ::mkdir("programs", 0755);
  ::mkdir("texts", 0755);
  write_file("programs/heure", "#!/bin/sh\necho heure\n");
  ::chmod("programs/heure", 0755);
  // Not listed in kSampleFiles: it lies beside heure so that the tree comparisons would show it if
  // init ever copied it into pgm.
  write_file("programs/remote", "a simulated receiver");
  write_file("texts/r2rin_iq.bat", "@ECHO OFF\r\n");
  write_file("texts/sessions.lst.example", "sess_01 ...\r\n");
}

// Every entry under `dir`, as relative paths, sorted ("d/" for directories).
std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> out;
  // A missing station, or a plain file in its place, gives an empty list; the case with a file
  // named "st" expects just that.
  if (!std::filesystem::is_directory(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string p = std::filesystem::relative(e.path(), dir).string();
    out.push_back(e.is_directory() ? p + "/" : p);
  }
  // The iterator's order is unspecified. Byte order puts capitals first, so the expected lists
  // must be written that way: "DATA/" before "local/", and "pgm/" before "pgm/heure".
  std::sort(out.begin(), out.end());
  return out;
}

// Neither pgm/remote nor pgm/sessions.lst belongs here: those are left to the operator.
const std::vector<std::string> kFresh = {
    "DATA/", "local/", "pgm/", "pgm/heure", "pgm/r2rin_iq.bat", "pgm/sessions.lst.example", "sum/"};

// One row of the table: `setup` runs after make_samples, so it can remove samples as well as
// prepare "st"; `faults` may be null when the file system should behave.
struct Case {
  const char* what;
  std::function<void()> setup;
  std::function<void(FaultyFileSystem&)> faults;
  bool ok;
  std::vector<std::string> after;  // the station's tree afterwards
  // Looked for only when `ok` is false; a successful case must give no error at all.
  std::string said = "";           // a piece of an error
};

// Each row gets its own temporary directory and samples, then one init_station run on "st". The
// verdict, the errors and the resulting tree are compared with the row, and pgm/heure is checked
// for content and mode.
TEST(InitTest, Cases) {
  const std::vector<Case> cases = {
      {"a fresh station", [] {}, nullptr, true, kFresh},
      {"a station already there keeps every file",
       [] {
         // Parents come first, since mkdir makes one level at a time.
         for (const char* d : {"st", "st/pgm", "st/local", "st/DATA", "st/sum"}) ::mkdir(d, 0755);
         write_file("st/pgm/heure", "the station's own");
         write_file("st/pgm/sessions.lst", "sess_01");
         write_file("st/DATA/r1.obs", "data");
       },
       nullptr,
       true,
       {"DATA/", "DATA/r1.obs", "local/", "pgm/", "pgm/heure", "pgm/r2rin_iq.bat",
        "pgm/sessions.lst", "pgm/sessions.lst.example", "sum/"}},
      {"names of another case are the same names",
       [] {
         // local and sum are left out on purpose: they must be made, while PGM and Data keep their
         // spelling and the missing texts land in PGM.
         for (const char* d : {"st", "st/PGM", "st/Data"}) ::mkdir(d, 0755);
         write_file("st/PGM/HEURE", "the station's own");
       },
       nullptr,
       true,
       {"Data/", "PGM/", "PGM/HEURE", "PGM/r2rin_iq.bat", "PGM/sessions.lst.example", "local/",
        "sum/"}},
      {"a file where the station goes",
       [] { write_file("st", "x"); },
       nullptr,
       false,
       {},
       "un fichier porte ce nom"},
      {"samples missing: the directories are made all the same",
       [] {
         // Both sample directories go, so each copy fails on its source after the four directories
         // were made.
         std::filesystem::remove_all("programs");
         std::filesystem::remove_all("texts");
       },
       nullptr,
       false,
       {"DATA/", "local/", "pgm/", "sum/"},
       "n'existe pas"},
      {"the programs missing: the texts are copied all the same",
       [] { std::filesystem::remove_all("programs"); },
       nullptr,
       false,
       {"DATA/", "local/", "pgm/", "pgm/r2rin_iq.bat", "pgm/sessions.lst.example", "sum/"},
       "programs/heure"},
      {"full disk while copying: no half-written sample is left",
       // heure, the first sample, is the first written under a temporary name
       // (the kernel's copy meets the full disk, then the writes).
       [] {},
       [](FaultyFileSystem& f) {
         // Only the first copy and the first write fail, so heure is lost while the two texts
         // after it are still copied, as the expected tree shows.
         f.fail(FsOp::kCopy, 1, ENOSPC, false, "pgm/.qivstation-");
         f.fail(FsOp::kWrite, 1, ENOSPC, false, "pgm/.qivstation-");
       },
       false,
       {"DATA/", "local/", "pgm/", "pgm/r2rin_iq.bat", "pgm/sessions.lst.example", "sum/"},
       "disque plein"},
      {"a directory that cannot be made",
       [] {},
       [](FaultyFileSystem& f) { f.fail(FsOp::kMkdir, 3, EACCES); },
       false,
       {"DATA/", "pgm/", "pgm/heure", "pgm/r2rin_iq.bat", "pgm/sessions.lst.example", "sum/"},
       "accès refusé"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    make_samples();
    c.setup();
    // Taken before the run to tell a station that had its own heure from one that receives the
    // sample.
    const std::string before_heure = read_file("st/pgm/heure");
    FaultyFileSystem faulty;
    // Failures are set by call number, so they depend on init_station's order: mkdir is called for
    // st, pgm, then local, and failing the third leaves out local alone.
    if (c.faults) c.faults(faulty);
    InitResult r;
    {
      // The block ends the override before the results are checked.
      FileSystemOverride use(&faulty);
      r = init_station("st", kSamples);
    }
    EXPECT_EQ(r.ok, c.ok);
    std::string errors;
    for (const auto& e : r.errors) errors += e + "\n";
    if (!c.ok) {
      EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
    } else {
      EXPECT_EQ(errors, "");
    }
    EXPECT_EQ(tree("st"), c.after);
    // An heure that was there must be unchanged; a new one must equal the sample and be
    // executable. With st/PGM or a failed copy there is no st/pgm/heure, and neither branch
    // applies.
    if (!before_heure.empty()) {
      EXPECT_EQ(read_file("st/pgm/heure"), before_heure);
    } else if (std::filesystem::exists("st/pgm/heure")) {
      EXPECT_EQ(read_file("st/pgm/heure"), read_file("programs/heure"));
      struct stat st;
      ASSERT_EQ(::stat("st/pgm/heure", &st), 0);
      EXPECT_TRUE(st.st_mode & S_IXUSR) << "heure stays a program";
    }
  }
}

// Runs the built program without --samples, so it also covers default_sample_dirs: the samples
// must be found from the executable's own place.
TEST(InitTest, TheToolFindsItsSamplesAndLeavesTheDumpProgramToTheOperator) {
  testing::TempDir dir;
  const auto r = testing::run_process(
      {std::string(QIV_BIN_DIR) + "/qivstation", "init", dir.path() + "/station"}, dir.path(), {});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(tree("station"), kFresh);
  EXPECT_NE(r.output.find("pgm/remote"), std::string::npos) << r.output;
  // The text spans a line break of the message, so rewrapping that message in init() means
  // changing this too.
  EXPECT_NE(r.output.find("aucun n'est\n    fourni"), std::string::npos) << r.output;
  // The simulated receiver is named where it is: among the programs.
  EXPECT_NE(r.output.find("/lib/qiv1/remote n'est qu'un recepteur simule"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("pgm/sessions.lst"), std::string::npos) << r.output;
  // A second run changes nothing and says so.
  const auto again = testing::run_process(
      {std::string(QIV_BIN_DIR) + "/qivstation", "init", dir.path() + "/station"}, dir.path(), {});
  EXPECT_EQ(again.status, 0);
  // "cree " with its space is how a line for something made begins; the closing advice does not
  // contain it, so one match means the second run made something.
  EXPECT_EQ(again.output.find("cree "), std::string::npos) << again.output;
  EXPECT_EQ(tree("station"), kFresh);
  // Without a directory, init prints its usage and returns 2, distinct from the 1 of a failed
  // layout.
  EXPECT_EQ(testing::run_process({std::string(QIV_BIN_DIR) + "/qivstation", "init"}, dir.path(), {})
                .status,
            2);
}

}  // namespace
}  // namespace qiv::station_tool
