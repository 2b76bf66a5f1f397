// One controller per station: an exclusive lock on a file of the start
// directory, held for the whole run.
#pragma once

#include <string>

namespace qiv {

// The lock file, in the directory the controller starts in (pgm).
inline constexpr char kStationLockName[] = "qiv1.lock";

// Takes the lock on `path` (flock, exclusive, not waiting) and writes this
// process's pid into the file. Returns the descriptor to keep open for the
// run (the kernel releases the lock at any exit, so none is ever left
// stale), or -1 when another process holds it: `*holder` is then the pid it
// wrote (0 when unknown) and no file has been changed. When the lock cannot
// be had for another reason (the file cannot be opened or made, the file
// system takes no locks), -2 with the errno in `*error`: whether another
// controller runs is then unknown, and the run must not go on.
int take_station_lock(const std::string& path, int* holder, int* error);

// The pid of the controller that holds the lock on `path` now, read
// without taking the lock (so a controller starting meanwhile never finds
// it taken): from the kernel's table of locks (/proc/locks) and the pid
// the holder wrote. 0 when nobody holds it or the file does not exist; -1
// when it is held but by no pid known.
int station_lock_holder(const std::string& path);

}  // namespace qiv
