// The interpreter's environment: what SET shows and changes, what %NAME%
// reads in a batch file, and what every program it starts receives.
//
// Names are matched without regard to ASCII case, as the station's batch
// files write them ("path" is PATH); an entry whose name has exactly the
// case asked for wins over the others. Order of entries is kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiv::cmd {

class Environment {
 public:
  Environment() = default;
  // Takes the entries of a NULL-terminated "NAME=value" array (environ).
  static Environment from(char** entries);

  std::optional<std::string> get(std::string_view name) const;
  // Replaces the value of the matching entry (its name keeps its case) or
  // adds NAME, in capitals as SET writes new names. An empty value removes
  // the entry, as "SET NAME=" does.
  void set(std::string_view name, std::string_view value);
  // "NAME=value" entries, in order.
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  // Index of the entry for `name`, or -1.
  long find(std::string_view name) const;
  std::vector<std::string> entries_;
};

}  // namespace qiv::cmd
