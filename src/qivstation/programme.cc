#include "qivstation/programme.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "platform/cp437.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "qivstation/timeline.h"
#include "services/errors.h"
#include "services/files.h"
#include "services/value_format.h"
#include "supervisor/session_table_file.h"
#include "timeofday/selection.h"
#include "timeofday/time_of_day.h"

namespace qiv::station_tool {
namespace {

constexpr int kDay = 86400;
constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr char kEndMark = 0x1A;

std::string hms(long long n) {
  const bool negative = n < 0;
  if (negative) n = -n;
  char text[32];
  std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld", negative ? "-" : "", n / 3600,
                n / 60 % 60, n % 60);
  return text;
}

// "2 min", "2 min 30 s", "45 s".
std::string gap_text(int seconds) {
  std::string t;
  if (seconds >= 60) t = std::to_string(seconds / 60) + " min";
  if (seconds % 60) t += (t.empty() ? "" : " ") + std::to_string(seconds % 60) + " s";
  return t;
}

// Whole seconds of a value in decimal hours, as the time text rounds them.
long long whole_seconds(Number t) { return (long long)floor_of(Register(t) * 3600 + 0.5L); }

int day_second(Number t) {
  long long s = whole_seconds(t) % kDay;
  return int(s < 0 ? s + kDay : s);
}

std::string reason_for(int error) {
  switch (error) {
    case err::kFileNotFound: return "fichier introuvable";
    case err::kPathNotFound: return "répertoire introuvable";
    case err::kAccessDenied: return "accès refusé";
    case err::kBadFileName: return "nom de fichier vide";
    default: return "erreur " + std::to_string(error) + " du contrôleur à la lecture";
  }
}

// The whole file, through the file-system seam.
std::optional<std::string> file_bytes(const std::string& path, std::string* why) {
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = reason_for(error_for_path(-fd, path));
    return std::nullopt;
  }
  std::string bytes;
  char block[4096];
  for (;;) {
    const ssize_t n = read_fully(fd, block, sizeof block);
    if (n < 0) {
      fs().close(fd);
      *why = reason_for(error_for_errno(int(-n)));
      return std::nullopt;
    }
    bytes.append(block, size_t(n));
    if (n < ssize_t(sizeof block)) break;
  }
  fs().close(fd);
  return bytes;
}

// The file's lines as an editor shows them: ended by CR LF, LF or CR.
struct FileLines {
  std::vector<size_t> starts;  // byte offset of each line
  std::vector<std::string> texts;
  // The line (from 1) holding byte `offset`.
  int line_of(size_t offset) const {
    return int(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin());
  }
};

FileLines split_lines(const std::string& bytes) {
  FileLines f;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = at;
    while (end < bytes.size() && bytes[end] != kCR && bytes[end] != kLF) ++end;
    f.starts.push_back(at);
    f.texts.push_back(bytes.substr(at, end - at));
    if (end < bytes.size() && bytes[end] == kCR) {
      ++end;
      if (end < bytes.size() && bytes[end] == kLF) ++end;
    } else if (end < bytes.size()) {
      ++end;  // a lone LF
    }
    at = end;
  }
  return f;
}

// Where each line the loader read begins in the file. The reader loses no
// byte: a line's text stands at the current place, followed by its CR and
// the LFs after it (none after a piece of a longer line).
std::vector<size_t> reader_offsets(const std::string& bytes, const std::vector<SessionTableLine>& seen) {
  std::vector<size_t> at;
  size_t p = 0;
  for (const SessionTableLine& l : seen) {
    if (bytes.compare(p, l.text.size(), l.text) != 0) {
      const size_t found = bytes.find(l.text, p);
      if (found != std::string::npos) p = found;
    }
    at.push_back(p);
    p += l.text.size();
    size_t q = p;
    if (q < bytes.size() && bytes[q] == kCR) {
      ++q;
      while (q < bytes.size() && bytes[q] == kLF) ++q;
    }
    p = q;
  }
  return at;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "DD:DD:DD".
bool clock_shaped(std::string_view f) {
  return f.size() == 8 && is_digit(f[0]) && is_digit(f[1]) && f[2] == ':' && is_digit(f[3]) &&
         is_digit(f[4]) && f[5] == ':' && is_digit(f[6]) && is_digit(f[7]);
}

int clock_shapes_in(std::string_view t) {
  int n = 0;
  for (size_t i = 0; i + 8 <= t.size(); ++i) {
    if (clock_shaped(t.substr(i, 8))) {
      ++n;
      i += 7;
    }
  }
  return n;
}

// A line an operator meant as a session: "sess" in any case after blanks
// or tabs, or two times of day written HH:MM:SS.
bool looks_like_session(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return dospath::lower(t.substr(i, 4)) == "sess" || clock_shapes_in(t) >= 2;
}

std::string quoted(std::string_view bytes) { return "« " + cp437::to_utf8(bytes) + " »"; }

// The number a field gives, as the operator reads it.
std::string value_text(Register v) {
  std::string s = string_form(v);
  if (!s.empty() && s[0] == ' ') s.erase(0, 1);
  for (char& c : s) c = (c == '.') ? ',' : c;
  if (!s.empty() && s[0] == ',') s.insert(0, "0");
  if (s.size() > 1 && s[0] == '-' && s[1] == ',') s.insert(1, "0");
  return s;
}

std::string time_seen(Number t) { return normalised_time(t); }

struct Context {
  const Programme& p;
  std::vector<Warning>& out;
  void warn(int line, std::string text) { out.push_back({line, std::move(text)}); }
};

// Fields of one time: "début" or "fin" at column `col`.
void check_time_field(Context& c, const ProgrammeSession& s, const std::string& line_text,
                      int col, Number value) {
  const bool start = col == 17;
  const std::string what = start ? "début" : "fin";
  const std::string cols = start ? "colonnes 17-24" : "colonnes 39-46";
  const std::string field = start ? s.start_field : s.end_field;
  const Register h = parse_number(middle_part(line_text, col, 2));
  const Register m = parse_number(middle_part(line_text, col + 3, 2));
  const Register sec = parse_number(middle_part(line_text, col + 6, 2));
  const std::string becomes = time_seen(value);
  const std::string prefix = "session " + std::to_string(s.number) + " : ";
  if (!clock_shaped(field)) {
    std::string text = prefix + what + " " + quoted(field) + " (" + cols + ") n'a pas la forme HH:MM:SS";
    if (field.size() < 8) text += " (ligne trop courte)";
    text += " ; le contrôleur lit heures " + value_text(h) + ", minutes " + value_text(m) +
            ", secondes " + value_text(sec) + ", soit " + becomes;
    c.warn(s.line, text);
    return;
  }
  std::vector<std::string> out_of_range;
  if (h > 23) out_of_range.push_back("heures " + value_text(h));
  if (m > 59) out_of_range.push_back("minutes " + value_text(m));
  if (sec > 59) out_of_range.push_back("secondes " + value_text(sec));
  if (out_of_range.empty()) return;
  std::string list;
  for (size_t i = 0; i < out_of_range.size(); ++i) list += (i ? ", " : "") + out_of_range[i];
  c.warn(s.line, prefix + what + " " + cp437::to_utf8(field) + " : " + list +
                     " hors limites ; le contrôleur le lit comme " + becomes);
}

// What the steady cycle does to session `j`: empty when it runs at its own
// start.
std::string outcome(const std::vector<SessionRun>& day, const SessionTable& t, int j) {
  for (const SessionRun& r : day) {
    if (r.session != j) continue;
    const int began = int(r.start % kDay);
    if (began == day_second(t.start[j])) return "";
    return "la session " + std::to_string(j) + " commence à " + hms(began) + " au lieu de " +
           hms(day_second(t.start[j]));
  }
  return "la session " + std::to_string(j) + " n'est pas faite";
}

}  // namespace

std::string normalised_time(Number t) { return hms(whole_seconds(t)); }

std::string warning_text(const Warning& w) {
  if (w.line == 0) return w.text;
  return "ligne " + std::to_string(w.line) + " : " + w.text;
}

Programme read_programme(const std::string& name) {
  Programme p;
  const std::string path = dospath::resolve(name);
  std::vector<SessionTableLine> seen;
  try {
    Files files;
    std::string a;
    load_session_table_from(files, a, name, p.table, &seen);
  } catch (const Stop& stop) {
    p.why = reason_for(stop.error);
    return p;
  }
  const std::optional<std::string> bytes = file_bytes(path, &p.why);
  if (!bytes) return p;
  p.readable = true;

  const FileLines lines = split_lines(*bytes);
  const std::vector<size_t> at = reader_offsets(*bytes, seen);
  const size_t readable_end = std::min(bytes->find(kEndMark), bytes->size());
  std::vector<Warning> w;
  Context c{p, w};

  // The sessions, with the line each came from.
  for (size_t k = 0; k < seen.size(); ++k) {
    const SessionTableLine& l = seen[k];
    const int line = lines.line_of(at[k]);
    if (l.session == -1) {
      c.warn(line, "session au-delà de la dixième : le tableau n'a que 10 places, le contrôleur "
                   "ignore cette ligne");
      continue;
    }
    if (l.session == 0) continue;
    ProgrammeSession s;
    s.number = l.session;
    s.line = line;
    s.start_field = middle_part(l.text, 17, 8);
    s.end_field = middle_part(l.text, 39, 8);
    p.sessions.push_back(s);
    const size_t lf = l.text.find(kLF);
    if (lf != std::string::npos && lf < 46) {
      c.warn(line, "la ligne finit par LF sans CR : le contrôleur lit la ligne suivante comme "
                   "la suite de celle-ci et y prend des champs de la session " +
                       std::to_string(s.number));
    }
    check_time_field(c, s, l.text, 17, p.table.start[s.number]);
    check_time_field(c, s, l.text, 39, p.table.end[s.number]);
  }

  // Lines meant as sessions that the controller does not take.
  std::vector<bool> reader_start(lines.starts.size() + 1, false);
  for (size_t k = 0; k < seen.size(); ++k) {
    const int line = lines.line_of(at[k]);
    if (lines.starts[size_t(line - 1)] == at[k] && seen[k].session != 0)
      reader_start[size_t(line)] = true;
  }
  // Lines the reader starts afresh at their first byte (not the 255-byte
  // pieces that go on from a longer line).
  std::vector<bool> begins_reader_line(lines.starts.size() + 1, false);
  for (size_t k = 0; k < seen.size(); ++k) {
    const bool continued = k > 0 && seen[k - 1].text.size() == 255 && at[k] == at[k - 1] + 255;
    const int line = lines.line_of(at[k]);
    if (!continued && lines.starts[size_t(line - 1)] == at[k]) begins_reader_line[size_t(line)] = true;
  }
  for (size_t e = 0; e < lines.texts.size(); ++e) {
    const std::string& t = lines.texts[e];
    const int line = int(e) + 1;
    if (reader_start[size_t(line)] || !looks_like_session(t)) continue;
    std::string why;
    if (lines.starts[e] >= readable_end) {
      why = "elle suit l'octet 1A, où le contrôleur s'arrête de lire";
    } else if (!begins_reader_line[size_t(line)]) {
      why = "la ligne " + std::to_string(line - 1) +
            " finit par LF sans CR, et le contrôleur lit celle-ci comme sa suite";
    } else if (t[0] == ' ') {
      why = "elle commence par un blanc";
    } else if (t[0] == '\t') {
      why = "elle commence par une tabulation";
    } else if (dospath::lower(t.substr(0, 5)) == "sess_") {
      why = quoted(t.substr(0, 5)) + " : seul « sess_ » en minuscules est lu";
    } else {
      why = "elle ne commence pas par « sess_ » en colonne 1";
    }
    c.warn(line, "ressemble à une session mais le contrôleur l'ignore : " + why);
  }

  // The programme as a whole.
  const SessionTable& table = p.table;
  const int n = table.size();
  if (n == 0) {
    c.warn(0, "aucune session : le contrôleur attend sans fin la session 1 (0:00:00 à 0:00:00), "
              "qui ne s'ouvre jamais");
  }
  std::array<bool, SessionTable::kCapacity + 1> opens{}, ends{};
  for (int i = 1; i <= n; ++i) {
    const ProgrammeSession& s = p.sessions[size_t(i - 1)];
    opens[i] = ever_opens(table, i);
    ends[i] = always_ends(table, i);
    const std::string name = "session " + std::to_string(i) + " : ";
    if (table.start[i] == table.end[i]) {
      c.warn(s.line, name + "début égal à la fin (" + time_seen(table.start[i]) +
                         ") : fenêtre vide ; choisie comme prochaine session, le contrôleur "
                         "l'attend sans fin");
    } else if (!opens[i]) {
      c.warn(s.line, name + "l'horloge n'entre jamais dans sa fenêtre (" + time_seen(table.start[i]) +
                         " à " + time_seen(table.end[i]) +
                         ") ; choisie comme prochaine session, le contrôleur l'attend sans fin");
    }
    if (opens[i] && !ends[i]) {
      c.warn(s.line, name + "la fin " + time_seen(table.end[i]) +
                         " n'est jamais atteinte par l'horloge : la session ne se termine pas, "
                         "la ligne du port reste à 1 et aucun vidage n'a lieu jusqu'à F1");
    }
  }

  bool all_end = true;
  for (int i = 1; i <= n; ++i) all_end = all_end && ends[i];
  const std::vector<SessionRun> day = all_end && n > 0 ? daily_runs(table) : std::vector<SessionRun>{};
  std::array<bool, SessionTable::kCapacity + 1> explained{};

  // Overlaps: a second of the day when both windows are open.
  std::vector<std::vector<bool>> open_at(size_t(n + 1));
  for (int i = 1; i <= n; ++i) {
    if (!opens[i]) continue;
    open_at[size_t(i)].resize(kDay);
    const Number m = midnight_flag(table.start[i], table.end[i]);
    for (int sec = 0; sec < kDay; ++sec)
      open_at[size_t(i)][size_t(sec)] = window_test(table.start[i], table.end[i], m, time_of_second(sec)).open();
  }
  std::vector<std::vector<bool>> overlapping(size_t(n + 1), std::vector<bool>(size_t(n + 1), false));
  for (int i = 1; i <= n; ++i) {
    for (int j = i + 1; j <= n; ++j) {
      if (!opens[i] || !opens[j]) continue;
      auto both = [&](int sec) {
        sec = ((sec % kDay) + kDay) % kDay;
        return open_at[size_t(i)][size_t(sec)] && open_at[size_t(j)][size_t(sec)];
      };
      int first = -1;
      for (int sec = 0; sec < kDay && first < 0; ++sec)
        if (both(sec) && !both(sec - 1)) first = sec;
      if (first < 0 && both(0)) first = 0;
      if (first < 0) continue;
      overlapping[size_t(i)][size_t(j)] = overlapping[size_t(j)][size_t(i)] = true;
      int last = first;
      while (last < first + kDay && both(last)) ++last;
      std::string text = "les sessions " + std::to_string(i) + " (ligne " +
                         std::to_string(p.sessions[size_t(i - 1)].line) + ") et " + std::to_string(j) +
                         " (ligne " + std::to_string(p.sessions[size_t(j - 1)].line) +
                         ") se chevauchent de " + hms(first) + " à " + hms(last % kDay) +
                         " ; le contrôleur n'en fait qu'une à la fois";
      std::string result;
      if (!day.empty()) {
        auto runs = [&](int k) {
          for (const SessionRun& r : day)
            if (r.session == k) return true;
          return false;
        };
        for (int k : {i, j}) {
          // Said here when the other session of the pair is the one done.
          if (!runs(k == i ? j : i)) continue;
          const std::string o = outcome(day, table, k);
          if (!o.empty()) {
            result += (result.empty() ? " : " : " ; ") + o;
            explained[size_t(k)] = true;
          }
        }
      }
      c.warn(p.sessions[size_t(i - 1)].line, text + result);
    }
  }

  // Gaps: the next start after a session's end, closer than a dump.
  for (int i = 1; i <= n; ++i) {
    if (!opens[i] || !ends[i] || table.start[i] == table.end[i]) continue;
    const int end_second = day_second(table.end[i]);
    int next = -1, gap = kDay;
    for (int j = 1; j <= n; ++j) {
      if (j == i || !opens[j] || overlapping[size_t(i)][size_t(j)]) continue;
      const int d = ((day_second(table.start[j]) - end_second) % kDay + kDay) % kDay;
      if (d < gap) {
        gap = d;
        next = j;
      }
    }
    if (next < 0 || gap >= kDumpSeconds) continue;
    std::string text = "session " + std::to_string(i) + " : " +
                       (gap == 0 ? std::string("aucun écart") : gap_text(gap) + " seulement") +
                       " entre sa fin (" + hms(end_second) + ") et le début de la session " +
                       std::to_string(next) + " (" + hms(day_second(table.start[next])) +
                       ") ; le vidage qui suit une session dure environ 5 min";
    if (!day.empty()) {
      const std::string o = outcome(day, table, next);
      if (!o.empty()) {
        text += " : " + o;
        explained[size_t(next)] = true;
      }
    }
    c.warn(p.sessions[size_t(i - 1)].line, text);
  }

  // Sessions the cycle leaves out or delays for another reason (the order
  // of the table: once the day's sessions are past, session 1 comes next).
  if (!day.empty()) {
    for (int i = 1; i <= n; ++i) {
      if (explained[size_t(i)] || !opens[i]) continue;
      const std::string o = outcome(day, table, i);
      if (o.empty()) continue;
      std::string text = o;
      bool in_order = true;
      for (int j = 2; j <= n; ++j) in_order = in_order && !(table.start[j] < table.start[1]);
      if (!in_order)
        text += " : les sessions ne sont pas dans l'ordre des heures, et une fois les sessions du "
                "jour passées le contrôleur attend la session 1";
      c.warn(p.sessions[size_t(i - 1)].line, text);
    }
  }

  std::stable_sort(w.begin(), w.end(), [](const Warning& x, const Warning& y) { return x.line < y.line; });
  p.warnings = std::move(w);
  return p;
}

}  // namespace qiv::station_tool
