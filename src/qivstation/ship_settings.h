// What `qivstation ship` is told by its settings (the service's
// /etc/default/qiv1), and the checks that keep a setting from reaching
// further than it says: the destination is an rclone remote of the
// configuration file or an absolute local path, never options or a
// connection string carrying its own parameters (a password among them);
// the configuration file, which holds the connection's secrets, is not
// readable by every user; and the destination's server is checked (an
// SFTP host key, TLS for FTP, HTTPS for WebDAV and object stores), so the
// login and the data never go to an unchecked peer or over the wire in
// the clear.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qiv::station_tool {

// Where the rclone configuration is read when no setting names one.
inline constexpr const char* kDefaultRcloneConfig = "/etc/qiv1/rclone.conf";

struct ShipSettings {
  std::string to;                                    // QIV1_SHIP_TO ("": shipping is off)
  std::string rclone_config = kDefaultRcloneConfig;  // QIV1_SHIP_RCLONE_CONFIG
  std::string bwlimit;                               // QIV1_SHIP_BWLIMIT, rclone's form ("": none)
  int max_seconds = 1800;                            // QIV1_SHIP_MAX_SECONDS: the longest run
  int max_age_hours = 6;  // QIV1_SHIP_MAX_AGE_HOURS: backlog age that warns
  int check_hours =
      24;  // QIV1_SHIP_CHECK_HOURS: every shipped file's hash checked again (0: each run)
  std::optional<int> keep_days;  // QIV1_KEEP_DAYS (none: everything is kept)
};

// The settings from the environment. False, with `*why` naming the first
// setting of a wrong form and what is expected (in French): the run must
// not go on, as a wrong bound or retention is never guessed.
bool read_ship_settings(ShipSettings* settings, std::string* why);

// What QIV1_SHIP_TO names.
struct Destination {
  bool local = false;  // an absolute path of this machine
  std::string remote;  // else the remote's name in the configuration
};
// The destination `to` is, or nothing with `*why` set (in French).
std::optional<Destination> parse_destination(std::string_view to, std::string* why);

// The configuration file's check for `destination`.
struct ConfigCheck {
  std::string refusal;  // why shipping must not go on, with the fix ("": it may)
  std::string remark;   // what could not be checked ("": nothing)
};
// Reads the configuration file `path` and checks it for `destination`. A
// local destination needs no file; a remote one needs its section, and the
// file may not be readable or writable by every user.
ConfigCheck check_rclone_config(const std::string& path, const Destination& destination);

}  // namespace qiv::station_tool
