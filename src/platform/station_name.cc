/*
 * Takes the first non-empty name source, looked up afresh on each call.
 */
#include "platform/station_name.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace qiv {

std::string station_name() {
  if (const char* name = std::getenv("QIV1_STATION"); name && *name) return name;
  // The last byte, withheld from gethostname, stays zero and ends a truncated name.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "qiv1";
}

}  // namespace qiv
