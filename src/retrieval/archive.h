// Keeping every received file: the archive "..\DATA" with its versions
// folder, and the holding folder "..\garde" for files the archive has not
// taken yet.
//
// A received file is a regular file of one name (no hard link to it) of
// the receiving directory whose name begins with "r" or "R". Names are taken exactly as they stand
// on disk: two names that differ only in case are two files, here and in the archive. Nothing here
// writes to the screen or the log; every file operation goes through fs(). A failure never loses a
// file: what cannot be moved or copied stays where it was and is counted, and each operation whose
// failure is let pass says why beside it. The functions work from the receiving directory, where
// the dump runs them; a received file is removed only once the archive holds a byte-identical copy
// of it under its name, or once it is byte for byte in the holding folder.
//
//   ..\DATA\NAME                    the newest file of each name
//   ..\DATA\versions\NAME.YYYYMMDDTHHMMSSZ[-K]
//                                   every older one, named after the UTC time
//                                   it moved there (K when that name is taken)
//   ..\garde\NNNNNNNN\NAME          files held, one numbered folder per hold,
//                                   the oldest hold the lowest number; beside
//                                   them, entries set aside (names that are
//                                   not received ones), which stay there
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/entry_kind.h"
#include "runtime/observer.h"

namespace qiv::archive {

// Station names of the folders.
inline constexpr const char* kArchive = "..\\DATA";
inline constexpr const char* kHolding = "..\\garde";
inline constexpr const char* kReceiving = "..\\local";  // from pgm, as from local
inline constexpr const char* kVersions = "versions";    // inside the archive

// The received files of the current directory, sorted by name.
std::vector<std::string> received_files();

// True when the archive holds, under exactly `name`, a regular file with the
// same bytes as the file `path`.
bool archived(const std::string& path, const std::string& name);

// The size of the regular file `path` (its final link not followed), or -1
// for anything else or a name that cannot be looked at; the same for the
// archive's entry under exactly `name`. Nothing is read.
long long file_size(const std::string& path);
long long archived_size(const std::string& name);

// Before the dump program runs: every received file of the current
// directory that the archive does not hold byte for byte moves into a new
// folder of the holding folder (created when needed; a rename, or a copy
// that is checked before the original goes when the holding folder is on
// another disk). Files an interrupted delete or summary left aside under a
// hidden name are taken back first. Returns how many files could not be
// moved (they stay where they are); `*folder`, when given, gets the Linux
// path of the folder made ("" when none was).
int hold_unarchived(std::string* folder = nullptr);

// What one dump put in the archive, and where each file stands (`path`
// under the archive): a file moved into the versions folder after it went
// in has its path follow it. Null: nothing is recorded.
using Filed = std::vector<ArchivedFile>;

// Before "copy r*.* ..\DATA": every file of the archive that a received file
// of the current directory would replace with other bytes moves, by rename,
// into the versions folder. An identical file stays where it is. Returns
// how many could not be moved. The files of `*filed` moved have their paths
// follow them.
int keep_versions(Filed* filed = nullptr);

// Archives the held files, the oldest hold first: each goes to the archive
// (what it displaces goes to the versions folder, an identical file is not
// copied again) and leaves the holding folder once the archive holds it
// byte for byte. Empty hold folders are removed. Returns how many files
// were archived; each is added to `*filed`, when given.
int archive_held(Filed* filed = nullptr);

// How many received files the holding folder holds (the entries set aside
// beside them are not counted: they are not received files).
int held_count();

// Received files outside the archive, counted without moving anything.
struct Unarchived {
  int in_local = 0;    // in the receiving directory, or left aside there by
                       // an interrupted delete or summary step
  int in_holding = 0;  // in the holding folder's numbered folders
};
// Counts, from a sibling of the receiving directory `receiving` (a station
// name, "..\local"), its received files that the archive does not hold
// byte for byte, and those of the holding folder. Only reads.
Unarchived count_unarchived(std::string_view receiving);

// What an entry of the current directory is, its final link not followed.
using Entry = EntryKind;
// The entry the station name `name` designates (dospath::resolve).
Entry entry_at(std::string_view name);

// Where entries set aside went.
struct SetAside {
  int moved = 0;       // entries moved into the holding folder
  int left = 0;        // entries that could not be moved: they stay
  std::string folder;  // the station name of the hold folder the last one
                       // went to ("..\garde\00000003"), or ""
};

// Before the dump program runs, after hold_unarchived: every regular file
// of the current directory that is not a received file ("notes.txt",
// "-rf"), but the entry the station name `listing` designates (the
// listing's own file, which every listing rewrites) and the controller's
// own temporary files, moves into the hold folder `folder` (a Linux path,
// as hold_unarchived gives it) or, when that is "" or cannot take it, a new
// one. Nothing is deleted; the archive never takes these (archive_held
// leaves them where they are).
SetAside set_aside_others(std::string_view listing, const std::string& folder);

// An entry set aside by set_aside_unreceivable: its name, what it is, and
// the station name of the hold folder it went to ("..\garde\00000003").
struct EntryAside {
  std::string name;
  Entry kind;
  std::string folder;
};

// Before the dump program runs, after hold_unarchived: only a regular file
// of one name is a received file. Every other entry of the current
// directory under a received name (a symbolic link, a directory, a FIFO, a
// device or socket, a second name of a file) moves as it is, by rename (a
// link itself, never what it points to; a directory with what it holds),
// into the hold folder `folder` or, when that is "" or cannot take it, a
// new one, under its own name: neither "copy r*.* ..\DATA" nor "del r*.*"
// meets it, and the archive never takes it (archive_held takes only
// regular files of one name). Nothing is deleted; what cannot be moved
// (the holding folder on another disk) stays. Returns the entries moved,
// in name order.
std::vector<EntryAside> set_aside_unreceivable(const std::string& folder);

// Moves the entry the station name `name` designates, whatever it is (a
// link itself, never what it points to; a directory with what it holds),
// into a new hold folder under the same name. moved is 1 when it went.
SetAside set_entry_aside(std::string_view name);

// The Linux path of the archive, absolute, as the guarded DEL is given it.
std::string archive_path();

// The folder of the current directory into which the holding DEL (the
// interpreter's QIVCMD_DEL_HOLD) moves the files it would remove: a Linux
// path, absolute when the current directory can be named. Its name is one
// of the working names that neither "copy r*.*" nor "del r*.*" touches.
std::string delete_hold_path();

// After a holding DEL in the current directory: the files it moved into
// its folder go into a new hold folder under their own names, as held
// received files (archive_held files them), and the emptied folder goes.
// What cannot be moved stays in that folder, where the next hold takes it
// back (hold_unarchived).
SetAside hold_deleted();

// The receiver's own summary, the station file `summary`, while the dump
// writes its own: moved aside, in its folder, under a name that neither
// "copy r*.*" nor "del r*.*" touches. Returns the Linux path it had, to
// give to take_summary_back; "" when there is none, or it could not be
// moved and stays.
std::string set_summary_aside(std::string_view summary);
// Puts the summary set aside back under `path`, the name it had.
void take_summary_back(const std::string& path);

// What became of a summary of the controller's own found in local.
struct OwnSummary {
  enum class Fate { kNone, kPutBack, kSetAside, kLeft };
  Fate fate = Fate::kNone;  // kNone: the file is not the controller's
  std::string folder;       // kSetAside: the station name of its hold folder
};

// Before the dump, ahead of hold_unarchived: the summary of the
// controller's own that an interrupted summary step left under the station
// name `summary` ("..\local\remote.sum") goes back where that step puts
// it, never into the archive. `whole` tells it by its bytes: it gives the
// whole summary they are or begin, or "" for any other file (the
// receiver's). Then the station file `latest` ("..\sum\remote.sum") comes
// to hold that whole summary and the history `history` to end with it
// (appended unless it already does), each written only into a regular file
// of one name, through a temporary file or flushed, before `summary` goes.
// When that cannot be done, the summary moves into a new hold folder under
// a name no received file has, and is left where it is only when that
// fails too.
OwnSummary put_own_summary_back(std::string_view summary,
                                const std::function<std::string(std::string_view)>& whole,
                                std::string_view latest, std::string_view history);

}  // namespace qiv::archive
