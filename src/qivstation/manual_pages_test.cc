// The manual pages name what the programs have: every subcommand of
// qivstation (its usage text, made from kSubcommands) with each of its
// options, in the synopsis, the description and the exit statuses, and no
// option the usage text lacks; every command of the interpreter's table
// (kCommands, with its second name); and every setting each program's
// sources read. A name added to a program and missing from its manual
// fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testing/fakes.h"

namespace qiv::station_tool {
namespace {

std::string source(const std::string& rel) {
  return testing::read_file(std::string(QIV_SOURCE_DIR) + "/" + rel);
}

// The section `name` of a manual ("# NAME" up to the next "# ").
std::string section(const std::string& manual, const std::string& name) {
  const size_t from = manual.find("\n# " + name + "\n");
  if (from == std::string::npos) return {};
  const size_t to = manual.find("\n# ", from + 1);
  return manual.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Every match of group 1 of `pattern` in `text`.
std::set<std::string> matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    out.insert((*it)[1]);
  return out;
}

// The non-test sources of the folders `dirs` of src/, read.
std::string sources_of(const std::vector<std::string>& dirs) {
  std::string all;
  for (const std::string& d : dirs)
    for (const auto& e :
         std::filesystem::directory_iterator(std::string(QIV_SOURCE_DIR) + "/src/" + d)) {
      const std::string name = e.path().filename().string();
      if ((name.ends_with(".cc") || name.ends_with(".h")) && !name.ends_with("_test.cc"))
        all += testing::read_file(e.path().string());
    }
  return all;
}

TEST(ManualPages, EverySubcommandAndOptionOfQivstation) {
  const auto help =
      testing::run_process({std::string(QIV_BIN_DIR) + "/qivstation", "--help"}, "/", {});
  ASSERT_EQ(help.status, 0);
  // "  qivstation NAME ARGUMENTS  what it does"
  std::map<std::string, std::set<std::string>> usage;
  const std::regex line(R"(^  qivstation ([a-z][a-z-]*)(.*)$)");
  std::smatch m;
  for (size_t at = 0, end; (end = help.output.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string l = help.output.substr(at, end - at);
    if (std::regex_match(l, m, line)) usage[m[1]] = matches(m[2], R"((--[a-z][a-z-]*))");
  }
  ASSERT_GE(usage.size(), 6u) << help.output;
  const std::string manual = source("docs/man/qivstation.8.md");
  const std::string synopsis = section(manual, "SYNOPSIS"),
                    description = section(manual, "DESCRIPTION"),
                    exit_status = section(manual, "EXIT STATUS");
  std::set<std::string> in_synopsis;
  for (const std::string& l : matches(synopsis, R"(\*\*qivstation ([a-z-]+\*\*.*))")) {
    const std::string name = l.substr(0, l.find("**"));
    in_synopsis.insert(name);
    EXPECT_TRUE(usage.count(name)) << name << ": in the manual, not in the usage text";
    if (usage.count(name)) {
      EXPECT_EQ(matches(l, R"(\\(--[a-z][a-z-]*))"), usage[name])
          << name << ": the options of the manual and of the usage text";
    }
  }
  for (const auto& [name, options] : usage) {
    EXPECT_TRUE(in_synopsis.count(name)) << name << ": not in the synopsis";
    EXPECT_NE(description.find("**" + name + "**"), std::string::npos) << name << ": not described";
    EXPECT_NE(exit_status.find("**" + name + "**"), std::string::npos)
        << name << ": no exit status";
    for (const std::string& o : options)
      EXPECT_NE(description.find("**\\" + o + "**"), std::string::npos)
          << name << " " << o << ": not described";
  }
}

TEST(ManualPages, EveryCommandOfTheInterpreter) {
  const std::string table = source("src/qivcmd/interpreter.cc");
  const size_t from = table.find("Interpreter::kCommands[] = {");
  ASSERT_NE(from, std::string::npos);
  const std::string rows = table.substr(from, table.find("};", from) - from);
  std::set<std::string> names = matches(rows, R"re(\{"([A-Z]+)")re");
  for (const std::string& alias : matches(rows, R"re(\{"[A-Z]+",\s*"([A-Z]+)")re"))
    names.insert(alias);
  ASSERT_GE(names.size(), 14u);
  const std::string description = section(source("docs/man/qivcmd.1.md"), "DESCRIPTION");
  for (const std::string& n : names)
    EXPECT_NE(description.find("**" + n + "**"), std::string::npos) << n;
}

TEST(ManualPages, EverySettingEachProgramReads) {
  struct Program {
    const char* manual;
    std::vector<std::string> folders;
    const char* names;  // the settings' pattern in their sources
  };
  const Program programs[] = {
      // The controller: every name its sources quote whole.
      {"docs/man/qiv1.8.md",
       {"platform", "runtime", "timeofday", "scheduling", "retrieval", "display", "supervisor",
        "monitoring"},
       R"re("(QIV1_[A-Z_]+|COMSPEC|TERM)")re"},
      // The interpreter: its switches, wherever they are spelled, and PATH.
      {"docs/man/qivcmd.1.md", {"platform", "qivcmd"}, R"re("(QIVCMD_[A-Z_]+|PATH)")re"},
      // The operator's tool: every setting it names, its own and the
      // controller's that it checks or reads.
      {"docs/man/qivstation.8.md", {"qivstation"}, R"re(\b(QIV1_[A-Z_]+|COMSPEC)\b)re"},
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.manual);
    const std::set<std::string> settings = matches(sources_of(p.folders), p.names);
    EXPECT_FALSE(settings.empty());
    const std::string environment = section(source(p.manual), "ENVIRONMENT");
    for (const std::string& s : settings)
      EXPECT_NE(environment.find("**" + s + "**"), std::string::npos)
          << s << " missing from its ENVIRONMENT";
  }
}

}  // namespace
}  // namespace qiv::station_tool
