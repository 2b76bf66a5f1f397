// qivstation status on status files of each kind, written by the
// controller's own writer (and damaged from there): its verdict (the exit
// status a monitoring system reads) and its first line; then the real
// controller's status, running, stopped and killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>

#include "monitoring/station_status.h"
#include "platform/clock_sync.h"
#include "platform/process_identity.h"
#include "platform/sha256.h"
#include "qivstation/status.h"
#include "runtime/places.h"
#include "testing/fakes.h"
#include "testing/rig.h"
#include "testing/station.h"

namespace qiv::station_tool {
namespace {

using monitoring::ClockCheck;
using monitoring::LastDump;
using monitoring::ProgrammeFacts;
using monitoring::SessionMoment;
using monitoring::StationStatus;
using monitoring::StopMoment;
using nlohmann::json;

// Dereferences the parsed moment unchecked, so the text must be a valid date such as
// 2026-12-24T08:00:00Z; a mistyped literal has no value to give.
std::time_t iso(const char* text) { return *monitoring::parse_iso_utc(text); }
// Keeps the second of the UTC day: 1000000 % 86400 = 49600, which is 13:46:40. The plain remainder
// holds for moments after 1970; status() itself folds negative ones too.
std::string hms_of(std::time_t t) { return monitoring::hms(int(t % 86400)); }

// A dump of session 1 at its attempt `attempt`.
void dumping(StationStatus& s, int attempt) {
  s.state = "dump";
  // The attempt decides the verdict: 1 adds no warning, 2 says the first attempt received nothing,
  // and 3 says that the 3 - 1 = 2 first ones did.
  s.dump_attempt = attempt;
  // During a dump status() names the session being dumped, from `session`, so the one waited for
  // is taken away.
  s.next_session.reset();
  // 8 * 3600 = 28800 is 08:00:00 and 1800 s more is 08:30:00; the fourth value is the full date of
  // the opening.
  s.session = SessionMoment{1, 8 * 3600, 8 * 3600 + 1800, iso("2026-12-24T08:00:00Z")};
}

// A station waiting for its session 2, its last dump passed, written 5 s ago.
StationStatus fresh_status() {
  // The baseline the cases change: left alone, it gives OK. No process identity is filled in, so
  // controller_gone() returns false without looking the invented pid up.
  StationStatus s;
  s.pid = 4321;
  // Five seconds lies well inside the limits for stale, hung and restarting, and it is the "il y a
  // 5 s" the restart case expects.
  s.updated = station_tool::status_clock() - 5;  // the moment the tool judges at
  s.state = "waiting";
  // Three sessions read, three that can open. The file and digest stay empty, so
  // programme_changed() has nothing to compare and adds no warning.
  s.programme = ProgrammeFacts{3, 3, {}, {}, {}, {}};
  s.next_session = SessionMoment{2, 9 * 3600, 10 * 3600, iso("2026-12-24T09:00:00Z")};
  s.port = 0;
  // In order: the end, passed, attempts, files listed, archived and held. One attempt and nothing
  // held keep the dump out of the warnings.
  s.last_dump = LastDump{iso("2026-12-24T08:05:33Z"), true, 1, 12, 11, 0};
  s.sessions_done = 3;
  // Whole multiples of 1048576 bytes, so megabytes() divides without a remainder: 1000 Mo here,
  // 2000 Mo for DATA and 500 Mo for the floor.
  s.disk_local = 1048576000;
  s.disk_data = 2097152000;
  s.disk_floor = 524288000;
  s.clock_synchronised = true;
  return s;
}

// The moment a table of cases is judged at (status_clock).
std::time_t g_case_moment = 0;

// The pid of a process that has come and gone, with its start time.
std::pair<long, std::optional<long long>> a_gone_process() {
  // The child waits in pause() so that it is still alive when its start time is read. It leaves by
  // _exit, which skips the exit handlers and stdio buffers inherited from the test process.
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // Must come before the kill: once the child is reaped by waitpid, its pid is released and there
  // is no start time left to read.
  const std::optional<long long> started = process_start_time(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The start time goes with the pid because the system may give the same pid to a later process;
  // the pair still names the one that is gone.
  return {long(child), started};
}

// What one run of status() leaves behind: the exit status it returns and what it printed on
// standard output.
struct Output {
  int code;
  std::string text;
  // Without a newline find gives npos, and substr then returns the whole text.
  std::string first_line() const { return text.substr(0, text.find('\n')); }
};

Output run_status(const Args& args) {
  ::testing::internal::CaptureStdout();
  // Runs status() to its end before the captured output is fetched, since fetching it also ends
  // the capture.
  const int code = status(args);
  return {code, ::testing::internal::GetCapturedStdout()};
}

// What the tool says of `s`, written by the controller's own writer.
Output status_of(const StationStatus& s) {
  // The directory has to outlive run_status, which reads the file from it; it goes away when this
  // function returns.
  testing::TempDir dir;
  // status() appends /qiv1.json to the directory it is given, so the name here must stay the same
  // as there.
  testing::write_file(dir.path() + "/qiv1.json", monitoring::status_json(s));
  return run_status({dir.path()});
}

// status() returns at the first critical condition it meets, in this order: stopped, process gone,
// stale, dated ahead, hung. After those it gathers the warnings into one line. A case therefore
// has to leave the earlier conditions untrue to reach the one it is about, and some set a later
// one as well to show that it is not reported.
TEST(QivstationStatus, VerdictAndFirstLineForEachStatus) {
  struct Case {
    const char* name;
    std::function<void(StationStatus&)> change;
    int code;
    std::string first_line;  // empty: not compared
  };
  // One moment for the cases and the tool, so no second ticks between them.
  g_case_moment = std::time(nullptr);
  const std::time_t now = g_case_moment;
  // status_clock is a plain function pointer, which a lambda with a capture cannot become; the
  // moment is therefore read from a global.
  station_tool::status_clock = [] { return g_case_moment; };
  // Puts the wall clock back when the test's scope ends, however it ends. The later tests share
  // status_clock and would otherwise be judged at this frozen moment.
  struct RealClock {
    ~RealClock() {
      station_tool::status_clock = [] { return std::time(nullptr); };
    }
  } real_clock_after;
  // The identity of the test process, whose boot and pid namespace are also those of status(),
  // called here in the same process. Cases copy it and alter one part at a time.
  const ProcessIdentity self = own_identity();
  const auto gone = a_gone_process();
  const long gone_pid = gone.first;
  const std::optional<long long> gone_start = gone.second;
  // The summary fresh_status() leads to; most cases keep the station waiting and add their own
  // words after it.
  const std::string waiting = "en attente de la session 2 de 09:00:00 à 10:00:00 TU";
  const std::vector<Case> cases = {
      {"waiting, last dump passed", [](StationStatus&) {}, 0,
       "QIV1 OK - " + waiting + ", dernier vidage réussi"},
      {"no dump yet", [](StationStatus& s) { s.last_dump.reset(); }, 0, "QIV1 OK - " + waiting},
      {"session under way",
       [](StationStatus& s) {
         // For this state the summary comes from `session`. The passed dump kept from the baseline
         // still adds its ending to the OK line.
         s.state = "session";
         s.next_session.reset();
         s.session = SessionMoment{1, 8 * 3600, 8 * 3600 + 1800, iso("2026-12-24T08:00:00Z")};
       },
       0, "QIV1 OK - session 1 de 08:00:00 à 08:30:00 TU en cours, dernier vidage réussi"},
      {"dump under way, its first attempt", [](StationStatus& s) { dumping(s, 1); }, 0,
       "QIV1 OK - vidage de la session 1 en cours, essai 1 sur 3, dernier vidage réussi"},
      {"dump under way, its second attempt", [](StationStatus& s) { dumping(s, 2); }, 1,
       "QIV1 WARNING - vidage de la session 1 en cours, essai 2 sur 3, le 1er essai n'a rien reçu"},
      {"dump under way, its last attempt", [](StationStatus& s) { dumping(s, 3); }, 1,
       "QIV1 WARNING - vidage de la session 1 en cours, essai 3 sur 3, les 2 premiers essais n'ont "
       "rien reçu"},
      {"the last dump passed at its second attempt",
       [](StationStatus& s) { s.last_dump->attempts = 2; }, 1,
       "QIV1 WARNING - " + waiting + ", dernier vidage réussi au 2e essai"},
      {"files an earlier run left, counted at the start",
       [](StationStatus& s) {
         // Two in local and three in garde make the 5 of the line. With the last dump removed, the
         // warning can only come from this count.
         s.last_dump.reset();
         s.unarchived = monitoring::Unarchived{2, 3};
       },
       1,
       "QIV1 WARNING - " + waiting +
           ", 5 fichier(s) reçu(s) pas encore archivé(s) (2 dans local, 3 dans garde)"},
      {"files held by the last dump, in garde",
       [](StationStatus& s) {
         // The same three files are told twice in the status. status() looks at the dump's `held`
         // only when `unarchived` is absent, so they are reported once.
         s.last_dump->held = 3;
         s.unarchived = monitoring::Unarchived{0, 3};
       },
       1,
       "QIV1 WARNING - " + waiting + ", 3 fichier(s) reçu(s) pas encore archivé(s) (3 dans garde)"},
      {"nothing outside the archive",
       [](StationStatus& s) {
         // A count that is present but zero is not a missing count: it adds no warning, and the
         // dump's own `held` is not consulted either.
         s.unarchived = monitoring::Unarchived{0, 0};
       },
       0, "QIV1 OK - " + waiting + ", dernier vidage réussi"},
      {"DATA absent",
       [](StationStatus& s) {
         // The warning hangs on the error text, not on the missing size; space_text() turns ENOENT
         // into "absent".
         s.disk_data.reset();
         s.disk_data_error = "ENOENT";
       },
       1, "QIV1 WARNING - " + waiting + ", DATA absent : rien ne peut être archivé"},
      {"local not a directory",
       [](StationStatus& s) {
         s.disk_local.reset();
         s.disk_local_error = "ENOTDIR";
       },
       1, "QIV1 WARNING - " + waiting + ", local n'est pas un répertoire"},
      {"hung: a minute and a half without the update due a minute after the last",
       [now](StationStatus& s) {
         // The deadline is 31 s past, one more than the 30 s of grace. The 91 s since the update
         // stay below the three-minute limit, so the verdict is a hung controller and not a stale
         // status.
         s.updated = now - 91;
         s.deadline = now - 31;
       },
       2,
       "QIV1 CRITICAL - contrôleur bloqué : pas de mise à jour depuis 91 s, attendue avant " +
           hms_of(now - 31) + " TU"},
      {"hung past the opening of the session it waited for",
       [now](StationStatus& s) {
         // Here the deadline came just 10 s after the update. An age of 50 s would be unremarkable
         // by itself; being 40 s past the deadline is what makes it critical.
         s.updated = now - 50;
         s.deadline = now - 40;
       },
       2,
       "QIV1 CRITICAL - contrôleur bloqué : pas de mise à jour depuis 50 s, attendue avant " +
           hms_of(now - 40) + " TU"},
      {"a deadline just past is no hang",
       [now](StationStatus& s) {
         // 20 s past the deadline is still within the 30 s of grace, although the update is 80 s
         // old.
         s.updated = now - 80;
         s.deadline = now - 20;
       },
       0, ""},
      {"clock state unknown", [](StationStatus& s) { s.clock_synchronised.reset(); }, 0, ""},
      {"clock kept by the station's programs",
       [](StationStatus& s) {
         s.clock_check = ClockCheck::kOff;
         s.clock_synchronised.reset();
       },
       0, "QIV1 OK - " + waiting + ", dernier vidage réussi"},
      {"sessions missed before the last good dump", [](StationStatus& s) { s.sessions_missed = 4; },
       0, ""},
      {"last dump failed", [](StationStatus& s) { s.last_dump->ok = false; }, 1,
       "QIV1 WARNING - " + waiting + ", dernier vidage échoué"},
      {"an archive that took nothing, written by an older controller",
       [](StationStatus& s) {
         // Without `unarchived` the fallback on `held` applies. That number does not say where the
         // files are, so the line has no places in brackets.
         s.last_dump->archived = 0;
         s.last_dump->held = 4;
       },
       1, "QIV1 WARNING - " + waiting + ", 4 fichier(s) reçu(s) pas encore archivé(s)"},
      {"files that are not received ones set aside",
       [](StationStatus& s) { s.last_dump->set_aside = 2; }, 1,
       "QIV1 WARNING - " + waiting + ", 2 fichier(s) non reçu(s) mis de côté dans garde"},
      {"a session missed since the last good dump",
       [](StationStatus& s) {
         // The total and the count since the last good dump differ on purpose: the line must give
         // 1, not 2.
         s.sessions_missed = 2;
         s.sessions_missed_since_ok = 1;
       },
       1,
       "QIV1 WARNING - " + waiting + ", 1 session(s) manquée(s) depuis le dernier vidage réussi"},
      {"a session missed, no dump yet",
       [](StationStatus& s) {
         // Without a good dump to count from, the words "depuis le dernier vidage réussi" are left
         // out.
         s.last_dump.reset();
         s.sessions_missed = s.sessions_missed_since_ok = 1;
       },
       1, "QIV1 WARNING - " + waiting + ", 1 session(s) manquée(s)"},
      {"an empty programme",
       [](StationStatus& s) {
         // No session can open, which is tested first; the milder warning about the chosen session
         // is then skipped, although it too has no opening.
         s.programme = ProgrammeFacts{0, 0, {}, {}, {}, {}};
         s.next_session = SessionMoment{1, 0, 0, std::nullopt};
         s.last_dump.reset();
         s.sessions_done = 0;
       },
       1,
       "QIV1 WARNING - en attente de la session 1 de 00:00:00 à 00:00:00 TU, aucune session ne "
       "peut "
       "s'ouvrir"},
      {"the session chosen never opens, another could",
       [](StationStatus& s) {
         // Two sessions read, one able to open, so the general warning does not apply and the one
         // about the session waited for does.
         s.programme = ProgrammeFacts{2, 1, {}, {}, {}, {}};
         // It starts and ends at 08:00:00, but status() judges by the missing opening date, not by
         // the two equal hours.
         s.next_session = SessionMoment{1, 8 * 3600, 8 * 3600, std::nullopt};
       },
       1,
       "QIV1 WARNING - en attente de la session 1 de 08:00:00 à 08:00:00 TU, cette session ne peut "
       "pas "
       "s'ouvrir (attente sans fin)"},
      {"disk low", [](StationStatus& s) { s.disk_low = true; }, 1,
       "QIV1 WARNING - " + waiting + ", espace disque bas"},
      {"clock unsynchronised", [](StationStatus& s) { s.clock_synchronised = false; }, 1,
       "QIV1 WARNING - " + waiting + ", horloge non synchronisée"},
      {"stopped by SIGTERM",
       [](StationStatus& s) {
         s.state = "stopped";
         // A stopped status needs its `stop`, which status() dereferences to choose the verdict;
         // state and stop are set together for that reason.
         s.stop = StopMoment{"sigterm", 0, 0, {}};
       },
       2, "QIV1 CRITICAL - arrêt sur SIGTERM"},
      {"stopped by an error",
       [](StationStatus& s) {
         s.state = "stopped";
         s.stop = StopMoment{"error", 53, places::start::kLoadTable, {}};
         // The failed dump must not show in the expected line: a stopped controller is reported
         // before the warnings are gathered.
         s.last_dump->ok = false;
       },
       2,
       "QIV1 CRITICAL - arrêt sur Erreur 53 au cpt-pgm : " +
           std::to_string(places::start::kLoadTable)},
      {"a start refused for the port line",
       [](StationStatus& s) {
         s.state = "stopped";
         s.stop =
             StopMoment{"port", 0, 0,
                        "Ligne du port parallele inaccessible (QIV1_PORT=ppdev:/dev/parport0) : "
                        "No such file or directory"};
       },
       2,
       "QIV1 CRITICAL - démarrage refusé : Ligne du port parallele inaccessible "
       "(QIV1_PORT=ppdev:/dev/parport0) : No such file or directory"},
      {"stopped for a restart, seconds ago",
       [](StationStatus& s) {
         s.state = "stopped";
         // The cause "reload" with an age of 5 s, under the 120 s allowed for starting again, is
         // the one stopped state that gives OK.
         s.stop = StopMoment{"reload", 0, 0, {}};
       },
       0, "QIV1 OK - redémarrage en cours (arrêté pour redémarrer il y a 5 s)"},
      {"stopped for a restart two minutes ago and not started again",
       [now](StationStatus& s) {
         s.state = "stopped";
         s.stop = StopMoment{"reload", 0, 0, {}};
         // 125 s is just over the 120 s allowed, so the same stop now counts as an ordinary one
         // and is critical.
         s.updated = now - 125;
       },
       2, "QIV1 CRITICAL - arrêt pour redémarrer (redémarrage demandé)"},
      {"an upgrade installed two hours ago waits for its moment",
       [now](StationStatus& s) {
         // 7200 s is under the 86400 s an upgrade may wait, so it appears in the details and not
         // in the verdict.
         s.executable = monitoring::ExecutableFacts{"/usr/bin/qiv1", true, now - 7200};
       },
       0, "QIV1 OK - " + waiting + ", dernier vidage réussi"},
      {"an upgrade installed two days ago not applied",
       [now](StationStatus& s) {
         // 172800 s is two days, twice the wait allowed.
         s.executable = monitoring::ExecutableFacts{"/usr/bin/qiv1", true, now - 172800};
       },
       1,
       "QIV1 WARNING - " + waiting +
           ", mise à jour installée depuis plus d'un jour, pas encore appliquée"},
      {"a start refused for the lock, its reason on two lines",
       [](StationStatus& s) {
         s.state = "stopped";
         // The line break in the reason has to come out as a space, or the verdict would spread
         // over two lines and a monitoring system would show half of it.
         s.stop = StopMoment{"lock", 0, 0, "Verrou\nde la station"};
       },
       2, "QIV1 CRITICAL - démarrage refusé : Verrou de la station"},
      {"a start refused, no reason said",
       [](StationStatus& s) {
         s.state = "stopped";
         // With an empty reason the line falls back on words of its own for the lock, so it does
         // not end after the colon.
         s.stop = StopMoment{"lock", 0, 0, ""};
       },
       2, "QIV1 CRITICAL - démarrage refusé : verrou inaccessible"},
      {"older than three minutes",
       [now](StationStatus& s) {
         s.updated = now - 200;
         // A warning set beside the stale date: the result must still be critical, since a stale
         // status returns first.
         s.disk_low = true;
       },
       2, ""},
      {"just under three minutes", [now](StationStatus& s) { s.updated = now - 170; }, 0, ""},
      {"dated well ahead", [now](StationStatus& s) { s.updated = now + 3600; }, 2, ""},
      {"this very process, running",
       [&](StationStatus& s) {
         s.pid = long(::getpid());
         // With the full identity the check really runs, and finds this pid alive with the start
         // time given.
         s.process = self;
       },
       0, ""},
      {"a controller killed on this machine",
       [&](StationStatus& s) {
         s.pid = gone_pid;
         // Same boot and same pid namespace, so the pid can be looked up here; nothing runs under
         // it with that start time.
         s.process = {self.boot_id, gone_start, self.pid_namespace, self.boot_time};
       },
       2, "QIV1 CRITICAL - le contrôleur (pid " + std::to_string(gone_pid) + ") ne tourne plus"},
      {"its pid now another process's",
       [&](StationStatus& s) {
         s.pid = long(::getpid());
         // The pid is alive, but its start time is one off, so it belongs to another process and
         // the controller counts as gone. The test needs this process's own start time to be
         // known.
         s.process = {self.boot_id, *self.start_time + 1, self.pid_namespace, self.boot_time};
       },
       2, "QIV1 CRITICAL - le contrôleur (pid " + std::to_string(::getpid()) + ") ne tourne plus"},
      {"a gone pid of another boot says nothing",
       [&](StationStatus& s) {
         s.pid = gone_pid;
         // Another boot id and no boot time leave nothing that ties the status to this boot, so
         // the dead pid proves nothing and the verdict stays OK.
         s.process = {"00000000-0000-4000-8000-000000000000", gone_start, self.pid_namespace,
                      std::nullopt};
       },
       0, ""},
      {"a controller killed whose sandbox showed it another boot id",
       [&](StationStatus& s) {
         s.pid = gone_pid;
         // The boot id differs as in the previous case, but the boot time is this machine's, and
         // that is enough for the two to count as the same boot.
         s.process = {"00000000-0000-4000-8000-000000000000", gone_start, self.pid_namespace,
                      self.boot_time};
       },
       2, "QIV1 CRITICAL - le contrôleur (pid " + std::to_string(gone_pid) + ") ne tourne plus"},
      {"a gone pid of another pid namespace says nothing",
       [&](StationStatus& s) {
         s.pid = gone_pid;
         // A pid has a meaning only within its namespace, so with another one named
         // controller_gone() gives up before looking the pid up.
         s.process = {self.boot_id, gone_start, "pid:[1]", self.boot_time};
       },
       0, ""},
      {"a gone pid without its identity (an older writer) says nothing",
       [&](StationStatus& s) { s.pid = gone_pid; }, 0, ""},
  };
  // A new baseline for each case, so what one changes does not reach the next.
  for (const Case& c : cases) {
    StationStatus s = fresh_status();
    c.change(s);
    const Output out = status_of(s);
    EXPECT_EQ(out.code, c.code) << c.name << "\n" << out.text;
    // An empty expectation leaves the first line unchecked, for cases where the exit status is the
    // point.
    if (!c.first_line.empty()) {
      EXPECT_EQ(out.first_line(), c.first_line) << c.name;
    }
    EXPECT_FALSE(out.text.empty()) << c.name;
  }
}

// What cannot be read or trusted is UNKNOWN, with the reason in French on
// the first line, and nothing else of the system's own words.
TEST(QivstationStatus, UnknownWithItsReasonForAnythingElse) {
  // A status the tool accepts. The edited cases spoil one thing in it, so that the refusal can
  // only be about that.
  const std::string good = monitoring::status_json(fresh_status());
  // Parses the good text anew at each call, so edits do not add up from one case to the next.
  auto edited = [&](const std::function<void(json&)>& change) {
    json j = json::parse(good);
    change(j);
    return j.dump(2);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> lay_out;  // makes DIR/qiv1.json
    std::string reason;                                    // after "QIV1 UNKNOWN - " and the path
  };
  // The inner function holds its own copy of the bytes: it runs later, in the loop, when the
  // parameter no longer exists.
  auto file = [](std::string bytes) {
    return [bytes](const std::string& path) { testing::write_file(path, bytes); };
  };
  // Some cases rest on exact sizes or flags. The FIFO has no writer, so a blocking open would hang
  // the test. 70000 spaces go past the 65536 bytes read, and valid JSON after them does not save
  // the file. The cut text is 14 bytes long, so the parser fails at byte 15, just after its end.
  const std::vector<Case> cases = {
      {"no status file", [](const std::string&) {}, "pas d'état à lire : {} : n'existe pas"},
      {"a directory under the name", [](const std::string& p) { ::mkdir(p.c_str(), 0755); },
       "pas d'état à lire : {} : ce n'est pas un fichier ordinaire"},
      {"a FIFO under the name", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); },
       "pas d'état à lire : {} : ce n'est pas un fichier ordinaire"},
      {"larger than any status", file(std::string(70000, ' ') + good),
       "pas d'état à lire : {} : fichier de plus de 64 Kio"},
      {"empty", file(""), "état illisible : {} : le fichier est vide"},
      {"cut short", file("{\"state\": \"wai"),
       "état illisible : {} : ce n'est pas du JSON (erreur à l'octet 15)"},
      {"JSON of something else", file("[1, 2]"),
       "état illisible : {} : le contenu n'est pas un objet JSON"},
      {"the state alone", file(R"({"state":"waiting"})"), "état illisible : {} : version manque"},
      {"disk holding only low, as text",
       file(edited([](json& j) { j["disk"] = json::parse(R"({"low":"yes"})"); })),
       "état illisible : {} : disk.local manque"},
      {"disk low as text", file(edited([](json& j) { j["disk"]["low"] = "yes"; })),
       "état illisible : {} : disk.low : true ou false attendu"},
      {"pid 1e30", file(edited([](json& j) { j["pid"] = 1e30; })),
       "état illisible : {} : pid : nombre entier attendu"},
      {"no next_session", file(edited([](json& j) { j.erase("next_session"); })),
       "état illisible : {} : next_session manque"},
      {"no session", file(edited([](json& j) { j.erase("session"); })),
       "état illisible : {} : session manque"},
      {"no stop", file(edited([](json& j) { j.erase("stop"); })),
       "état illisible : {} : stop manque"},
      {"another version", file(edited([](json& j) { j["version"] = 2; })),
       "état illisible : {} : version 2 du fichier d'état, cet outil lit la version 1"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.path() + "/qiv1.json";
    c.lay_out(path);
    std::string reason = c.reason;
    // The path changes with each temporary directory, so it is put in here. Each reason has to
    // contain {}: without it find gives npos and replace throws.
    reason.replace(reason.find("{}"), 2, path);
    const Output out = run_status({dir.path()});
    EXPECT_EQ(out.code, 3) << c.name;
    // Compares the whole output, not the first line alone: an UNKNOWN verdict has no detail lines
    // after it.
    EXPECT_EQ(out.text, "QIV1 UNKNOWN - " + reason + "\n") << c.name;
  }
}

TEST(QivstationStatus, AUsageErrorIsAnUnknownLineOnStandardOutput) {
  // Two arguments, then two that begin with a dash. They are refused before a directory is chosen,
  // so no status file is needed.
  for (const Args& args : {Args{"a", "b"}, Args{"--help"}, Args{"-v"}}) {
    const Output out = run_status(args);
    EXPECT_EQ(out.code, 3);
    EXPECT_EQ(out.text, "QIV1 UNKNOWN - usage : qivstation status [REP]\n");
  }
}

// The expected texts are searched for anywhere in the output, so a case lists just the parts it
// concerns. A text ending in a newline also proves that nothing follows on that line.
TEST(QivstationStatus, DetailsOfARunningStation) {
  struct Case {
    const char* name;
    std::function<void(StationStatus&)> change;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"as it runs",
       [](StationStatus&) {},
       {"programme : 3 session(s) lue(s), 3 pouvant s'ouvrir\n",
        "prochaine session : session 2 de 09:00:00 à 10:00:00 TU, ouverture 2026-12-24T09:00:00Z\n",
        "dernier vidage : réussi en 1 essai(s), fin 2026-12-24T08:05:33Z, 12 fichier(s) listés, "
        "11 archivés, 0 gardés non archivés\n",
        "sessions : 3 faites, 0 vidage(s) échoué(s), 0 réussi(s) après plus d'un essai, 0 "
        "manquée(s) (0 depuis "
        "le dernier vidage réussi)\n",
        "disque libre : local 1000 Mo, DATA 2000 Mo (seuil 500 Mo)\n", "horloge : synchronisée\n"}},
      {"a session that never opens",
       [](StationStatus& s) { s.next_session->starts_at.reset(); },
       {"prochaine session : session 2 de 09:00:00 à 10:00:00 TU, ne s'ouvre jamais\n"}},
      {"the clock kept by the station",
       [](StationStatus& s) {
         // The setting is looked at before the clock's state, so the missing state is not reported
         // as a silent kernel.
         s.clock_check = ClockCheck::kOff;
         s.clock_synchronised.reset();
       },
       {"horloge : tenue par les programmes de la station (QIV1_CLOCK_CHECK=off), le noyau n'est "
        "pas "
        "interrogé\n"}},
      {"the kernel silent",
       [](StationStatus& s) { s.clock_synchronised.reset(); },
       {"horloge : état inconnu (le noyau ne le dit pas)\n"}},
      {"a dump under way",
       [](StationStatus& s) { dumping(s, 2); },
       {"session en cours : session 1 de 08:00:00 à 08:30:00 TU\n",
        "vidage en cours : essai 2 sur 3\n"}},
      {"files outside the archive, DATA absent",
       [](StationStatus& s) {
         // One in local and four in garde, given separately here where the first line would give
         // the sum, 5.
         s.unarchived = monitoring::Unarchived{1, 4};
         s.disk_data.reset();
         s.disk_data_error = "ENOENT";
         s.dumps_retried = 2;
       },
       {"fichiers reçus hors de l'archive : 1 dans local, 4 dans garde\n",
        "disque libre : local 1000 Mo, DATA absent (seuil 500 Mo)\n",
        "sessions : 3 faites, 0 vidage(s) échoué(s), 2 réussi(s) après plus d'un essai"}},
      {"the next update's deadline",
       [](StationStatus& s) { s.deadline = iso("2026-12-24T09:00:00Z"); },
       {", la suivante avant 2026-12-24T09:00:00Z\n"}},
      {"the station, its version, the programme read and a restart asked for",
       [](StationStatus& s) {
         s.station = "brest-1";
         s.software_version = "1.3.0";
         s.programme->read = iso("2026-12-24T06:00:00Z");
         // An invented digest is enough: no file is named beside it, so it is printed but not
         // compared with anything.
         s.programme->digest = std::string(64, 'a');
         // The restart waits for session 2, which is also the session waited for, so its end is
         // known and "(fin 10:00:00 TU)" can be added.
         s.restart = monitoring::RestartPlan{iso("2026-12-24T08:10:00Z"), 2};
       },
       {"station : brest-1, qiv1 1.3.0\n",
        "programme : 3 session(s) lue(s), 3 pouvant s'ouvrir, lu le 2026-12-24T06:00:00Z (sha256 " +
            std::string(64, 'a') + ")\n",
        "redémarrage demandé le 2026-12-24T08:10:00Z : après la session 2 (fin 10:00:00 TU) et son "
        "vidage\n"}},
      {"a restart at the next wait that allows it",
       [](StationStatus& s) {
         // Zero stands for no session to wait for, which selects the other wording and leaves out
         // the end.
         s.restart = monitoring::RestartPlan{iso("2026-12-24T08:10:00Z"), 0};
       },
       {"redémarrage demandé le 2026-12-24T08:10:00Z : à la prochaine attente qui le permet\n"}},
      {"an upgrade not applied yet",
       [](StationStatus& s) {
         // Has to differ from the tool's own version, or the part about the two versions is left
         // out. The expected text stops before the tool's version, so it need not follow each
         // release.
         s.software_version = "0.9.0";
         s.executable =
             monitoring::ExecutableFacts{"/usr/bin/qiv1", true, iso("2026-12-24T07:30:00Z")};
       },
       {"mise à jour pas encore appliquée : /usr/bin/qiv1 remplacé le 2026-12-24T07:30:00Z, le "
        "contrôleur tourne "
        "en version 0.9.0, qivstation est en "}},
      {"still starting",
       [](StationStatus& s) {
         // Without a programme the clock line says "not asked yet"; this is tested before the
         // unknown state, which is also set here.
         s.programme.reset();
         s.clock_synchronised.reset();
       },
       {"horloge : pas encore demandée au noyau (démarrage en cours)\n"}},
  };
  for (const Case& c : cases) {
    StationStatus s = fresh_status();
    c.change(s);
    const Output out = status_of(s);
    // The exit status is not compared: the dates are fixed and the clock is the real one, so a
    // deadline may already be past on the day the test runs.
    for (const std::string& line : c.lines)
      EXPECT_NE(out.text.find(line), std::string::npos) << c.name << ": " << line << "\nin:\n"
                                                        << out.text;
  }
}

// A stopped controller: no session waited for or under way is named (an
// older writer kept them), no deadline, and a refused start's clock is
// said as never asked.
TEST(QivstationStatus, DetailsOfAStoppedStation) {
  // The session waited for and the last update come from the baseline; the first stays in place,
  // to show that a stopped state hides it.
  StationStatus s = fresh_status();
  s.state = "stopped";
  // The causes "port" and "lock" mark a refused start, which has its own clock line.
  s.stop = StopMoment{"port", 0, 0, "Ligne du port parallele inaccessible (QIV1_PORT=io) : refus"};
  s.programme.reset();
  s.last_dump.reset();
  s.clock_synchronised.reset();
  // Set although the controller is stopped, as is the deadline below: the searches that follow
  // would find them if the details did not leave them out.
  s.session = SessionMoment{1, 8 * 3600, 9 * 3600, std::nullopt};
  s.deadline = s.updated + 60;
  const Output out = status_of(s);
  EXPECT_EQ(out.code, 2);
  EXPECT_EQ(out.text.find("prochaine session"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("session en cours"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("la suivante avant"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("horloge : non demandée au noyau (démarrage refusé)\n"),
            std::string::npos)
      << out.text;
  // Stopped by an error before the programme was read.
  s.stop = StopMoment{"error", 53, places::start::kLoadTable, {}};
  // The same status with another cause: an error is not a refused start, so the clock line now
  // blames the programme that was not read.
  EXPECT_NE(status_of(s).text.find(
                "horloge : pas encore demandée au noyau (arrêt avant la lecture du programme)\n"),
            std::string::npos);
}

// The programme file the controller loaded, against what it holds now:
// another programme written there is said, and is something to look at
// until a restart is asked for that applies it.
TEST(QivstationStatus, TheProgrammeOnDiskAgainstTheOneLoaded) {
  testing::TempDir dir;
  const std::string file = dir.path() + "/sessions.lst";
  // The bytes the controller is supposed to have loaded; their digest goes into the status,
  // whatever the file holds by then.
  const std::string loaded = testing::session_line("09:00:00", "10:00:00");
  const std::string waiting =
      "QIV1 OK - en attente de la session 2 de 09:00:00 à 10:00:00 TU, dernier vidage réussi";
  const std::string changed_line = "programme modifié, pas encore appliqué : " + file +
                                   " n'est plus celui que le contrôleur a lu\n";
  struct Case {
    const char* name;
    std::function<void()> lay_out;
    bool restart;
    int code;
    std::string first_line;
    bool changed;  // the detail line
  };
  // The cases share one path and build on each other: the fourth removes the file the third wrote,
  // which frees the name for the directory of the fifth. A removed file counts as changed. A
  // directory cannot be compared, so it gives no warning. A restart asked for silences the warning
  // but keeps the detail line.
  const std::vector<Case> cases = {
      {"the same bytes", [&] { testing::write_file(file, loaded); }, false, 0, waiting, false},
      {"another programme", [&] { testing::write_file(file, loaded + loaded); }, false, 1,
       "QIV1 WARNING - en attente de la session 2 de 09:00:00 à 10:00:00 TU, programme modifié, "
       "pas encore appliqué",
       true},
      {"another programme, a restart asked for",
       [&] { testing::write_file(file, loaded + loaded); }, true, 0, waiting, true},
      {"removed", [&] { ::unlink(file.c_str()); }, false, 1,
       "QIV1 WARNING - en attente de la session 2 de 09:00:00 à 10:00:00 TU, programme modifié, "
       "pas encore appliqué",
       true},
      {"a directory under its name", [&] { ::mkdir(file.c_str(), 0755); }, false, 0, waiting,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::rmdir(file.c_str());
    c.lay_out();
    StationStatus s = fresh_status();
    s.programme->file = file;
    // Computed from the loaded bytes and not from the file, so writing something else there is
    // what makes the two differ.
    s.programme->digest = sha256_hex(loaded);
    if (c.restart) s.restart = monitoring::RestartPlan{s.updated, 2};
    const Output out = status_of(s);
    EXPECT_EQ(out.code, c.code) << out.text;
    EXPECT_EQ(out.first_line(), c.first_line);
    // Compares presence with expectation, so the line is also checked to be absent where nothing
    // changed.
    EXPECT_EQ(out.text.find(changed_line) != std::string::npos, c.changed) << out.text;
  }
  // Relies on the directory the last case left under the file's name: the programme is then
  // reported as unreadable, with the reason. Reordering the cases would break this.
  EXPECT_NE(
      status_of([&] {
        StationStatus s = fresh_status();
        s.programme->file = file;
        s.programme->digest = sha256_hex(loaded);
        return s;
      }())
          .text.find("programme : " + file + " illisible (ce n'est pas un fichier ordinaire)"),
      std::string::npos);
}

TEST(QivstationStatus, TheDirectoryComesFromTheEnvironmentWhenNotGiven) {
  testing::TempDir dir;
  testing::write_file(dir.path() + "/qiv1.json", monitoring::status_json(fresh_status()));
  ::setenv("QIV1_STATUS_DIR", dir.path().c_str(), 1);
  // The output is kept so that the variable can be removed before the checks, and later tests in
  // this process do not inherit it.
  const Output out = run_status({});
  ::unsetenv("QIV1_STATUS_DIR");
  EXPECT_EQ(out.code, 0);
}

// A temporary station whose one session lies six hours ahead, so the
// controller is waiting whatever the time of day the test runs at.
struct WaitingStation {
  // Declared first, so it exists before the constructor makes the station's directories. Those are
  // made by relative names, while the processes get paths built from dir.path(); both must lead to
  // the same place.
  testing::TempDir dir;
  std::string start, end, run;
  WaitingStation() {
    for (const char* d : {"pgm", "local", "DATA", "sum", "run"}) ::mkdir(d, 0755);
    // The hours carry no date and may pass midnight: at 20:00:00 the session runs from 02:00:00 to
    // 03:00:00.
    start = hms_in(6 * 3600);
    end = hms_in(7 * 3600);
    testing::write_file("pgm/sessions.lst", testing::session_line(start, end));
    run = dir.path() + "/run";
  }
  // Works in UTC, like the hours of a session line and the "TU" in the tool's text, so the
  // machine's time zone does not matter.
  static std::string hms_in(long seconds) {
    const std::time_t t = std::time(nullptr) + seconds;
    std::tm u{};
    ::gmtime_r(&t, &u);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", u.tm_hour, u.tm_min, u.tm_sec);
    return buf;
  }
  std::string waiting() const {
    return "en attente de la session 1 de " + start + " à " + end + " TU";
  }
  // Runs the real program with the directory as its argument, so it does not depend on
  // QIV1_STATUS_DIR.
  testing::ProcessResult tool() const {
    return testing::run_process({testing::bin_dir() + "/qivstation", "status", run}, dir.path(),
                                {});
  }
  // Runs the controller; `while_running` gets its pid once its status shows the port down.
  testing::ProcessResult controller(std::vector<std::string> env,
                                    const std::function<void(int)>& while_running) {
    // `env` is this function's own copy. The directory must be the one tool() reads, or the two
    // would not meet.
    env.push_back("QIV1_STATUS_DIR=" + run);
    return testing::run_qiv1(
        dir.path() + "/pgm", testing::controller_env(dir.path(), env), [&](int pid) {
          EXPECT_TRUE(testing::eventually([&] {
            // Searches the raw text, so it depends on the writer putting one space after the
            // colon. The wait covers the time before the file exists or the start is complete.
            return testing::read_file(run + "/qiv1.json").find("\"port\": 0") != std::string::npos;
          }));
          // Called even if the wait failed, since EXPECT_TRUE does not return. The callbacks are
          // what end the controller, whose session is hours away.
          while_running(pid);
        });
  }
};

std::string first_line(const testing::ProcessResult& r) {
  return r.output.substr(0, r.output.find('\n'));
}

// The real controller with its status files and hook on, stopped by
// SIGTERM, read by the real tool.
TEST(QivstationStatus, TheControllersOwnStatusWhileRunningAndAfterItsStop) {
  WaitingStation st;
  // The hook adds one line per event, with its working directory as the last field. `events` is a
  // relative name, so finding it in the station's directory also shows where the hook ran.
  testing::write_file("hook", "#!/bin/sh\necho \"$QIV1_EVENT|$QIV1_DETAIL|$(pwd)\" >> events\n");
  ::chmod("hook", 0755);
  testing::ProcessResult during;
  const testing::ProcessResult r =
      st.controller({"QIV1_EVENT_HOOK=" + st.dir.path() + "/hook"}, [&](int pid) {
        // The tool has to read the status before the signal is sent, while the controller is still
        // waiting.
        during = st.tool();
        ::kill(pid, SIGTERM);
      });
  // A stop asked for by SIGTERM is an orderly one and gives exit status 0.
  EXPECT_EQ(r.status, 0);
  // This machine's own clock decides the one warning a fresh station can give.
  const bool unsynced = clock_synchronised() == std::optional<bool>(false);
  EXPECT_EQ(during.status, unsynced ? 1 : 0) << during.output;
  EXPECT_EQ(first_line(during),
            unsynced ? "QIV1 WARNING - " + st.waiting() + ", horloge non synchronisée"
                     : "QIV1 OK - " + st.waiting());
  // The status file outlives the controller and now says "stopped", with the cause the first line
  // repeats.
  const testing::ProcessResult after = st.tool();
  EXPECT_EQ(after.status, 2) << after.output;
  EXPECT_EQ(first_line(after), "QIV1 CRITICAL - arrêt sur SIGTERM");
  EXPECT_TRUE(testing::file_exists(st.run + "/qiv1.prom"));
  // The hook ran in the station directory (the parent of pgm).
  EXPECT_EQ(testing::read_file("events"),
            (unsynced ? "clock-unsynced|horloge du système non synchronisée|" + st.dir.path() + "\n"
                      : "") +
                "stopped|arrêt sur SIGTERM|" + st.dir.path() + "\n");
}

// With the clock kept by the station's own programs the kernel is not
// asked, whatever it would say; killed, the controller is told dead at once.
TEST(QivstationStatus, AClockKeptByTheStationAndAControllerKilled) {
  WaitingStation st;
  testing::ProcessResult during;
  long killed = 0;
  // The result is dropped, since a process ended by SIGKILL has no exit status of its own to
  // check.
  st.controller({"QIV1_CLOCK_CHECK=off"}, [&](int pid) {
    during = st.tool();
    killed = pid;
    ::kill(pid, SIGKILL);
  });
  EXPECT_EQ(during.status, 0) << during.output;
  EXPECT_EQ(first_line(during), "QIV1 OK - " + st.waiting());
  // Read after the kill: this is the last status the controller wrote, as SIGKILL leaves it no
  // chance to write another.
  const json j = json::parse(testing::read_file(st.run + "/qiv1.json"));
  EXPECT_EQ(j["clock_check"], "off");
  EXPECT_TRUE(j["clock_synchronised"].is_null());
  // The newline before and the space after the name match a sample line alone, not a comment line
  // that mentions the metric. An unasked clock must have no sample at all.
  EXPECT_EQ(testing::read_file(st.run + "/qiv1.prom").find("\nqiv1_clock_synchronised "),
            std::string::npos);
  // Its last status still says waiting, fresh; the tool knows better.
  EXPECT_EQ(j["state"], "waiting");
  // The file is recent and names this boot, so the age limits would still pass it; the verdict
  // comes from looking up the pid, which status() does before it judges the age.
  const testing::ProcessResult after = st.tool();
  EXPECT_EQ(after.status, 2) << after.output;
  EXPECT_EQ(first_line(after),
            "QIV1 CRITICAL - le contrôleur (pid " + std::to_string(killed) + ") ne tourne plus");
}

}  // namespace
}  // namespace qiv::station_tool
