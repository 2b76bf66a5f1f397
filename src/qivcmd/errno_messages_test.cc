/*
 * Checks the message chosen for pairs of operation and errno value, calling message_for directly
 * without touching any file. The table mixes pairs that have a row of their own with pairs that
 * must fall back to the operation's general message. A change to either lookup table that alters
 * one of these pairs shows up here as a failed row.
 */
#include "qivcmd/errno_messages.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "qivcmd/messages.h"

namespace qiv::cmd {
namespace {

using A = FileAction;

// What each operation says for the refusals it meets, and for one it has
// no row for (EIO): the messages the commands have always given.
TEST(ErrnoMessages, EachOperationWordsItsRefusals) {
  struct Case {
    A action;
    int errno_value;
    const char* message;
  };
  // Rows for one errno under different actions guard the distinctions. ENOENT is a read error for
  // kOpenToRead, a missing file for kRedirectInput, a missing path for kRedirectOutput and an
  // invalid directory for kRemoveDirectory. ENOSPC means a full disk for kCreateTemporary and
  // kWrite, but falls back to kCannotCreate for kRedirectOutput.
  const Case cases[] = {
      {A::kOpenToRead, EACCES, msg::kAccessDenied},
      {A::kOpenToRead, ENOENT, msg::kReadError},
      {A::kOpenToRead, EIO, msg::kReadError},
      {A::kRead, EIO, msg::kReadError},
      {A::kListDirectory, EACCES, msg::kAccessDenied},
      {A::kListDirectory, ENOENT, msg::kPathNotFound},
      {A::kListDirectory, ENOTDIR, msg::kPathNotFound},
      {A::kFindInDirectory, EACCES, msg::kPathNotFound},
      {A::kCreateTemporary, ENOSPC, msg::kDiskFull},
      {A::kCreateTemporary, EDQUOT, msg::kDiskFull},
      {A::kCreateTemporary, EACCES, msg::kAccessDenied},
      {A::kCreateTemporary, EROFS, msg::kAccessDenied},
      {A::kCreateTemporary, ENOENT, msg::kPathNotFound},
      {A::kCreateTemporary, ENOTDIR, msg::kPathNotFound},
      {A::kCreateTemporary, EIO, msg::kCannotCreate},
      {A::kWrite, ENOSPC, msg::kDiskFull},
      {A::kWrite, EDQUOT, msg::kDiskFull},
      {A::kWrite, EACCES, msg::kWriteError},
      {A::kWrite, EIO, msg::kWriteError},
      {A::kReplace, EACCES, msg::kAccessDenied},
      {A::kReplace, EPERM, msg::kCannotCreate},
      {A::kReplace, EIO, msg::kCannotCreate},
      {A::kRemove, EACCES, msg::kAccessDenied},
      {A::kRemove, EPERM, msg::kAccessDenied},
      {A::kRemove, EIO, msg::kCannotDelete},
      {A::kRename, EEXIST, msg::kAlreadyExists},
      {A::kRename, EACCES, msg::kAccessDenied},
      {A::kRename, EPERM, msg::kAccessDenied},
      {A::kRename, EXDEV, msg::kCannotRename},
      {A::kMakeDirectory, EEXIST, msg::kAlreadyExists},
      {A::kMakeDirectory, ENOENT, msg::kPathNotFound},
      {A::kMakeDirectory, ENOTDIR, msg::kPathNotFound},
      {A::kMakeDirectory, EACCES, msg::kAccessDenied},
      {A::kMakeDirectory, EPERM, msg::kCannotCreateDirectory},
      {A::kRemoveDirectory, ENOTEMPTY, msg::kDirectoryNotEmpty},
      {A::kRemoveDirectory, EEXIST, msg::kDirectoryNotEmpty},
      {A::kRemoveDirectory, ENOENT, msg::kInvalidDirectory},
      {A::kRemoveDirectory, ENOTDIR, msg::kInvalidDirectory},
      {A::kRemoveDirectory, EACCES, msg::kAccessDenied},
      {A::kRemoveDirectory, EBUSY, msg::kCannotRemoveDirectory},
      {A::kRedirectInput, ENOENT, msg::kFileNotFound},
      {A::kRedirectInput, ENOTDIR, msg::kPathNotFound},
      {A::kRedirectInput, EACCES, msg::kAccessDenied},
      {A::kRedirectInput, EISDIR, msg::kAccessDenied},
      {A::kRedirectInput, EROFS, msg::kAccessDenied},
      {A::kRedirectInput, ENXIO, msg::kNotRegular},
      {A::kRedirectInput, ELOOP, msg::kCannotCreate},
      {A::kRedirectOutput, ELOOP, msg::kNotRegular},
      {A::kRedirectOutput, ENOENT, msg::kPathNotFound},
      {A::kRedirectOutput, ENOTDIR, msg::kPathNotFound},
      {A::kRedirectOutput, EISDIR, msg::kAccessDenied},
      {A::kRedirectOutput, ENXIO, msg::kNotRegular},
      {A::kRedirectOutput, ENOSPC, msg::kCannotCreate},
  };
  for (const Case& c : cases) {
    // The trace gives the action as its position in FileAction, counted from 0, so "action 5" is
    // kWrite; inserting an enumerator shifts these numbers.
    SCOPED_TRACE("action " + std::to_string(static_cast<int>(c.action)) + ", errno " +
                 std::to_string(c.errno_value));
    // Compares the characters, not the pointers, so two constants with equal text would count as
    // the same message.
    EXPECT_STREQ(message_for(c.action, c.errno_value), c.message);
  }
}

}  // namespace
}  // namespace qiv::cmd
