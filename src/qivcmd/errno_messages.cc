#include "qivcmd/errno_messages.h"

#include <cerrno>

#include "qivcmd/messages.h"

namespace qiv::cmd {
namespace {

using A = FileAction;

// The enumerator's position is its bit number, so FileAction must not outgrow the bits of an
// unsigned.
constexpr unsigned bit(A a) { return 1u << static_cast<unsigned>(a); }
template <typename... As>
constexpr unsigned any_of(As... as) {
  // A fold over | has no value for an empty pack, so at least one action must be given.
  return (bit(as) | ...);
}

// errno, the operations it is read so for, the message. The first row
// that fits wins; an errno no row fits gets the operation's own message
// (kFallbacks).
struct Row {
  int errno_value;
  unsigned actions;
  const char* message;
};

constexpr unsigned kRedirect = any_of(A::kRedirectInput, A::kRedirectOutput);

constexpr Row kRows[] = {
    {EACCES,
     any_of(A::kOpenToRead, A::kListDirectory, A::kCreateTemporary, A::kReplace, A::kRemove,
            A::kRename, A::kMakeDirectory, A::kRemoveDirectory) |
         kRedirect,
     msg::kAccessDenied},
    {EPERM, any_of(A::kRemove, A::kRename), msg::kAccessDenied},
    {EROFS, any_of(A::kCreateTemporary) | kRedirect, msg::kAccessDenied},
    {EISDIR, kRedirect, msg::kAccessDenied},
    {ENOSPC, any_of(A::kCreateTemporary, A::kWrite), msg::kDiskFull},
    {EDQUOT, any_of(A::kCreateTemporary, A::kWrite), msg::kDiskFull},
    {ENOENT, any_of(A::kRedirectInput), msg::kFileNotFound},
    {ENOENT, any_of(A::kCreateTemporary, A::kMakeDirectory, A::kRedirectOutput),
     msg::kPathNotFound},
    {ENOTDIR, any_of(A::kCreateTemporary, A::kMakeDirectory) | kRedirect, msg::kPathNotFound},
    {ENOENT, any_of(A::kRemoveDirectory), msg::kInvalidDirectory},
    {ENOTDIR, any_of(A::kRemoveDirectory), msg::kInvalidDirectory},
    {EEXIST, any_of(A::kRename, A::kMakeDirectory), msg::kAlreadyExists},
    {EEXIST, any_of(A::kRemoveDirectory), msg::kDirectoryNotEmpty},
    {ENOTEMPTY, any_of(A::kRemoveDirectory), msg::kDirectoryNotEmpty},
    // A final symbolic link ("> f_dir" made a link) or a device with no
    // reader: output goes only into a regular file.
    {ELOOP, any_of(A::kRedirectOutput), msg::kNotRegular},
    {ENXIO, kRedirect, msg::kNotRegular},
};

struct Fallback {
  A action;
  const char* message;
};

// Each FileAction has a row here; a new one needs its own too, or it gets the last return of
// message_for.
constexpr Fallback kFallbacks[] = {
    {A::kOpenToRead, msg::kReadError},
    {A::kRead, msg::kReadError},
    {A::kListDirectory, msg::kPathNotFound},
    {A::kFindInDirectory, msg::kPathNotFound},
    {A::kCreateTemporary, msg::kCannotCreate},
    {A::kWrite, msg::kWriteError},
    {A::kReplace, msg::kCannotCreate},
    {A::kRemove, msg::kCannotDelete},
    {A::kRename, msg::kCannotRename},
    {A::kMakeDirectory, msg::kCannotCreateDirectory},
    {A::kRemoveDirectory, msg::kCannotRemoveDirectory},
    {A::kRedirectInput, msg::kCannotCreate},
    {A::kRedirectOutput, msg::kCannotCreate},
};

}  // namespace

// Expects the positive errno value. For example, kReplace with EPERM matches no row, as the EPERM
// row lists only kRemove and kRename, so the fallback kCannotCreate is returned.
const char* message_for(FileAction action, int errno_value) {
  for (const Row& r : kRows) {
    if (r.errno_value == errno_value && (r.actions & bit(action)) != 0) return r.message;
  }
  for (const Fallback& f : kFallbacks) {
    if (f.action == action) return f.message;
  }
  return msg::kCannotCreate;
}

}  // namespace qiv::cmd
