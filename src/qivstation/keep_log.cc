#include <cstdio>

#include "qivstation/tool.h"

namespace qiv::station_tool {

int keep_log(const Args&) {
  std::fputs("qivstation : commande pas encore disponible\n", stderr);
  return 3;
}

}  // namespace qiv::station_tool
