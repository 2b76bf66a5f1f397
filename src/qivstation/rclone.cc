/*
 * Runs rclone as a child process and turns what it leaves behind into plain values. run_rclone
 * sends the child's output and log to two files in the work folder, waits for it under a time
 * limit, then reads both files into an RcloneRun and removes them. The other functions keep no
 * state and work on that text: parse_listing and parse_combined take command output, hash_compared
 * a log, and failure_line the whole run, so that one can also explain a start that failed.
 */
#include "qivstation/rclone.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/errno_text.h"
#include "platform/file_system.h"
#include "platform/safe_write.h"
#include "platform/spawn.h"

namespace qiv::station_tool {
namespace {

// What rclone may write before the rest is let go (a listing of a very
// large destination is read whole; a log is kept for its last lines).
constexpr size_t kLargestOutput = size_t(1) << 30;
constexpr size_t kLongestLine = 300;

// The common options: the configuration named, a connection given 30 s
// and a transfer idle for 5 min given up, one try (the next run is the
// retry), at most two transfers at once (a station's link is narrow), no
// statistics in the log.
const std::vector<std::string> kCommon = {
    "--contimeout",        "30s", "--timeout",   "5m", "--retries", "1",
    "--low-level-retries", "3",   "--transfers", "2",  "--stats",   "0"};

// Returns what could be read: a file that can't be opened gives "", and an error midway keeps the
// bytes before it, so callers can't tell these from short output.
std::string read_back(const std::string& path) {
  std::string bytes;
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = fs().read(fd, buffer, sizeof buffer);
    if (n == -EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, size_t(n));
    // Tested after the append, so the result may pass the limit by up to one buffer. A JSON array
    // cut off here lacks its closing bracket, and parse_listing then refuses it.
    if (bytes.size() > kLargestOutput) break;
  }
  fs().close(fd);
  return bytes;
}

// Gives a descriptor or a negative errno. O_TRUNC drops what an earlier run left, and O_NOFOLLOW
// makes the open fail if the name is a symbolic link.
int open_output(const std::string& path) {
  return fs().open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// "2027/01/03 11:50:51 " at the start of a log line.
std::string_view without_date(std::string_view line) {
  if (line.size() >= 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':' &&
      line[16] == ':' && line[19] == ' ')
    return line.substr(20);
  return line;
}

}  // namespace

RcloneRun run_rclone(const RcloneSetup& setup, const std::vector<std::string>& args, int seconds) {
  RcloneRun run;
  const std::string out_path = safe_write::join(setup.work, "rclone.out");
  const std::string log_path = safe_write::join(setup.work, "rclone.log");
  const int out = open_output(out_path);
  const int log = open_output(log_path);
  // Both files are needed; if just one opened, it is closed here before returning. The errno is
  // stored positive, as errno_text expects it.
  if (out < 0 || log < 0) {
    run.start_error = out < 0 ? -out : -log;
    if (out >= 0) fs().close(out);
    if (log >= 0) fs().close(log);
    return run;
  }
  SpawnRequest r;
  r.program = setup.program;
  r.search_path = setup.program.find('/') == std::string::npos;
  r.argv = {setup.program};
  r.argv.insert(r.argv.end(), args.begin(), args.end());
  r.argv.insert(r.argv.end(), {"--config", setup.config});
  r.argv.insert(r.argv.end(), kCommon.begin(), kCommon.end());
  r.stdin_path = "/dev/null";
  r.stdout_fd = out;
  r.stderr_fd = log;
  r.own_group = true;
  // The lock is held as long as rclone runs, even should this process be
  // killed: the lock's open file goes to rclone (no close-on-exec), and
  // every other descriptor of this tool is opened close-on-exec.
  if (setup.keep_lock_fd >= 0) ::fcntl(setup.keep_lock_fd, F_SETFD, 0);
  pid_t pid = -1;
  const int rc = spawn_child(r, &pid);
  // Close-on-exec is put back whether or not the start worked, so that children started later
  // don't inherit the lock too.
  if (setup.keep_lock_fd >= 0) ::fcntl(setup.keep_lock_fd, F_SETFD, FD_CLOEXEC);
  fs().close(out);
  fs().close(log);
  if (rc != 0) {
    run.start_error = rc;
    return run;
  }
  run.started = true;
  WaitLimits limits;
  // Zero or negative seconds count as 1. The LL constant makes the product 64-bit: 3,000,000 s
  // would overflow a 32-bit int in milliseconds.
  limits.timeout_ms = 1000LL * (seconds > 0 ? seconds : 1);
  limits.end_on_terminate = true;
  limits.end_on_break = true;
  const WaitOutcome w = wait_child(pid, limits);
  run.ended = w.ended;
  // Without a reaped status, exit stays -1, so ok() is false.
  if (w.reaped) run.exit = exit_status(w.status);
  run.out = read_back(out_path);
  run.log = read_back(log_path);
  fs().unlink(out_path);
  fs().unlink(log_path);
  return run;
}

// Reasons are tried in order: a start error, the last matching log line, the deadline, a non-zero
// exit code. A matching line is returned even when the exit code is 0.
std::string failure_line(const RcloneRun& run) {
  if (!run.started)
    return "rclone ne démarre pas : " + errno_text(run.start_error) +
           (run.start_error == ENOENT ? " (paquet Debian rclone)" : "");
  std::string_view found;
  size_t start = 0;
  const std::string_view log = run.log;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string_view::npos) end = log.size();
    const std::string_view line = without_date(log.substr(start, end - start));
    start = end + 1;
    if (line.starts_with("ERROR") || line.starts_with("Failed") || line.starts_with("CRITICAL") ||
        line.starts_with("Fatal"))
      found = line;
  }
  std::string text(found);
  if (text.empty() && run.ended)
    text = "rclone arrêté au bout du temps permis (QIV1_SHIP_MAX_SECONDS)";
  if (text.empty() && run.exit != 0)
    text = "rclone a fini en erreur (code " + std::to_string(run.exit) + ")";
  // The cast keeps UTF-8 bytes from 0x80 up, which a signed char would make negative and so below
  // 0x20.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  if (text.size() > kLongestLine) text = text.substr(0, kLongestLine) + "...";
  return text;
}

bool parse_listing(std::string_view json, std::map<std::string, std::uint64_t>* files,
                   std::string* why) {
  // Cleared first, so a refused listing leaves an empty map rather than old entries.
  files->clear();
  // With exceptions turned off, bad JSON comes back as a discarded value.
  const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_array()) {
    *why = "liste de la destination illisible";
    return false;
  }
  for (const nlohmann::json& e : j) {
    if (!e.is_object()) continue;
    const auto path = e.find("Path");
    const auto size = e.find("Size");
    const auto dir = e.find("IsDir");
    if (dir != e.end() && dir->is_boolean() && dir->get<bool>()) continue;
    // Entries without a usable path or size are skipped and the listing still succeeds. A size
    // above the signed 64-bit maximum turns negative in this test and is skipped as well.
    if (path == e.end() || !path->is_string() || size == e.end() || !size->is_number_integer() ||
        size->get<std::int64_t>() < 0)
      continue;
    (*files)[path->get<std::string>()] = size->get<std::uint64_t>();
  }
  return true;
}

std::map<std::string, char> parse_combined(std::string_view text) {
  std::map<std::string, char> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // "* a b.txt" gives the path "a b.txt" with '*': everything after the second character is the
    // name, spaces included. Under three characters there is no name.
    if (line.size() < 3 || line[1] != ' ') continue;
    const char c = line[0];
    if (c == '=' || c == '*' || c == '+' || c == '-' || c == '!')
      out[std::string(line.substr(2))] = c;
  }
  return out;
}

std::string hash_compared(std::string_view log) {
  constexpr std::string_view kUsing = "Using ";
  constexpr std::string_view kFor = " for hash comparisons";
  const size_t at = log.find(kFor);
  if (at == std::string_view::npos) return {};
  // Searches backwards for the nearest "Using " before the phrase. In "Using md5 for hash
  // comparisons", at is 9 and begin 0, so 9 - 0 - 6 = 3 characters, "md5", are taken.
  const size_t begin = log.rfind(kUsing, at);
  if (begin == std::string_view::npos) return {};
  const std::string_view name = log.substr(begin + kUsing.size(), at - begin - kUsing.size());
  if (name.empty() || name.size() > 32) return {};
  // Spaces and newlines fail this test, so text running over several words or log lines is not
  // returned as a hash name.
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
  return std::string(name);
}

}  // namespace qiv::station_tool
