/*
 * Checks how a failure gets its error number, from the errno value alone or with the path's
 * directory looked up as well, and how a raised error carries it out in a Stop. The errno values
 * are passed in by hand, so no system call has to fail.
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
  // The place is one process-wide value that outlasts the throw, until the next set_place.
  set_place(7);
  EXPECT_EQ(current_place(), 7);
}

TEST(ErrorForErrno, MapsThePlatformsReasons) {
  struct Case {
    int errno_value;
    int error;
  };
  // EINVAL, EBADF and 0 match no mapping and fall through to 51.
  const Case cases[] = {
      {ENOENT, 53},  {ENOTDIR, 76}, {ELOOP, 76},     {EACCES, 75}, {EPERM, 75},
      {EISDIR, 75},  {ETXTBSY, 75}, {ENOEXEC, 75},   {EMFILE, 67}, {ENFILE, 67},
      {EROFS, 70},   {ENXIO, 71},   {ENODEV, 71},    {EIO, 72},    {ENOSPC, 61},
      {EFBIG, 61},   {EDQUOT, 61},  {ENOMEM, 7},     {EXDEV, 74},  {ENAMETOOLONG, 64},
      {EINVAL, 51},  {EBADF, 51},   {0, 51},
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
  // Trailing slashes are dropped first: "local/missing/" looks up "local", which exists, giving
  // 53. "plain/" looks up ".", which exists too, but ENOTDIR still gives 76.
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

}  // namespace
}  // namespace qiv
