/*
 * Keeps variables as "NAME=value" strings in one ordered list and searches it from the start on
 * each call. Reading and changing both go through find(), so they agree on which entry a name
 * means.
 */
#include "qivcmd/environment.h"

#include "platform/dos_path.h"

namespace qiv::cmd {

namespace {

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

Environment Environment::from(char** entries) {
  Environment env;
  for (char** e = entries; e && *e; ++e) {
    std::string_view entry(*e);
    // Every stored entry must hold a '=', since get() and name_of() cut there.
    if (entry.find('=') == std::string_view::npos) continue;
    env.entries_.emplace_back(entry);
  }
  return env;
}

long Environment::find(std::string_view name) const {
  // First match that ignores case, used only if no exact one follows: with "Path=a" then "PATH=b",
  // "PATH" finds the second and "path" the first.
  long loose = -1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::string_view n = name_of(entries_[i]);
    if (n == name) return static_cast<long>(i);
    if (loose < 0 && dospath::same_name(n, name)) loose = static_cast<long>(i);
  }
  return loose;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  const long i = find(name);
  if (i < 0) return std::nullopt;
  const std::string& entry = entries_[static_cast<std::size_t>(i)];
  return entry.substr(entry.find('=') + 1);
}

void Environment::set(std::string_view name, std::string_view value) {
  const long i = find(name);
  if (value.empty()) {
    if (i >= 0) entries_.erase(entries_.begin() + i);
    return;
  }
  if (i >= 0) {
    std::string& entry = entries_[static_cast<std::size_t>(i)];
    entry = std::string(name_of(entry)) + "=" + std::string(value);
  } else {
    entries_.push_back(dospath::upper(name) + "=" + std::string(value));
  }
}

}  // namespace qiv::cmd
