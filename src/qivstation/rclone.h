// Running rclone for `qivstation ship`, and reading what it says. rclone
// is started directly from its argument vector (never through a shell), so
// nothing a file name holds can become an option or a command: the files
// to send go in a list file, one raw name a line (--files-from-raw), and
// the only paths on the line are the archive's folder, the destination and
// the tool's own work files. Nothing secret is ever on its line: the
// connection lives in the configuration file, which rclone reads itself.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qiv::station_tool {

struct RcloneSetup {
  std::string program = "rclone";  // looked for in PATH when it has no '/'
  std::string config;              // --config
  std::string work;                // a folder of the tool's own for the output files
  int keep_lock_fd = -1;           // a descriptor rclone inherits (the shipping lock), or -1
};

struct RcloneRun {
  bool started = false;
  int start_error = 0;  // errno when it could not be started
  int exit = -1;        // its exit status (128 + N for signal N), -1 unknown
  bool ended = false;   // ended at the deadline
  std::string out;      // its standard output
  std::string log;      // its standard error (its log)
  bool ok() const { return started && exit == 0; }
};

// Runs rclone with `args` (after the common options: the configuration,
// bounded connection and idle times, one retry), for at most `seconds`:
// then its process group is ended (SIGTERM, SIGKILL 3 s later). Standard
// input is /dev/null; the output and the log are read back from files of
// `setup.work`.
RcloneRun run_rclone(const RcloneSetup& setup, const std::vector<std::string>& args, int seconds);

// The last line of rclone's log that tells a failure, without its date
// ("Failed to create file system ...: connection refused"), cut to 300
// bytes and made one line; or what kept it from running. "" when none.
std::string failure_line(const RcloneRun& run);

// The files of `rclone lsjson -R --files-only` output: path -> size. False
// for output that is not such a listing (`*why` says what).
bool parse_listing(std::string_view json, std::map<std::string, std::uint64_t>* files,
                   std::string* why);

// The verdicts of `rclone check --combined` output: path -> one of '='
// (the same), '*' (different), '+' (missing at the destination), '-'
// (missing here), '!' (could not be checked).
std::map<std::string, char> parse_combined(std::string_view text);

// The hash a check compared, from its log at level INFO ("Using md5 for
// hash comparisons"); "" when it compared sizes alone.
std::string hash_compared(std::string_view log);

}  // namespace qiv::station_tool
