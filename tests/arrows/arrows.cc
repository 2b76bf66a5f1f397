// The layers as a test: reads the table of include arrows (src/arrows.txt),
// every #include "folder/..." of the tree, and the targets the build made
// with their link lines (the file CMake writes at configure time), and
// fails, naming file:line or the target, on
//   - an include the table does not allow,
//   - a target that links a library its node may not stand on,
//   - a target whose files include a header that none of the libraries it
//     links (itself included) holds,
//   - a .cc file of src/ that no target builds,
//   - a row of the table that names nothing, or an arrow to one header
//     that no include uses (an allowance outlives its need).
//
// usage: check_arrows ROOT TABLE [TARGETS]
//   ROOT     the source tree (its src/, tests/, bench/, station/)
//   TABLE    the table of arrows
//   TARGETS  the build's targets; without it only the includes are checked
// Exit status 0 when everything holds, 1 with one line for each fault, 2
// when an input cannot be read.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folders scanned for includes, besides src/.
const char* const kOtherRoots[] = {"tests", "bench", "station"};
// Folders of the tree that hold no sources of the build (a fixture of
// this check's own test).
const char* const kSkipped = "/fixture";

bool is_test_file(const std::string& path) {
  return path.size() > 8 && path.compare(path.size() - 8, 8, "_test.cc") == 0;
}

bool is_header(const std::string& path) {
  return path.size() > 2 && path.compare(path.size() - 2, 2, ".h") == 0;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// One #include "folder/..." of a file.
struct Include {
  std::string header;  // as included: "runtime/files.h"
  int line = 0;
};

// The includes of `file` that name a folder ("x/y.h"), in order.
std::vector<Include> includes_of(const fs::path& file) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*"([A-Za-z0-9_]+/[^"]+)\")");
  std::vector<Include> out;
  std::ifstream in(file);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    std::smatch m;
    if (std::regex_search(line, m, kInclude)) out.push_back({m[1], n});
  }
  return out;
}

class Checker {
 public:
  explicit Checker(fs::path root) : root_(std::move(root)) {}

  bool read_table(const fs::path& table);
  bool read_targets(const fs::path& targets);
  void scan();
  void check_table();
  void check_includes();
  void check_targets();
  int report() const {
    for (const std::string& f : faults_) std::cout << f << "\n";
    if (!faults_.empty())
      std::cout << faults_.size() << " fault(s) against the arrows of " << table_name_ << "\n";
    return faults_.empty() ? 0 : 1;
  }

 private:
  struct Target {
    std::string name, type, dir;
    std::vector<std::string> sources;  // root-relative, inside the tree
    std::vector<std::string> links;    // the project's targets it links directly
  };

  void fault(const std::string& text) { faults_.push_back(text); }

  // "runtime/files.h" as a path of the tree, when its folder is one of src/.
  std::optional<std::string> tree_path(const std::string& header) const {
    const std::string folder = header.substr(0, header.find('/'));
    if (!src_folders_.count(folder)) return std::nullopt;
    return "src/" + header;
  }
  // The node a file's own includes are judged by: its row when it has one,
  // else its folder's tests, or its folder.
  std::string node_of_file(const std::string& path) const {
    const std::string name = starts_with(path, "src/") ? path.substr(4) : path;
    if (rows_.count(name)) return name;
    return base_node(path);
  }
  std::string base_node(const std::string& path) const {
    const std::string folder = folder_of(starts_with(path, "src/") ? path.substr(4) : path);
    return is_test_file(path) && starts_with(path, "src/") ? folder + " tests" : folder;
  }
  // What `node` stands on, itself included: its arrows, those of its base
  // (a file's folder, a folder's tests' folder and testing), and theirs.
  const std::set<std::string>& reach(const std::string& node) {
    auto it = reach_.find(node);
    if (it != reach_.end()) return it->second;
    std::set<std::string> seen;
    std::vector<std::string> todo{node};
    while (!todo.empty()) {
      const std::string n = todo.back();
      todo.pop_back();
      if (!seen.insert(n).second) continue;
      if (auto r = rows_.find(n); r != rows_.end())
        for (const std::string& to : r->second) todo.push_back(to);
      for (const std::string& base : bases(n)) todo.push_back(base);
    }
    return reach_[node] = seen;
  }
  std::vector<std::string> bases(const std::string& node) const {
    const auto space = node.find(' ');
    if (space != std::string::npos) return {node.substr(0, space), "testing"};
    if (fs::is_regular_file(root_ / "src" / node)) return {base_node("src/" + node)};
    return {};
  }
  // Whether a file of node `from`, in folder `folder` of src/, may include
  // `header` (as included).
  bool allowed(const std::string& from, const std::string& folder, const std::string& header) {
    const auto& r = reach(from);
    if (r.count(header)) return true;
    if (rows_.count(header)) return false;  // a header of its own: by its name only
    const std::string to = header.substr(0, header.find('/'));
    return to == folder || r.count(to);
  }
  // Whether `header` is one the table names alone, with no row of its own:
  // included for its constants, nothing linked.
  bool include_only(const std::string& header) const {
    return named_headers_.count(header) && !rows_.count(header);
  }

  fs::path root_;
  std::string table_name_;
  std::map<std::string, std::vector<std::string>> rows_;  // node -> arrows
  std::map<std::string, int> row_lines_;
  std::set<std::string> named_headers_;                 // headers on the right of an arrow
  std::set<std::pair<std::string, std::string>> used_;  // (node, header) arrows that served
  std::map<std::string, std::set<std::string>> reach_;
  std::set<std::string> src_folders_;
  std::map<std::string, std::vector<Include>> files_;  // path -> its includes of src folders
  std::vector<Target> targets_;
  bool have_targets_ = false;
  std::vector<std::string> faults_;
};

bool Checker::read_table(const fs::path& table) {
  table_name_ = table.string();
  std::ifstream in(table);
  if (!in) {
    std::cerr << "check_arrows: cannot read " << table << "\n";
    return false;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    line = line.substr(0, line.find('#'));
    const auto arrow = line.find("->");
    std::istringstream words(line.substr(0, arrow == std::string::npos ? line.size() : arrow));
    std::string from, word;
    while (words >> word) from += (from.empty() ? "" : " ") + word;
    if (from.empty() && arrow == std::string::npos) continue;
    if (arrow == std::string::npos || from.empty()) {
      fault(table_name_ + ":" + std::to_string(n) + ": not a row (A -> B ...)");
      continue;
    }
    std::vector<std::string>& row = rows_[from];
    row_lines_.emplace(from, n);
    std::istringstream to(line.substr(arrow + 2));
    while (to >> word) {
      row.push_back(word);
      if (word.find('/') != std::string::npos && word.find('.') != std::string::npos)
        named_headers_.insert(word);
    }
  }
  return true;
}

bool Checker::read_targets(const fs::path& targets) {
  std::ifstream in(targets);
  if (!in) {
    std::cerr << "check_arrows: cannot read " << targets << "\n";
    return false;
  }
  have_targets_ = true;
  std::string kind, line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    words >> kind;
    if (kind == "target") {
      Target t;
      words >> t.name >> t.type >> t.dir;
      targets_.push_back(t);
    } else if (!targets_.empty() && kind == "source") {
      std::string s;
      words >> s;
      targets_.back().sources.push_back(s);
    } else if (!targets_.empty() && kind == "link") {
      std::string l;
      words >> l;
      targets_.back().links.push_back(l);
    }
  }
  return true;
}

void Checker::scan() {
  for (const auto& e : fs::directory_iterator(root_ / "src"))
    if (e.is_directory()) src_folders_.insert(e.path().filename().string());
  std::vector<fs::path> roots{root_ / "src"};
  for (const char* r : kOtherRoots)
    if (fs::is_directory(root_ / r)) roots.push_back(root_ / r);
  for (const fs::path& r : roots) {
    for (const auto& e : fs::recursive_directory_iterator(r)) {
      const std::string path = fs::relative(e.path(), root_).string();
      if (path.find(kSkipped) != std::string::npos) continue;
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cc" && ext != ".h")) continue;
      std::vector<Include> ours;
      for (const Include& i : includes_of(e.path()))
        if (tree_path(i.header)) ours.push_back(i);
      files_[path] = ours;
    }
  }
}

void Checker::check_table() {
  for (const auto& [from, to] : rows_) {
    const std::string where = table_name_ + ":" + std::to_string(row_lines_[from]) + ": ";
    const auto space = from.find(' ');
    const std::string base = from.substr(0, space);
    const bool tests = space != std::string::npos;
    if (tests && from.substr(space) != " tests")
      fault(where + "\"" + from + "\" is not a node (FOLDER, FOLDER tests, FOLDER/FILE)");
    else if (!fs::exists(root_ / "src" / base) && !fs::is_directory(root_ / base))
      fault(where + "\"" + base + "\" names nothing of the tree");
    for (const std::string& t : to)
      if (!fs::exists(root_ / "src" / t)) fault(where + "\"" + t + "\" names nothing of src/");
  }
  for (const std::string& f : src_folders_)
    if (!rows_.count(f)) fault(table_name_ + ": the folder src/" + f + " has no row");
}

void Checker::check_includes() {
  for (const auto& [path, includes] : files_) {
    const std::string node = node_of_file(path);
    const std::string folder = starts_with(path, "src/") ? folder_of(path.substr(4)) : "";
    for (const Include& i : includes) {
      if (!fs::exists(root_ / *tree_path(i.header))) continue;  // the compiler says it
      if (!allowed(node, folder, i.header)) {
        fault(path + ":" + std::to_string(i.line) + ": " + node + " -> " + i.header +
              " is not an arrow of the table");
        continue;
      }
      if (named_headers_.count(i.header))
        for (const auto& [from, to] : rows_)
          if (std::find(to.begin(), to.end(), i.header) != to.end() && reach(node).count(from))
            used_.insert({from, i.header});
    }
  }
  for (const auto& [from, to] : rows_)
    for (const std::string& t : to)
      if (named_headers_.count(t) && !used_.count({from, t}))
        fault(table_name_ + ":" + std::to_string(row_lines_[from]) + ": the arrow " + from +
              " -> " + t + " is used by no include: take it out");
}

void Checker::check_targets() {
  if (!have_targets_) return;
  std::map<std::string, const Target*> by_name;
  std::set<std::string> built, listed_headers;
  for (const Target& t : targets_) {
    by_name[t.name] = &t;
    for (const std::string& s : t.sources) {
      built.insert(s);
      if (is_header(s)) listed_headers.insert(s);
    }
  }
  // The headers a library holds: those it lists, else (a library that
  // lists none) every header of its folder that no other target lists.
  auto holds = [&](const Target& t, const std::string& header_path) {
    if (t.type == "EXECUTABLE") return false;
    const bool lists = std::any_of(t.sources.begin(), t.sources.end(), is_header);
    if (lists) return std::find(t.sources.begin(), t.sources.end(), header_path) != t.sources.end();
    return folder_of(header_path) == t.dir && !listed_headers.count(header_path);
  };
  auto closure = [&](const Target& t) {
    std::vector<const Target*> out, todo{&t};
    std::set<std::string> seen;
    while (!todo.empty()) {
      const Target* x = todo.back();
      todo.pop_back();
      if (!seen.insert(x->name).second) continue;
      out.push_back(x);
      for (const std::string& l : x->links)
        if (by_name.count(l)) todo.push_back(by_name[l]);
    }
    return out;
  };
  // The node a target stands as: the header it lists (a helper of its
  // own), else its folder, or its folder's tests for a test binary.
  auto node_of_target = [&](const Target& t) {
    for (const std::string& s : t.sources) return is_header(s) ? node_of_file(s) : base_node(s);
    return starts_with(t.dir, "src/") ? t.dir.substr(4) : t.dir;
  };
  for (const Target& t : targets_) {
    const std::string node = node_of_target(t);
    const std::string folder = starts_with(t.dir, "src/") ? t.dir.substr(4) : "";
    for (const std::string& l : t.links) {
      if (!by_name.count(l)) continue;
      const Target& u = *by_name[l];
      const std::string to = node_of_target(u);
      const auto& r = reach(node);
      const bool header_node = to.find('.') != std::string::npos;
      const bool ok = (u.dir == t.dir && !header_node) || r.count(to);
      if (!ok)
        fault(t.name + " links " + u.name + ": " + node + " -> " + to +
              " is not an arrow of the table");
    }
    // Its files: its sources, and the headers it holds.
    std::vector<std::string> files = t.sources;
    if (t.type == "STATIC_LIBRARY")
      for (const auto& [path, _] : files_)
        if (is_header(path) && holds(t, path) &&
            std::find(files.begin(), files.end(), path) == files.end())
          files.push_back(path);
    const std::vector<const Target*> linked = closure(t);
    for (const std::string& f : files) {
      auto it = files_.find(f);
      if (it == files_.end()) continue;
      for (const Include& i : it->second) {
        const std::string path = *tree_path(i.header);
        if (folder_of(path) == folder_of(f) && !listed_headers.count(path)) continue;
        if (include_only(i.header) || !fs::exists(root_ / path)) continue;
        const bool held = std::any_of(linked.begin(), linked.end(),
                                      [&](const Target* x) { return holds(*x, path); });
        if (!held)
          fault(f + ":" + std::to_string(i.line) + ": " + i.header + " is held by no library " +
                t.name + " links");
      }
    }
  }
  for (const auto& [path, _] : files_)
    if (starts_with(path, "src/") && !is_header(path) && !built.count(path))
      fault(path + ": built by no target (a source list of its folder's CMakeLists.txt)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: check_arrows ROOT TABLE [TARGETS]\n";
    return 2;
  }
  Checker c(argv[1]);
  if (!c.read_table(argv[2])) return 2;
  if (argc == 4 && !c.read_targets(argv[3])) return 2;
  c.scan();
  c.check_table();
  c.check_includes();
  c.check_targets();
  return c.report();
}
