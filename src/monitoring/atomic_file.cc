#include "monitoring/atomic_file.h"

#include "platform/safe_write.h"

namespace qiv::monitoring {

int replace_file(const std::string& dir, const std::string& name, std::string_view bytes) {
  safe_write::Rules rules;
  rules.replace = true;
  // One controller writes its status files, so one temporary name serves:
  // one that a killed write left is simply used again.
  rules.fixed_temporary = "." + name + ".tmp";
  rules.mode = 0644;
  rules.flush = rules.sync_folder = false;
  return safe_write::write(bytes, dir + "/" + name, rules).error;
}

}  // namespace qiv::monitoring
