#include "runtime/errors.h"

#include <cerrno>
#include <iterator>
#include <string>

#include "platform/file_system.h"

namespace qiv {
namespace {

// The place of the step now running. One thread of control: a plain int.
int g_place = 0;

// How the platform's reasons for refusal become error numbers.
//
//   errno                        error  why
//   ENOENT                         53   file not found (error_for_path
//                                       tells a missing directory apart)
//   ENOTDIR, ELOOP                 76   a directory of the path is missing
//                                       or is not one
//   EACCES, EPERM, EISDIR,
//   ETXTBSY, ENOEXEC               75   access denied: rights, a directory
//                                       where a file was meant, a program
//                                       busy or not runnable
//   EMFILE, ENFILE                 67   too many open files
//   EROFS                          70   write-protected disk
//   ENXIO, ENODEV                  71   a device that is not there: drive
//                                       not ready
//   EIO                            72   read or write fault
//   ENOSPC, EFBIG, EDQUOT          61   the disk (or the file's share of
//                                       it) is full
//   ENOMEM                          7   out of memory
//   EXDEV                          74   rename across file systems
//   ENAMETOOLONG                   64   a name the platform cannot take
//   anything else                  51
struct Mapping {
  int errno_value;
  int error;
};

constexpr Mapping kMappings[] = {
    {ENOENT, err::kFileNotFound},     {ENOTDIR, err::kPathNotFound},
    {ELOOP, err::kPathNotFound},      {EACCES, err::kAccessDenied},
    {EPERM, err::kAccessDenied},      {EISDIR, err::kAccessDenied},
    {ETXTBSY, err::kAccessDenied},    {ENOEXEC, err::kAccessDenied},
    {EMFILE, err::kTooManyFiles},     {ENFILE, err::kTooManyFiles},
    {EROFS, err::kWriteProtected},    {ENXIO, err::kNotReady},
    {ENODEV, err::kNotReady},         {EIO, err::kDeviceIo},
    {ENOSPC, err::kDiskFull},         {EFBIG, err::kDiskFull},
    {EDQUOT, err::kDiskFull},         {ENOMEM, err::kOutOfMemory},
    {EXDEV, err::kRenameAcrossDisks}, {ENAMETOOLONG, err::kBadFileName},
};

}  // namespace

void set_place(int place) { g_place = place; }

int current_place() { return g_place; }

void raise_error(int number) { throw Stop{Stop::Cause::kError, number, current_place()}; }

int error_for_errno(int e) {
  for (const Mapping& m : kMappings) {
    if (m.errno_value == e) return m.error;
  }
  return err::kInternal;
}

int error_for_path(int e, std::string_view path) {
  if (e != ENOENT && e != ENOTDIR) return error_for_errno(e);
  // A trailing '/' names a directory; the file part is what stands before it.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  std::string directory;
  if (slash == std::string_view::npos) {
    directory = ".";
  } else if (slash == 0) {
    directory = "/";
  } else {
    directory = std::string(path.substr(0, slash));
  }
  // With its directory in place only the last component can be missing:
  // file not found. ENOTDIR then means the last component stood where a
  // directory was needed, which is a path fault too.
  if (e == ENOENT && is_directory(directory)) return err::kFileNotFound;
  return err::kPathNotFound;
}

namespace {

struct CauseRow {
  Stop::Cause cause;
  std::string_view name;
  std::string_view words;  // for all but kError
};

constexpr CauseRow kCauses[] = {
    {Stop::Cause::kF1, "f1", "arrêt par la touche F1"},
    {Stop::Cause::kBreak, "break", "arrêt par Ctrl+Break"},
    {Stop::Cause::kTerminate, "sigterm", "arrêt sur SIGTERM"},
    {Stop::Cause::kReload, "reload", "arrêt pour redémarrer (redémarrage demandé)"},
    {Stop::Cause::kError, "error", ""},
};

const CauseRow& row_of(Stop::Cause cause) {
  for (const CauseRow& r : kCauses)
    if (r.cause == cause) return r;
  return kCauses[std::size(kCauses) - 1];
}

}  // namespace

std::string_view stop_cause_name(Stop::Cause cause) { return row_of(cause).name; }

std::optional<Stop::Cause> stop_cause_named(std::string_view name) {
  for (const CauseRow& r : kCauses)
    if (r.name == name) return r.cause;
  return std::nullopt;
}

std::string stop_words(const Stop& stop) {
  if (stop.cause != Stop::Cause::kError) return std::string(row_of(stop.cause).words);
  return "arrêt sur Erreur " + std::to_string(stop.error) +
         " au cpt-pgm : " + std::to_string(stop.place);
}

}  // namespace qiv
