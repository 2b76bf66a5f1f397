// COMSPEC judged as the controller will use it: set, naming a program that
// starts from pgm and from local, and answering a harmless line the way the
// station's interpreter does. The line is "dir" (the controller's presence
// test reads the listing's summary line, "fichier" in columns 11 to 17);
// it runs with "/C", as the controller runs every line, in an empty
// temporary directory made for it and removed afterwards, with standard
// input on /dev/null, so that a program that is no interpreter at all
// finds nothing of the station to act on.
#pragma once

#include <string>

#include "qivstation/check.h"

namespace qiv::station_tool {

// `pgm` and `local` as check_station found them.
CheckLine check_interpreter(const std::string& pgm, const std::string& local,
                            const CheckSources& sources);

// The interpreter to name in a fix: qivcmd beside this program, else the
// installed one.
std::string suggested_interpreter();

}  // namespace qiv::station_tool
