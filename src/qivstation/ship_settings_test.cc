// What `qivstation ship` accepts from its settings: a destination that
// can only be a remote of the configuration or a local path, bounds and a
// retention it never guesses, and a configuration that keeps its secrets
// and checks its server.
#include "qivstation/ship_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "testing/fakes.h"

namespace qiv::station_tool {
namespace {

// Sets the shipping's settings for one case and clears them after.
class Settings {
 public:
  // Clears before setting, so a value exported by the shell that runs the tests cannot reach the
  // case.
  explicit Settings(const std::vector<std::pair<const char*, const char*>>& values) {
    clear();
    for (const auto& [name, value] : values) ::setenv(name, value, 1);
  }
  ~Settings() { clear(); }

 private:
  // Works from a fixed list, not from what the constructor set: a setting missing from it would
  // leak from one case into the next.
  static void clear() {
    for (const char* n :
         {"QIV1_SHIP_TO", "QIV1_SHIP_RCLONE_CONFIG", "QIV1_SHIP_BWLIMIT", "QIV1_SHIP_MAX_SECONDS",
          "QIV1_SHIP_MAX_AGE_HOURS", "QIV1_SHIP_CHECK_HOURS", "QIV1_KEEP_DAYS"})
      ::unsetenv(n);
  }
};

TEST(ShipSettings, DefaultsKeepEverything) {
  // No value is set, yet the object is needed: building it clears the environment, so the checks
  // below see the defaults.
  Settings env(std::vector<std::pair<const char*, const char*>>{});
  ShipSettings s;
  std::string why;
  ASSERT_TRUE(read_ship_settings(&s, &why)) << why;
  EXPECT_EQ(s.to, "");
  EXPECT_EQ(s.rclone_config, kDefaultRcloneConfig);
  // No retention is an empty optional, not 0, which is a value of its own that the next test
  // accepts.
  EXPECT_FALSE(s.keep_days);
  EXPECT_EQ(s.max_age_hours, 6);
  EXPECT_EQ(s.bwlimit, "");
}

TEST(ShipSettings, AValueOfTheWrongFormStopsTheRun) {
  // The pairs probe form and range. 30 passes, but 30d and 30 after a space do not, so the whole
  // text must be the number. 5 seconds is a number and still refused, so that bound has a floor
  // above 5, while 0 passes for the check hours but not for the maximum age.
  struct Case {
    const char* name;
    const char* value;
    bool ok;
  } cases[] = {
      {"QIV1_KEEP_DAYS", "30", true},
      {"QIV1_KEEP_DAYS", "0", true},
      {"QIV1_KEEP_DAYS", "30d", false},
      {"QIV1_KEEP_DAYS", "-1", false},
      {"QIV1_KEEP_DAYS", " 30", false},
      {"QIV1_SHIP_MAX_SECONDS", "5", false},
      {"QIV1_SHIP_MAX_SECONDS", "600", true},
      {"QIV1_SHIP_MAX_AGE_HOURS", "0", false},
      {"QIV1_SHIP_CHECK_HOURS", "0", true},
      {"QIV1_SHIP_BWLIMIT", "512k", true},
      {"QIV1_SHIP_BWLIMIT", "08:00,512k 19:00,off", true},
      {"QIV1_SHIP_BWLIMIT", "--delete-after", false},
      {"QIV1_SHIP_BWLIMIT", "1M;rm", false},
  };
  for (const Case& c : cases) {
    // Lives for one turn of the loop, so each case is read with its own variable alone and the
    // others at their defaults.
    Settings env(std::vector<std::pair<const char*, const char*>>{{c.name, c.value}});
    ShipSettings s;
    std::string why;
    EXPECT_EQ(read_ship_settings(&s, &why), c.ok) << c.name << "=" << c.value;
    // Looks for the variable's name only, so the French wording can change freely.
    if (!c.ok) {
      EXPECT_NE(why.find(c.name), std::string::npos) << why;
    }
  }
}

TEST(ShipSettings, DestinationIsARemoteOrAnAbsolutePathAndNothingElse) {
  // The first colon ends the remote's name, so my centre.2:a:b gives my centre.2, but a leading
  // slash wins over a colon: /mnt/a:b is local. An empty name before the colon is rclone's form
  // for a remote made on the spot, and a comma adds parameters to a named one; both are refused.
  struct Case {
    const char* to;
    bool ok;
    bool local;
    const char* remote;
  } cases[] = {
      {"centre:stations/zemro", true, false, "centre"},
      {"centre:", true, false, "centre"},
      {"my centre.2:a:b", true, false, "my centre.2"},
      {"/mnt/centre/zemro", true, true, ""},
      {"/mnt/a:b", true, true, ""},
      {"relative/path", false, false, ""},
      {"", false, false, ""},
      {":sftp,host=x,pass=secret:stations", false, false, ""},
      {":local:/tmp", false, false, ""},
      {"centre,pass=secret:stations", false, false, ""},
      {"-centre:x", false, false, ""},
      {"--config=/tmp/x:y", false, false, ""},
      {"cen/tre:x", false, false, ""},
      {"centre:x\ny", false, false, ""},
  };
  for (const Case& c : cases) {
    std::string why;
    const std::optional<Destination> d = parse_destination(c.to, &why);
    EXPECT_EQ(d.has_value(), c.ok) << c.to;
    // A refusal must come with its reason, and the continue keeps the checks below from reading an
    // empty optional.
    if (!d) {
      EXPECT_FALSE(why.empty()) << c.to;
      continue;
    }
    EXPECT_EQ(d->local, c.local) << c.to;
    EXPECT_EQ(d->remote, c.remote) << c.to;
  }
}

TEST(ShipSettings, ConfigurationMustKeepItsSecretsAndCheckItsServer) {
  testing::TempDir dir;
  // Shared by cases that change just the mode or the remote's name, so a refusal there has one
  // possible cause.
  const std::string sftp_checked =
      "[centre]\ntype = sftp\nhost = centre.example\nuser = zemro\nkey_file = /etc/qiv1/id\n"
      "known_hosts_file = /etc/qiv1/known_hosts\n";
  // Mode 0640 passes while 0644 and 0602 do not: group access is accepted, but one read or write
  // bit for others is enough to refuse. An alias or crypt is judged by the remote it points to, so
  // the missing known_hosts_file of raw refuses centre.
  struct Case {
    const char* what;
    std::string text;
    mode_t mode;
    const char* remote;
    const char* refused;  // a word of the refusal, "" when it passes
  } cases[] = {
      {"sftp with its host key checked", sftp_checked, 0640, "centre", ""},
      {"read by every user", sftp_checked, 0644, "centre", "lisible"},
      {"written by every user", sftp_checked, 0602, "centre", "lisible"},
      {"no such remote", sftp_checked, 0640, "other", "[other]"},
      {"sftp with any host key", "[centre]\ntype = sftp\nhost = h\n", 0600, "centre",
       "known_hosts_file"},
      {"plain ftp", "[centre]\ntype = ftp\nhost = h\npass = xx\n", 0600, "centre", "TLS"},
      {"ftp over TLS", "[centre]\ntype = ftp\nhost = h\nexplicit_tls = true\n", 0600, "centre", ""},
      {"webdav over http", "[centre]\ntype = webdav\nurl = http://h/dav\n", 0600, "centre",
       "http://"},
      {"webdav over https", "[centre]\ntype = webdav\nurl = https://h/dav\n", 0600, "centre", ""},
      {"s3 endpoint over http", "[centre]\ntype = s3\nendpoint = HTTP://minio:9000\n", 0600,
       "centre", "http://"},
      {"s3", "[centre]\ntype = s3\nprovider = AWS\n", 0600, "centre", ""},
      {"an alias of an unchecked sftp",
       "[centre]\ntype = alias\nremote = raw:x\n[raw]\ntype = sftp\nhost = h\n", 0600, "centre",
       "known_hosts_file"},
      {"a crypt over a checked sftp",
       "[centre]\ntype = crypt\nremote = raw:x\n[raw]\ntype = sftp\n"
       "known_hosts_file = /k\n",
       0600, "centre", ""},
      {"aliases in a loop", "[a]\ntype = alias\nremote = b:\n[b]\ntype = alias\nremote = a:\n",
       0600, "a", "enchaînées"},
      {"CR LF lines and comments",
       "# mine\r\n[centre]\r\ntype = sftp\r\n; x\r\nknown_hosts_file = /k\r\n", 0600, "centre", ""},
  };
  for (const Case& c : cases) {
    const std::string path = dir.path() + "/rclone.conf";
    testing::write_file(path, c.text);
    // Sets the mode outright: the cases share one path, and a new file's mode would also depend on
    // the umask.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const ConfigCheck check = check_rclone_config(path, Destination{false, c.remote});
    if (*c.refused) {
      EXPECT_NE(check.refusal.find(c.refused), std::string::npos)
          << c.what << ": " << check.refusal;
    } else {
      EXPECT_EQ(check.refusal, "") << c.what;
    }
  }
  // A local destination needs no configuration at all; a remote one does.
  EXPECT_EQ(check_rclone_config(dir.path() + "/none", Destination{true, ""}).refusal, "");
  EXPECT_NE(check_rclone_config(dir.path() + "/none", Destination{false, "centre"}).refusal, "");
  // An encrypted configuration cannot be looked into: said, not refused.
  testing::write_file(dir.path() + "/enc",
                      "# Encrypted rclone configuration File\n\nRCLONE_ENCRYPT_V0:\nabc\n");
  // Closes the file to others, so its mode cannot be what the check reacts to.
  ASSERT_EQ(::chmod((dir.path() + "/enc").c_str(), 0600), 0);
  const ConfigCheck enc = check_rclone_config(dir.path() + "/enc", Destination{false, "centre"});
  EXPECT_EQ(enc.refusal, "");
  EXPECT_NE(enc.remark, "");
}

}  // namespace
}  // namespace qiv::station_tool
