// How a refusal of the system (an errno value) becomes the interpreter's
// message. The same errno means different things to different operations
// (ENOENT is "file not found" for a file read, "path not found" for a file
// created), so the message depends on the operation that failed; all of
// them are in the one table of errno_messages.cc.
#pragma once

namespace qiv::cmd {

enum class FileAction {
  kOpenToRead,       // a file COPY or TYPE reads, opened
  kRead,             // reading it
  kListDirectory,    // a directory a pattern names, read (DIR, COPY, DEL, TYPE)
  kFindInDirectory,  // the directory of REN's source, read
  kCreateTemporary,  // COPY's temporary file in the destination, created
  kWrite,            // writing it, flushing it to disk or closing it
  kReplace,          // the temporary renamed over the destination
  kRemove,           // DEL removing a file (or moving it aside)
  kRename,           // REN
  kMakeDirectory,    // MD
  kRemoveDirectory,  // RD
  kRedirectInput,    // "< FILE" opened
  kRedirectOutput,   // "> FILE" or ">> FILE" opened
};

// The message for `errno_value` refused to `action`.
const char* message_for(FileAction action, int errno_value);

}  // namespace qiv::cmd
