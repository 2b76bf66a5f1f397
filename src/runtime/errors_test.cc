/*
 * Checks how a failure becomes a numbered Stop: the errno table, the path rule that separates 53
 * from 76, the throw itself, and the words and names a stop is reported by. Expected numbers are
 * literals, so renumbering an err constant fails here. The place is process-wide, so a value set
 * by one test outlives it.
 */
#include "runtime/errors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "testing/fakes.h"

namespace qiv {
namespace {

TEST(RaiseError, ThrowsAStopWithTheNumberAndTheCurrentPlace) {
  set_place(1234);
  try {
    raise_error(err::kFileNotFound);
    FAIL() << "raise_error returned";
  } catch (const Stop& s) {
    EXPECT_EQ(s.cause, Stop::Cause::kError);
    EXPECT_EQ(s.error, 53);
    EXPECT_EQ(s.place, 1234);
  }
  set_place(7);
  EXPECT_EQ(current_place(), 7);
}

TEST(ErrorForErrno, MapsThePlatformsReasons) {
  struct Case {
    int errno_value;
    int error;
  };
  // EINVAL, EBADF and 0 have no row in the table, so the search runs off its end and gives 51.
  const Case cases[] = {
      {ENOENT, 53},  {ENOTDIR, 76},      {ELOOP, 76},  {EACCES, 75}, {EPERM, 75},  {EISDIR, 75},
      {ETXTBSY, 75}, {ENOEXEC, 75},      {EMFILE, 67}, {ENFILE, 67}, {EROFS, 70},  {ENXIO, 71},
      {ENODEV, 71},  {EIO, 72},          {ENOSPC, 61}, {EFBIG, 61},  {EDQUOT, 61}, {ENOMEM, 7},
      {EXDEV, 74},   {ENAMETOOLONG, 64}, {EINVAL, 51}, {EBADF, 51},  {0, 51},
  };
  for (const Case& c : cases) EXPECT_EQ(error_for_errno(c.errno_value), c.error) << c.errno_value;
}

TEST(ErrorForPath, TellsAMissingFileFromAMissingDirectory) {
  testing::TempDir dir;
  ::mkdir("local", 0755);
  testing::write_file("plain", "x");
  struct Case {
    int errno_value;
    const char* path;
    int error;
  };
  // "local/missing/" loses its slash and splits after "local", which exists: 53. "plain/" likewise
  // leaves the existing ".", yet gives 76, because only ENOENT can become 53.
  const Case cases[] = {
      {ENOENT, "missing", 53},
      {ENOENT, "local/missing", 53},
      {ENOENT, "local/missing/", 53},
      {ENOENT, "nowhere/missing", 76},
      {ENOENT, "local/nowhere/missing", 76},
      {ENOTDIR, "plain/missing", 76},
      {ENOTDIR, "plain/", 76},
      {EACCES, "nowhere/missing", 75},  // other reasons keep their number
      {ENOSPC, "missing", 61},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_for_path(c.errno_value, c.path), c.error) << c.path << " " << c.errno_value;
  }
}

// Every reader of a stop (the journal, the hook, `qivstation status` and
// `history`) says it in these words, and reads back the cause by its name.
TEST(StopWords, EachCauseHasItsWordsAndItsName) {
  struct Case {
    Stop stop;
    const char* name;
    const char* words;
  };
  // Only the error case needs a number and a place; its words are built from both, while the
  // others come straight from the table.
  const Case cases[] = {
      {{Stop::Cause::kF1}, "f1", "arrêt par la touche F1"},
      {{Stop::Cause::kBreak}, "break", "arrêt par Ctrl+Break"},
      {{Stop::Cause::kTerminate}, "sigterm", "arrêt sur SIGTERM"},
      {{Stop::Cause::kReload}, "reload", "arrêt pour redémarrer (redémarrage demandé)"},
      {{Stop::Cause::kError, 53, 104}, "error", "arrêt sur Erreur 53 au cpt-pgm : 104"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stop_words(c.stop), c.words);
    EXPECT_EQ(stop_cause_name(c.stop.cause), c.name);
    // The way back returns the first row with that name, so names must stay unique.
    EXPECT_EQ(stop_cause_named(c.name), c.stop.cause);
  }
  EXPECT_EQ(stop_cause_named("port"), std::nullopt);  // a refused start, no Stop
}

}  // namespace
}  // namespace qiv
