// The station's name, as the network of stations knows it: what the
// history page is titled with and what its machine-readable form carries.
#pragma once

#include <string>

namespace qiv {

// QIV1_STATION when set and not empty, else the machine's host name, else
// "qiv1" (a host name that cannot be read).
std::string station_name();

}  // namespace qiv
