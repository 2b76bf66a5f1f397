/*
 * Installs a new session programme in a station and gets the running controller to take it. The
 * candidate file is read and checked with the caller's rights; the process then becomes the owner
 * of the program directory, compares the sessions with those loaded or on disk, saves the old
 * table beside the new one and requests a restart. That order matters: a refusal comes before any
 * write, the old table is saved before it is replaced, and the controller is signalled once the
 * new table is in place. Messages gather in two strings that are printed at the end, and the
 * lookup of the controller and the restart request come in through ApplySources, so they can be
 * replaced.
 */
#include "qivstation/apply.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "display/exec_log.h"
#include "platform/errno_text.h"
#include "platform/file_system.h"
#include "platform/safe_write.h"
#include "platform/sha256.h"
#include "platform/station_lock.h"
#include "qivstation/check.h"
#include "qivstation/history_sources.h"
#include "qivstation/plan.h"
#include "qivstation/programme.h"
#include "timeofday/session_table_file.h"
#include "timeofday/time_of_day.h"

namespace qiv::station_tool {
namespace {

// Appended to the table's whole path, so the copy lies in the same directory. There is one such
// copy: the next apply that replaces the table overwrites it.
constexpr std::string_view kPreviousSuffix = ".precedent";

const char* usage_text() { return "usage : qivstation apply FICHIER [REP] [--dry-run]\n"; }

// Used for messages; files are opened by the path as given. The work is on the text alone, so
// links are not resolved and the file need not exist.
std::string absolute_text(const std::string& path) {
  std::error_code ec;
  // Normalising "/x/pgm/." leaves "/x/pgm/", hence the loop that strips the final slash; its size
  // test keeps "/" itself.
  std::string p = std::filesystem::absolute(path, ec).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The station's program directory from `dir` (the station's root, holding
// pgm, or pgm itself): "" when `dir` is neither.
std::string program_directory(const std::string& dir) {
  // A pgm directory inside `dir` wins over `dir` itself, even when `dir` holds one of the files
  // looked for below.
  const std::string pgm = station_name(dir, "pgm");
  if (!pgm.empty() && is_directory(join_path(dir, pgm))) return join_path(dir, pgm);
  // Without a pgm inside, one of these files is enough to recognise `dir` as the program
  // directory, so a station that has no session table yet can still be found by its lock or its
  // log.
  for (std::string_view name :
       {kSessionTableFile, std::string_view(kStationLockName), execlog::kFileName})
    if (!station_name(dir, std::string(name)).empty()) return dir;
  return {};
}

// Everything in the station as the owner of its program directory, when
// run as root: 0, or -errno of the change that failed.
int become_owner_of(const std::string& pgm, std::string* who) {
  // An ordinary user keeps their own rights, and the later writes succeed or fail with those.
  if (::geteuid() != 0) return 0;
  struct stat st {};
  if (const int rc = fs().stat(pgm, &st); rc != 0) return rc;
  // A directory that belongs to root needs no change of identity.
  if (st.st_uid == 0) return 0;
  // An owner without a passwd entry is still usable: the number serves as the name, and the
  // directory's group becomes the sole supplementary group.
  const struct passwd* pw = ::getpwuid(st.st_uid);
  *who = pw ? pw->pw_name : std::to_string(st.st_uid);
  const gid_t gid = pw ? pw->pw_gid : st.st_gid;
  const int groups = pw ? ::initgroups(pw->pw_name, gid) : ::setgroups(1, &gid);
  // The groups go first and the user last, because once the user id is no longer root the process
  // may not change its groups. Setting the real, effective and saved ids together means there is
  // no way back to root: the rest of the process runs as the owner.
  if (groups != 0 || ::setresgid(gid, gid, gid) != 0 ||
      ::setresuid(st.st_uid, st.st_uid, st.st_uid) != 0)
    return -errno;
  return 0;
}

// The programme as a list of sessions to compare.
std::vector<TableSession> table_of(const Programme& p) {
  // The programme's table counts from 1, and a session's number is its position there.
  std::vector<TableSession> t;
  for (int i = 1; i <= p.table.size(); ++i)
    t.push_back(
        {i, (long long)whole_seconds(p.table.start[i]), (long long)whole_seconds(p.table.end[i])});
  return t;
}

std::string times_text(const TableSession& s) {
  return monitoring::written_seconds(s.start) + " - " + monitoring::written_seconds(s.end);
}

// The kind decides which side is filled: an added session has no `from`, a removed one has no
// `to`.
std::string change_text(const TableChange& c) {
  switch (c.kind) {
    case TableChange::kAdded:
      return "+ session " + std::to_string(c.to.number) + " : " + times_text(c.to) + " (ajoutée)";
    case TableChange::kRemoved:
      return "- session " + std::to_string(c.from.number) + " : " + times_text(c.from) +
             " (retirée)";
    case TableChange::kMoved:
      return "~ session " + std::to_string(c.to.number) + " : " + times_text(c.from) + " -> " +
             times_text(c.to) + " (déplacée)";
    // Leaves the switch for the return below. With no default label, a compiler can warn when a
    // new kind is not handled here.
    case TableChange::kRenumbered: break;
  }
  return "= session " + std::to_string(c.to.number) + " : " + times_text(c.to) +
         " (inchangée, était la session " + std::to_string(c.from.number) + ")";
}

// The whole regular file `path`, never through a link: 0, or -errno
// (-EINVAL, -ELOOP: something else stands under the name, a link).
int read_regular(const std::string& path, std::string* bytes) {
  struct stat st {};
  const int fd = safe_write::open_regular(path, &st);
  if (fd < 0) return fd;
  char block[4096];
  int rc = 0;
  for (;;) {
    // A negative count is an error code and zero is the end of the file; both leave the loop, so
    // the descriptor is closed either way. After an error `bytes` may hold a part of the file, and
    // the caller must go by the result.
    const ssize_t n = read_fully(fd, block, sizeof block);
    if (n < 0) rc = int(n);
    if (n <= 0) break;
    bytes->append(block, size_t(n));
  }
  fs().close(fd);
  return rc;
}

}  // namespace

// Pairs old and new sessions in passes from the surest match to the weakest, each session being
// used once. Example: loaded 1 = 08:00-09:00, 2 = 10:00-11:00; next 1 = 08:00-09:00, 2 =
// 09:30-09:45, 3 = 10:00-11:00. Session 1 pairs silently, old 2 becomes 3 (renumbered), and new 2
// finds old 2 already taken, so it is added, not moved.
std::vector<TableChange> table_changes(const std::vector<TableSession>& loaded,
                                       const std::vector<TableSession>& next) {
  std::vector<bool> old_taken(loaded.size()), new_taken(next.size());
  std::vector<std::pair<size_t, TableChange>> by_new;  // the index in next, the change
  auto same_times = [](const TableSession& a, const TableSession& b) {
    return a.start == b.start && a.end == b.end;
  };
  // The same session, under its own number first, then under another.
  for (bool same_number : {true, false}) {
    // The pass on equal numbers must come first when times repeat: with loaded 1 and 2 at the same
    // times and next holding just 2, a single pass would pair it with 1 and report a renumbering.
    for (size_t j = 0; j < next.size(); ++j) {
      for (size_t i = 0; i < loaded.size() && !new_taken[j]; ++i) {
        if (old_taken[i] || !same_times(loaded[i], next[j])) continue;
        if (same_number && loaded[i].number != next[j].number) continue;
        old_taken[i] = new_taken[j] = true;
        // A session with the same times and number gives no entry, so an empty result means that
        // the two tables agree.
        if (!same_number) by_new.push_back({j, {TableChange::kRenumbered, loaded[i], next[j]}});
      }
    }
  }
  // Of the rest, one of the same number has moved.
  for (size_t j = 0; j < next.size(); ++j) {
    for (size_t i = 0; i < loaded.size() && !new_taken[j]; ++i) {
      if (old_taken[i] || loaded[i].number != next[j].number) continue;
      old_taken[i] = new_taken[j] = true;
      by_new.push_back({j, {TableChange::kMoved, loaded[i], next[j]}});
    }
  }
  for (size_t j = 0; j < next.size(); ++j)
    if (!new_taken[j]) by_new.push_back({j, {TableChange::kAdded, {}, next[j]}});
  // The passes append in order of certainty; sorting on the index in `next` puts the report in the
  // order of the new programme. Removed sessions have no place there and follow at the end.
  std::stable_sort(by_new.begin(), by_new.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TableChange> changes;
  for (const auto& [j, c] : by_new) changes.push_back(c);
  for (size_t i = 0; i < loaded.size(); ++i)
    if (!old_taken[i]) changes.push_back({TableChange::kRemoved, loaded[i], {}});
  return changes;
}

ApplySources ApplySources::system() {
  ApplySources s;
  const std::string status_dir = status_directory();
  // The directory is captured by value because the function outlives this call.
  s.controller = [status_dir](const std::string& pgm) {
    return running_controller(pgm, status_dir);
  };
  // SIGHUP is sent with the identity run_apply has by then, normally the station's owner, so the
  // system must allow that user to signal the controller.
  s.ask_restart = [](long pid) { return ::kill(pid_t(pid), SIGHUP) == 0 ? 0 : -errno; };
  s.installed_station = QIV_STATION_DIR;
  return s;
}

// Returns kUnreadable for every refusal or failure, otherwise kWarnings or kNothingToSay. `out`
// may already hold part of the report when an error is added to `err`.
int run_apply(const Args& args, const ApplySources& sources, std::string* out, std::string* err) {
  std::string file, dir;
  bool dry_run = false;
  for (const std::string& a : args) {
    if (a == "--dry-run") {
      dry_run = true;
    } else if (!a.empty() && a[0] == '-') {
      *err += "qivstation apply : option inconnue : " + a + "\n" + usage_text();
      return kUnreadable;
    } else if (file.empty()) {
      // The first plain argument is the programme and the second the station; the option may stand
      // anywhere among them. A file whose name begins with '-' has to be written "./-name".
      file = a;
    } else if (dir.empty()) {
      dir = a;
    } else {
      *err += std::string("qivstation apply : trop d'arguments\n") + usage_text();
      return kUnreadable;
    }
  }
  if (file.empty()) {
    *err += usage_text();
    return kUnreadable;
  }
  // The station: the one given, else the current directory when it is
  // one, else the package's.
  std::string pgm = program_directory(dir.empty() ? "." : dir);
  // The installed station is a fallback for a missing REP only. A directory that was named but is
  // no station is an error, so the programme cannot land in another station than the one asked
  // for.
  if (pgm.empty() && dir.empty()) pgm = program_directory(sources.installed_station);
  if (pgm.empty()) {
    *err += "qivstation apply : aucune station dans " +
            absolute_text(dir.empty() ? sources.installed_station : dir) +
            " (ni répertoire pgm, ni sessions.lst)\n";
    return kUnreadable;
  }

  // The new programme, with the caller's rights, as the controller reads it.
  const Programme p = read_programme(file);
  // Read before the change of user, since the station's owner may have no access to the caller's
  // file. The bytes kept in `p` are the ones written later, so a change to the file in the
  // meantime does not slip past the check.
  if (!p.readable) {
    *err += "qivstation apply : impossible de lire " + file + " : " + p.why + "\n";
    return kUnreadable;
  }
  *out += programme_report(p, file);
  if (const std::string stop = cycle_stop(p); !stop.empty()) {
    *out += "Refusé : " + stop + " ; rien n'est changé (qivstation plan " + file +
            " dit ce que le contrôleur lit de chaque ligne)\n";
    return kUnreadable;
  }

  // The station, as its own user.
  std::string owner;
  if (const int rc = become_owner_of(pgm, &owner); rc != 0) {
    *err += "qivstation apply : impossible d'agir en propriétaire de " + absolute_text(pgm) +
            (owner.empty() ? "" : " (" + owner + ")") + " : " + errno_text(-rc) + "\n";
    return kUnreadable;
  }
  // An existing table keeps the name it has on disk; the standard name serves when there is none.
  std::string target = station_name(pgm, std::string(kSessionTableFile));
  if (target.empty()) target = std::string(kSessionTableFile);
  const std::string path = join_path(pgm, target);
  const std::string previous = path + std::string(kPreviousSuffix);
  std::string on_disk;
  const int disk = read_regular(path, &on_disk);
  // A missing table is a normal first installation. Any other failure stops here, before something
  // that is not a plain file could be replaced.
  if (disk != 0 && disk != -ENOENT) {
    *err += "qivstation apply : " + absolute_text(path) + " : " +
            (disk == -EINVAL || disk == -ELOOP ? std::string("ce n'est pas un fichier ordinaire")
                                               : errno_text(-disk)) +
            " ; rien n'est changé\n";
    return kUnreadable;
  }

  // What it replaces: the controller's programme, else the file on disk.
  const RunningController c = sources.controller ? sources.controller(pgm) : RunningController{};
  // A table whose length differs from the announced number of sessions is not used: its gaps would
  // be reported as changes. The pointer looks into `c`, which must outlive it.
  const monitoring::ProgrammeFacts* loaded =
      c.status && c.status->programme &&
              c.status->programme->table.size() == size_t(c.status->programme->sessions)
          ? &*c.status->programme
          : nullptr;
  // Left empty when there is neither a loaded programme nor a file, so the whole new programme is
  // reported as added.
  std::vector<TableSession> before;
  std::string against;
  if (loaded) {
    before = loaded->table;
    against = "le programme chargé par le contrôleur (pid " + std::to_string(c.pid) +
              (loaded->read ? ", lu le " + monitoring::iso_utc(*loaded->read) : "") + ")";
  } else if (disk == 0) {
    before = table_of(read_programme(path));
    against = absolute_text(path) +
              (c.pid != 0 ? " (le programme que le contrôleur a chargé n'est pas connu)"
                          : " (lu au prochain démarrage du contrôleur)");
  } else {
    against = "aucun programme (" + absolute_text(path) + " n'existe pas)";
  }
  const std::vector<TableChange> changes = table_changes(before, table_of(p));
  if (changes.empty()) {
    *out += "Aucune différence de sessions avec " + against + ".\n";
  } else {
    *out += "Différences avec " + against + " :\n";
    for (const TableChange& ch : changes) *out += "  " + change_text(ch) + "\n";
    // Counts the sessions of the new programme that have no entry. Removed ones are left out
    // because they are not in it: 3 new sessions with one moved and one removed give 3 - 1 = 2
    // unchanged.
    const size_t same =
        table_of(p).size() -
        size_t(std::count_if(changes.begin(), changes.end(), [](const TableChange& ch) {
          return ch.kind != TableChange::kRemoved;
        }));
    if (same > 0) *out += "  (" + std::to_string(same) + " session(s) inchangée(s))\n";
  }
  if (loaded && !loaded->digest.empty() && disk == 0 && sha256_hex(on_disk) != loaded->digest)
    *out += "Note : " + absolute_text(path) +
            " n'était déjà plus le programme chargé (modifié, pas encore appliqué).\n";
  *out += "\n";

  // This compares bytes, not sessions: a file with the same sessions but other text is still
  // written, even after "Aucune différence".
  const bool same_file = disk == 0 && on_disk == p.bytes;
  // Separate from `same_file`, because the table on disk may already be the new one while the
  // controller still runs the old. An empty digest means unknown and counts as not loaded.
  const bool is_loaded = loaded && !loaded->digest.empty() && loaded->digest == sha256_hex(p.bytes);
  const std::string would = dry_run ? "--dry-run, rien n'est changé : " : "";
  // The file, and the previous one beside it.
  if (same_file) {
    *out += would + absolute_text(path) + " contient déjà ce programme.\n";
  } else if (dry_run) {
    *out += would + "écrirait " + absolute_text(path) +
            (disk == 0 ? " (le précédent gardé dans " + absolute_text(previous) + ")" : "") + ".\n";
  } else {
    // What an apply cut short left here goes first.
    safe_write::remove_stale_temporaries(pgm, safe_write::kToolTemporary);
    // Both writes share these rules; `replace` is needed because the table, and the copy from an
    // earlier apply, may already exist.
    safe_write::Rules rules;
    rules.replace = true;
    rules.temporary = safe_write::kToolTemporary;
    rules.mode = 0644;
    if (disk == 0) {
      // Saved from the bytes read above. If this fails the table has not been touched; if the next
      // write fails, the copy merely repeats the table still in force.
      if (const safe_write::Outcome kept = safe_write::write(on_disk, previous, rules);
          !kept.ok()) {
        *err += "qivstation apply : le programme précédent ne peut être gardé dans " +
                absolute_text(previous) + " : " + errno_text(-kept.error) +
                " ; rien n'est changé\n";
        return kUnreadable;
      }
    }
    if (const safe_write::Outcome written = safe_write::write(p.bytes, path, rules);
        !written.ok()) {
      *err += "qivstation apply : " + absolute_text(path) +
              " ne peut être écrit : " + errno_text(-written.error) +
              " ; il reste tel qu'il était\n";
      return kUnreadable;
    }
    *out += "Écrit : " + absolute_text(path) +
            (disk == 0 ? " (le précédent gardé dans " + absolute_text(previous) + ")" : "") + ".\n";
  }

  // The controller takes it at its next idle moment.
  if (c.pid == 0) {
    *out += "Aucun contrôleur ne tourne : ce programme sera lu à son prochain démarrage.\n";
  } else if (c.pid < 0) {
    *out +=
        "Un contrôleur tient la station, mais son pid n'est pas connu : redémarrez-le hors session "
        "pour "
        "appliquer ce programme (systemctl reload qiv1).\n";
  } else if (is_loaded) {
    *out += "Le contrôleur (pid " + std::to_string(c.pid) +
            ") tourne déjà avec ce programme : pas de redémarrage.\n";
  } else if (!c.under_service) {
    *out += "Le contrôleur (pid " + std::to_string(c.pid) +
            ") ne tourne pas sous le service, qui seul le relance : il lira ce programme à son "
            "prochain "
            "démarrage (F1 hors session, puis relancez-le).\n";
  } else if (dry_run) {
    *out += would + "demanderait au contrôleur (pid " + std::to_string(c.pid) +
            ") de redémarrer à son prochain moment libre.\n";
  } else if (const int rc = sources.ask_restart ? sources.ask_restart(c.pid) : -ENOSYS; rc != 0) {
    *err += "qivstation apply : le redémarrage ne peut être demandé au contrôleur (pid " +
            std::to_string(c.pid) + ") : " + errno_text(-rc) +
            " ; systemctl reload qiv1 le demande\n";
    // The table is already in place here. Running the same command again finds the file unchanged,
    // skips the writes and asks for the restart once more, unless the controller has loaded it
    // since.
    return kUnreadable;
  } else {
    *out += "Redémarrage demandé au contrôleur (pid " + std::to_string(c.pid) +
            ") : il prendra ce programme à son prochain moment libre, hors session et hors vidage "
            "(qivstation status dit quand).\n";
  }
  return p.warnings.empty() ? kNothingToSay : kWarnings;
}

// Nothing is printed until the work is done, and the report then comes before the errors.
int apply(const Args& args) {
  std::string out, err;
  const int status = run_apply(args, ApplySources::system(), &out, &err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return status;
}

}  // namespace qiv::station_tool
