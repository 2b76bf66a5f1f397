// Whether the dump program's files came back: a listing into "f_dir" and
// the count on its summary line.
#pragma once

#include "retrieval/dump_state.h"
#include "runtime/services.h"

namespace qiv {

// The presence test: sets d.test_result (1 when the summary line's count
// is 2 or more), d.column9, d.column10 and d.summary_line. On
// failure "remote.sum" has left the current directory: "del remote.sum"
// moves it into the holding folder, never removes it. An "f_dir" that is
// not a regular file of one name is moved into the holding folder before
// the listing (d.set_aside counts it) and the log says so after line 9.
void test_presence(Services& s, DumpState& d);

}  // namespace qiv
