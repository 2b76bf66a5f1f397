// Runs the built station programs as the controller does: "remote" copied
// into a station's "pgm" and started from "local", "heure" from anywhere.
// QIV_BIN names the directory of the built programs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string bin_dir() {
  const char* b = std::getenv("QIV_BIN");
  return b ? b : "";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
  int status = -1;  // exit status, -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Starts `program` in `cwd` with `args` and the environment changes `env`
// (a null value removes the variable); stdout and stderr go to files in
// `scratch`, which must not be `cwd` so they are not taken for output.
Outcome run(const fs::path& program, const fs::path& cwd, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, const char*>>& env, const fs::path& scratch) {
  const fs::path out = scratch / "stdout.txt";
  const fs::path err = scratch / "stderr.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      if (value) {
        ::setenv(name.c_str(), value, 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(127);
    }
    std::vector<std::string> full{program.string()};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  Outcome r;
  int ws = 0;
  if (pid > 0 && ::waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

// The UTC day of the year and hour letter that name a dump made at `t`.
std::string name_base(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "r%03d%c", tm.tm_yday + 1, static_cast<char>('a' + tm.tm_hour));
  return buf;
}

bool crlf_only(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return text.size() >= 2 && text.ends_with("\r\n");
}

// A station directory with "pgm" holding a private copy of remote (so its
// run count starts afresh) and an empty "local" to run it from.
class Station : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "QIV_BIN is not set";
    char tmpl[] = "/tmp/qiv-station-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directory(root_ / "pgm");
    fs::create_directory(local());
    fs::copy_file(fs::path(bin_dir()) / "remote", remote());
    fs::permissions(remote(), fs::perms::owner_all, fs::perm_options::add);
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  fs::path local() const { return root_ / "local"; }
  fs::path remote() const { return root_ / "pgm" / "remote"; }

  // Runs "..\pgm\remote" from local with QIV_REMOTE_MODE = `mode` and
  // QIV_REMOTE_FAIL_FIRST = `fail_first` (null: unset).
  Outcome dump(const std::vector<std::string>& args, const char* mode = nullptr,
               const char* fail_first = nullptr) {
    return run(fs::path("..") / "pgm" / "remote", local(), args,
               {{"QIV_REMOTE_MODE", mode}, {"QIV_REMOTE_FAIL_FIRST", fail_first}}, root_);
  }

  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(local())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Checks what one successful dump left in local: nothing but names that
  // begin with "r" (no temporary file, no run count), `data` data files of
  // the 8.3 form named after the dump's day and hour, each complete with
  // CR LF lines, and "remote.sum" listing them when `summary`.
  void expect_dump(std::size_t data, bool summary, std::time_t before, std::time_t after) {
    const std::regex data_name(R"(r[0-9]{3}[a-x]([0-9]{3})?\.(obs|nav|met))");
    std::vector<std::string> found;
    bool has_summary = false;
    for (const std::string& n : listing()) {
      EXPECT_EQ(n[0], 'r') << n;
      if (n == "remote.sum") {
        has_summary = true;
        continue;
      }
      EXPECT_TRUE(std::regex_match(n, data_name)) << n;
      EXPECT_TRUE(n.starts_with(name_base(before)) || n.starts_with(name_base(after))) << n;
      const std::string body = read_file(local() / n);
      EXPECT_GE(body.size(), 200u) << n;
      EXPECT_LE(body.size(), 16384u) << n;
      EXPECT_TRUE(crlf_only(body)) << n;
      found.push_back(n);
    }
    EXPECT_EQ(found.size(), data);
    EXPECT_EQ(has_summary, summary);
    if (has_summary) {
      const std::string sum = read_file(local() / "remote.sum");
      EXPECT_TRUE(crlf_only(sum));
      for (const std::string& n : found) EXPECT_NE(sum.find(n), std::string::npos) << n;
    }
  }

  fs::path root_;
};

const std::vector<std::string> kControllerArgs{"-c", "0", "-d", "7.0", "-g", "24.0", "-s"};

struct ModeCase {
  const char* label;
  const char* mode;
  std::vector<std::string> args;
  int status;
  std::size_t data;  // data files expected
  bool summary;      // remote.sum expected
};

const ModeCase kModeCases[] = {
    {"unset", nullptr, kControllerArgs, 0, 3, true},
    {"ok", "ok", kControllerArgs, 0, 3, true},
    {"empty", "empty", kControllerArgs, 0, 0, false},
    {"fail", "fail", kControllerArgs, 1, 0, false},
    {"count:10", "count:10", kControllerArgs, 0, 10, true},
    {"count:0", "count:0", kControllerArgs, 0, 0, true},
    {"slow:0", "slow:0", kControllerArgs, 0, 3, true},
    {"no -s", "ok", {"-c", "0", "-d", "7.0", "-g", "24.0"}, 0, 3, false},
    {"values attached", "ok", {"-c3", "-d7.0", "-g24.0", "-s"}, 0, 3, true},
};

TEST_F(Station, ModesWriteTheirFiles) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(c.label);
    for (const std::string& n : listing()) fs::remove(local() / n);
    const std::time_t before = std::time(nullptr);
    const Outcome r = dump(c.args, c.mode);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(r.status, c.status) << r.err;
    expect_dump(c.data, c.summary, before, after);
    if (c.status == 0) {
      EXPECT_TRUE(r.err.empty()) << r.err;
    } else {
      EXPECT_FALSE(r.err.empty());
    }
  }
}

// Mistakes in the command line or the switches: a message on stderr, status
// 2, and nothing in the receiving directory.
struct UsageCase {
  std::vector<std::string> args;
  const char* mode;
  const char* fail_first;
};

const UsageCase kUsageCases[] = {
    {{"-x"}, nullptr, nullptr},
    {{"-c", "0", "-s", "extra"}, nullptr, nullptr},
    {{"-sx"}, nullptr, nullptr},
    {{"-c"}, nullptr, nullptr},
    {{"-c", "4"}, nullptr, nullptr},
    {{"-c", "-1"}, nullptr, nullptr},
    {{"-c", "0.5"}, nullptr, nullptr},
    {{"-d", "abc"}, nullptr, nullptr},
    {{"-d", "91"}, nullptr, nullptr},
    {{"-d", "7.0x"}, nullptr, nullptr},
    {{"-g", "0"}, nullptr, nullptr},
    {{"-g", "nan"}, nullptr, nullptr},
    {kControllerArgs, "bogus", nullptr},
    {kControllerArgs, "count:", nullptr},
    {kControllerArgs, "count:-1", nullptr},
    {kControllerArgs, "count:1000", nullptr},
    {kControllerArgs, "slow:x", nullptr},
    {kControllerArgs, "ok", "two"},
};

TEST_F(Station, UsageMistakesWriteNothing) {
  for (const UsageCase& c : kUsageCases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label + (c.mode ? c.mode : "") + " " + (c.fail_first ? c.fail_first : ""));
    const Outcome r = dump(c.args, c.mode, c.fail_first);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(listing().empty());
  }
  EXPECT_FALSE(fs::exists(root_ / "pgm" / ".remote-runs"));
}

// The retry scenario: the first two runs bring nothing back, the third and
// later ones do. The count is kept beside the program, never in local.
TEST_F(Station, FailFirstCountsRunsBesideTheProgram) {
  const struct {
    int status;
    std::size_t data;
  } runs[] = {{1, 0}, {1, 0}, {0, 3}, {0, 3}};
  int n = 0;
  for (const auto& expected : runs) {
    SCOPED_TRACE("run " + std::to_string(++n));
    for (const std::string& name : listing()) fs::remove(local() / name);
    const std::time_t before = std::time(nullptr);
    const Outcome r = dump(kControllerArgs, nullptr, "2");
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(r.status, expected.status) << r.err;
    expect_dump(expected.data, expected.data > 0, before, after);
  }
  EXPECT_TRUE(fs::exists(root_ / "pgm" / ".remote-runs"));
}

// The elevation mask decides which satellites reach the observation file.
TEST_F(Station, MaskFiltersSatellites) {
  const struct {
    const char* mask;
    bool any;
  } cases[] = {{"0", true}, {"90", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    for (const std::string& n : listing()) fs::remove(local() / n);
    ASSERT_EQ(dump({"-d", c.mask}, "count:1").status, 0);
    const std::vector<std::string> names = listing();
    ASSERT_EQ(names.size(), 1u);
    std::istringstream obs(read_file(local() / names[0]));
    int epochs = 0, satellites = 0;
    for (std::string l; std::getline(obs, l);) {
      epochs += l.starts_with("> ");
      satellites += l.starts_with("G");
    }
    EXPECT_GT(epochs, 0);
    EXPECT_EQ(satellites > 0, c.any);
  }
}

// heure prints UTC whatever the local time zone is; the zone here is half
// an hour off so local time cannot pass for UTC.
TEST(Heure, ShowsUniversalTime) {
  ASSERT_FALSE(bin_dir().empty()) << "QIV_BIN is not set";
  char tmpl[] = "/tmp/qiv-heure-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::time_t before = std::time(nullptr);
  const Outcome r = run(fs::path(bin_dir()) / "heure", tmpl, {}, {{"TZ", "XST-5:30"}}, tmpl);
  const std::time_t after = std::time(nullptr);
  fs::remove_all(tmpl);
  EXPECT_EQ(r.status, 0);
  const std::regex form(
      "Heure TU : ([0-9]{2}):([0-9]{2}):[0-9]{2} le ([0-9]{2}/[0-9]{2}/[0-9]{4})\n"
      "(horloge (non )?synchronisee\n)?");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, form)) << r.out;
  auto clock = [](std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d %02d/%02d/%04d", tm.tm_hour, tm.tm_min, tm.tm_mday,
                  tm.tm_mon + 1, tm.tm_year + 1900);
    return std::string(buf);
  };
  const std::string shown = m[1].str() + ":" + m[2].str() + " " + m[3].str();
  EXPECT_TRUE(shown == clock(before) || shown == clock(after)) << shown;
}

}  // namespace
