// Keeping every received file: the archive "..\DATA" with its versions
// folder, and the holding folder "..\garde" for files the archive has not
// taken yet.
//
// A received file is a regular file of the receiving directory whose name
// begins with "r" or "R". Names are taken exactly as they stand on disk:
// two names that differ only in case are two files, here and in the
// archive. Nothing here writes to the screen or the log; every file
// operation goes through fs(). A failure never loses a file: what cannot be
// moved or copied stays where it was and is counted, and each operation
// whose failure is let pass says why beside it. The functions work from the receiving
// directory, where the dump runs them; a received file is removed only once
// the archive holds a byte-identical copy of it under its name, or once it
// is byte for byte in the holding folder.
//
//   ..\DATA\NAME                    the newest file of each name
//   ..\DATA\versions\NAME.YYYYMMDDTHHMMSSZ[-K]
//                                   every older one, named after the UTC time
//                                   it moved there (K when that name is taken)
//   ..\garde\NNNNNNNN\NAME          files held, one numbered folder per hold,
//                                   the oldest hold the lowest number
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qiv::archive {

// Station names of the folders.
inline constexpr const char* kArchive = "..\\DATA";
inline constexpr const char* kHolding = "..\\garde";
inline constexpr const char* kVersions = "versions";  // inside the archive

// The received files of the current directory, sorted by name.
std::vector<std::string> received_files();

// True when the archive holds, under exactly `name`, a regular file with the
// same bytes as the file `path`.
bool archived(const std::string& path, const std::string& name);

// Before the dump program runs: every received file of the current
// directory that the archive does not hold byte for byte moves into a new
// folder of the holding folder (created when needed; a rename, or a copy
// that is checked before the original goes when the holding folder is on
// another disk). Files an interrupted delete or summary left aside under a
// hidden name are taken back first. Returns how many files could not be
// moved (they stay where they are).
int hold_unarchived();

// Before "copy r*.* ..\DATA": every file of the archive that a received file
// of the current directory would replace with other bytes moves, by rename,
// into the versions folder. An identical file stays where it is. Returns
// how many could not be moved.
int keep_versions();

// Archives the held files, the oldest hold first: each goes to the archive
// (what it displaces goes to the versions folder, an identical file is not
// copied again) and leaves the holding folder once the archive holds it
// byte for byte. Empty hold folders are removed. Returns how many files
// were archived.
int archive_held();

// How many files the holding folder holds.
int held_count();

// The Linux path of the archive, absolute, as the guarded DEL is given it.
std::string archive_path();

// The receiver's own summary, the station file `summary`, while the dump
// writes its own: moved aside, in its folder, under a name that neither
// "copy r*.*" nor "del r*.*" touches. Returns the Linux path it had, to
// give to take_summary_back; "" when there is none, or it could not be
// moved and stays.
std::string set_summary_aside(std::string_view summary);
// Puts the summary set aside back under `path`, the name it had.
void take_summary_back(const std::string& path);

}  // namespace qiv::archive
