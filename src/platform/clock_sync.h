// Whether the kernel keeps the system clock synchronised (to NTP, GPS or
// another source), as the station's "heure" reports it.
#pragma once

#include <optional>

namespace qiv {

// A read-only ntp_adjtime query: true when synchronised, false when the
// kernel says it is not (TIME_ERROR or STA_UNSYNC), nothing when the kernel
// will not say.
std::optional<bool> clock_synchronised();

}  // namespace qiv
