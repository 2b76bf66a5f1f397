/*
 * Reads a programme file and prints its sessions as written and as read, the remarks on it, then
 * the coming sessions with their dates. plan() supplies the current time and does the printing,
 * while run_plan() works only on strings and takes the time as an argument. The arguments are all
 * checked before the file is read, and one Programme then feeds both reports. The same dump length
 * goes to the reading and to the timeline, so both rest on one assumption.
 */
#include "qivstation/plan.h"

#include <cstdio>
#include <ctime>

#include "platform/clock.h"
#include "timeofday/time_of_day.h"

namespace qiv::station_tool {
namespace {

constexpr int kDefaultCount = 10;
constexpr int kMaxCount = 1000;
constexpr int kMaxDumpMinutes = 24 * 60;
constexpr const char* kDefaultFile = "sessions.lst";

// A written field in brackets, padded to `width` columns: one glyph per byte.
std::string field_cell(const std::string& bytes, size_t width) {
  std::string cell = "[" + shown_bytes(bytes) + "]";
  // Counted from the raw bytes, not from `cell`, because a glyph may take several bytes in UTF-8.
  // A field of 8 bytes takes 10 columns with its brackets, so a width of 11 adds one space.
  const size_t shown = bytes.size() + 2;
  if (shown < width) cell.append(width - shown, ' ');
  return cell;
}

// Counts bytes, so columns line up only for text with one byte per column. Longer text is left
// whole.
std::string pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string number_cell(int n, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%*d", width, n);
  return text;
}

const char* usage_text() {
  return "usage : qivstation plan [FICHIER] [--from \"AAAA-MM-JJ HH:MM:SS\"] [--count N] [--vidage "
         "MIN]\n";
}

// A whole number from `low` to `high`, or false.
bool whole_number(const std::string& v, long low, long high, int* n) {
  char* end = nullptr;
  const long x = std::strtol(v.c_str(), &end, 10);
  // "12x" fails because strtol stops at the x, and an empty string needs its own test because it
  // would otherwise read as 0. `*n` is written only on success, so a caller's default survives a
  // refusal.
  if (v.empty() || *end != '\0' || x < low || x > high) return false;
  *n = int(x);
  return true;
}

}  // namespace

std::string programme_report(const Programme& p, const std::string& file) {
  const int n = p.table.size();
  std::string s = "Programme " + file + " : " + std::to_string(n) +
                  (n > 1 ? " sessions" : " session") + " (le contrôleur en garde au plus 10)\n\n";
  if (n > 0) s += session_table_text(p) + "\n";
  if (p.warnings.empty()) return s + "Aucune remarque.\n\n";
  s += "Remarques :\n";
  for (const Warning& w : p.warnings) s += "  " + warning_text(w) + "\n";
  return s + "\n";
}

std::string session_table_text(const Programme& p) {
  std::string out =
      " n°  ligne  écrit (col. 17-24, 39-46)  lu (textes du contrôleur)  normalisé            "
      "durée     minuit\n";
  for (const ProgrammeSession& s : p.sessions) {
    // The written fields come from `p.sessions`, the times read from `p.table`; `s.number` is the
    // index that joins them.
    const Number start = p.table.start[s.number];
    const Number end = p.table.end[s.number];
    const Number midnight = midnight_flag(start, end);
    out += number_cell(s.number, 3) + "  " + number_cell(s.line, 5) + "  ";
    out += field_cell(s.start_field, 11) + " " + field_cell(s.end_field, 11) + "    ";
    out += "[" + time_text(start) + "] [" + time_text(end) + "]      ";
    out += pad(normalised_time(start) + " - " + normalised_time(end), 21);
    out += pad(normalised_time(estimated_duration(start, end, midnight)), 10);
    out += midnight == 1 ? "oui" : "non";
    out += "\n";
  }
  return out;
}

std::string timeline_text(const Programme& p, Moment from, int count, int dump_seconds) {
  std::string out = "Prochaines sessions à partir du " + moment_text(from) +
                    " TU (le vidage qui suit chaque session est compté " +
                    std::to_string(dump_seconds / 60) + " min) :\n";
  const std::vector<SessionRun> runs = timeline(p.table, from, count, dump_seconds);
  int k = 0;
  for (const SessionRun& r : runs) {
    out += number_cell(++k, 4) + ". session " + number_cell(r.session, 2) + "  ";
    const Number start = p.table.start[r.session];
    if (r.never_opens) {
      out += "attendue, ne s'ouvre jamais : le contrôleur l'attend sans fin (jusqu'à F1)\n";
      // Nothing after a session that is waited for without end can be dated, so the list stops
      // here, even short of `count`.
      break;
    }
    out += moment_text(r.start) + " -> ";
    out += r.never_ends ? std::string("jamais (la session ne se termine pas)") : moment_text(r.end);
    std::vector<std::string> notes;
    // Compares day numbers: a run from second 86000 to 87000 goes from day 0 to day 1. An end
    // exactly at midnight already counts as the next day.
    if (!r.never_ends && r.start / 86400 != r.end / 86400) notes.push_back("passe minuit");
    // Compares the second of the day of the real opening with the written start, in hours, rounded
    // to the nearest second: 6.5 gives 23400. The second modulo brings a negative start into the
    // day: -1 gives -3600, then 82800.
    if (r.start % 86400 !=
        ((long long)floor_of(Register(start) * 3600 + 0.5L) % 86400 + 86400) % 86400) {
      if (r.start == from)
        notes.push_back("déjà ouverte au départ");
      else
        notes.push_back("en retard, écrite " + normalised_time(start));
    }
    for (size_t i = 0; i < notes.size(); ++i) out += (i ? ", " : "  (") + notes[i];
    if (!notes.empty()) out += ")";
    out += "\n";
  }
  return out;
}

int run_plan(const Args& args, Moment now, std::string* out, std::string* err) {
  std::string file = kDefaultFile;
  // Kept apart from `file`, since the default name may also be given explicitly and a second file
  // must still be refused.
  bool file_given = false;
  Moment from = now;
  int count = kDefaultCount;
  int dump_minutes = kDumpSeconds / 60;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--from" || a == "--count" || a == "--vidage") {
      if (i + 1 >= args.size()) {
        *err += "qivstation plan : " + a + " demande une valeur\n" + usage_text();
        return kUnreadable;
      }
      // The next word is taken as the value even if it starts with a dash, so "--count --from" is
      // refused as a bad number. A repeated option keeps its last value.
      const std::string& v = args[++i];
      if (a == "--from") {
        if (!parse_moment(v, &from)) {
          *err +=
              "qivstation plan : --from attend \"AAAA-MM-JJ HH:MM:SS\" (TU), pas « " + v + " »\n";
          return kUnreadable;
        }
      } else if (a == "--count") {
        if (!whole_number(v, 1, kMaxCount, &count)) {
          *err += "qivstation plan : --count attend un nombre de 1 à " + std::to_string(kMaxCount) +
                  ", pas « " + v + " »\n";
          return kUnreadable;
        }
      } else if (!whole_number(v, 1, kMaxDumpMinutes, &dump_minutes)) {
        *err += "qivstation plan : --vidage attend une durée en minutes de 1 à " +
                std::to_string(kMaxDumpMinutes) + ", pas « " + v + " »\n";
        return kUnreadable;
      }
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      *err += "qivstation plan : option inconnue : " + a + "\n" + usage_text();
      return kUnreadable;
    } else if (!file_given) {
      // A lone "-" and an empty argument also arrive here and are taken as file names.
      file = a;
      file_given = true;
    } else {
      *err += "qivstation plan : un seul fichier\n" + std::string(usage_text());
      return kUnreadable;
    }
  }

  ProgrammeOptions options;
  options.dump_seconds = dump_minutes * 60;
  const Programme p = read_programme(file, options);
  if (!p.readable) {
    *err += "qivstation plan : impossible de lire " + file + " : " + p.why + "\n";
    return kUnreadable;
  }
  *out += programme_report(p, file);
  *out += timeline_text(p, from, count, options.dump_seconds);
  // Remarks change only the status: the report and the timeline have both been added by now.
  return p.warnings.empty() ? kNothingToSay : kWarnings;
}

int plan(const Args& args) {
  std::string out, err;
  const Moment now = epoch_seconds(SystemClock().now());
  const int status = run_plan(args, now, &out, &err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return status;
}

}  // namespace qiv::station_tool
