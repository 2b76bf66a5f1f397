// What an entry of a directory is, its final link not followed: the archive
// tells it (archive::entry_at) and the execution log names it.
#pragma once

namespace qiv {

enum class EntryKind {
  kMissing,
  kRegular,     // a regular file with no other name
  kSecondName,  // a regular file that has another name (a hard link)
  kLink,        // a symbolic link
  kDirectory,
  kFifo,
  kOther,  // a device or a socket
};

}  // namespace qiv
