#include "platform/clock_sync.h"

#include <sys/timex.h>

namespace qiv {

std::optional<bool> clock_synchronised() {
  // No mode bits set: a query, allowed without privilege.
  timex tx{};
  const int state = ::ntp_adjtime(&tx);
  if (state == -1) return std::nullopt;
  return !(state == TIME_ERROR || (tx.status & STA_UNSYNC) != 0);
}

}  // namespace qiv
