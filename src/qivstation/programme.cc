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
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/value_format.h"
#include "timeofday/selection.h"
#include "timeofday/session_table_file.h"
#include "timeofday/time_of_day.h"

namespace qiv::station_tool {
namespace {

constexpr int kDay = 86400;
constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr char kTab = '\t';
constexpr char kEndMark = 0x1A;
constexpr std::string_view kUtf8BomBytes = "\xEF\xBB\xBF";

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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int digits_value(std::string_view t) {
  int v = 0;
  for (char c : t) v = v * 10 + (c - '0');
  return v;
}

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
  while (i < t.size() && (t[i] == ' ' || t[i] == kTab)) ++i;
  return dospath::lower(t.substr(i, 4)) == "sess" || clock_shapes_in(t) >= 2;
}

// The eight columns of a time field, each of its three numbers two
// characters the number parser reads as they are written: "08:30:00",
// " 8:30:00", or the controller's own " 8:30: 0".
bool reads_as_written(std::string_view f) {
  if (f.size() != 8 || f[2] != ':' || f[5] != ':') return false;
  for (size_t at : {0, 3, 6}) {
    if (!is_digit(f[at + 1]) || !(is_digit(f[at]) || f[at] == ' ')) return false;
  }
  return true;
}

std::string quoted(std::string_view bytes) { return "« " + shown_bytes(bytes) + " »"; }

// The number a field gives, as the operator reads it.
std::string value_text(Register v) {
  std::string s = string_form(v);
  if (!s.empty() && s[0] == ' ') s.erase(0, 1);
  for (char& c : s) c = (c == '.') ? ',' : c;
  if (!s.empty() && s[0] == ',') s.insert(0, "0");
  if (s.size() > 1 && s[0] == '-' && s[1] == ',') s.insert(1, "0");
  return s;
}

std::string columns_text(int first, int last) {
  return "colonnes " + std::to_string(first) + "-" + std::to_string(last);
}

// "a", "a et b", "a, b et c".
std::string listed(const std::vector<std::string>& items) {
  std::string t;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) t += i + 1 == items.size() ? " et " : ", ";
    t += items[i];
  }
  return t;
}

// ---- The encoding of the file.

enum class Encoding { kBytes, kUtf8Bom, kUtf16LittleEndian, kUtf16BigEndian };

// UTF-16 by its byte order mark, or by text whose every other byte is 0.
Encoding encoding_of(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return Encoding::kUtf16LittleEndian;
  if (bytes.starts_with("\xFE\xFF")) return Encoding::kUtf16BigEndian;
  if (bytes.starts_with(kUtf8BomBytes)) return Encoding::kUtf8Bom;
  const size_t pairs = std::min<size_t>(bytes.size(), 512) / 2;
  if (pairs < 4) return Encoding::kBytes;
  size_t zero_first = 0, zero_second = 0;
  for (size_t i = 0; i < pairs; ++i) {
    zero_first += bytes[2 * i] == '\0';
    zero_second += bytes[2 * i + 1] == '\0';
  }
  if (zero_second * 10 >= pairs * 9 && zero_first * 10 <= pairs)
    return Encoding::kUtf16LittleEndian;
  if (zero_first * 10 >= pairs * 9 && zero_second * 10 <= pairs) return Encoding::kUtf16BigEndian;
  return Encoding::kBytes;
}

// ---- What is being looked over.

struct Review {
  Programme& p;
  const std::string& bytes;
  const std::vector<SessionTableLine>& seen;  // the loader's lines, in order
  FileLines lines;
  Encoding encoding = Encoding::kBytes;
  std::vector<Warning> out;

  void warn(int line, std::string text) { out.push_back({line, std::move(text)}); }
  // The line of the file a line of the loader begins on.
  int line_of(const SessionTableLine& l) const { return lines.line_of(size_t(l.offset)); }
};

void check_encoding(Review& r) {
  r.encoding = encoding_of(r.bytes);
  if (r.encoding != Encoding::kUtf16LittleEndian && r.encoding != Encoding::kUtf16BigEndian) return;
  r.warn(0, std::string("le fichier est écrit en UTF-16 (") +
                (r.encoding == Encoding::kUtf16LittleEndian ? "LE" : "BE") +
                ", deux octets par caractère) : le contrôleur lit un octet par caractère, et "
                "aucune ligne "
                "n'y commence par « sess_ » ; enregistrez-le en ASCII ou en UTF-8 sans BOM");
}

// The sessions with their lines, and the session lines the table has no
// room for.
void collect_sessions(Review& r) {
  for (const SessionTableLine& l : r.seen) {
    const int line = r.line_of(l);
    if (l.session == -1) {
      r.warn(line,
             "session au-delà de la dixième : le tableau n'a que 10 places, le contrôleur "
             "ignore cette ligne");
      continue;
    }
    if (l.session == 0) continue;
    ProgrammeSession s;
    s.number = l.session;
    s.line = line;
    s.start_field = middle_part(l.text, 17, 8);
    s.end_field = middle_part(l.text, 39, 8);
    r.p.sessions.push_back(s);
  }
}

// ---- The time fields of a session line.

// A time of day written in a line, "08:30:00" or "8:30:00", with no digit
// or colon right before or after it.
struct WrittenTime {
  int column = 0;  // of its first character, from 1
  int length = 0;  // 7 or 8
  int h = 0, m = 0, s = 0;
  std::string text;  // as written
  // As the field should hold it: HH:MM:SS.
  std::string two_digits() const { return (length == 7 ? "0" : "") + text; }
};

std::vector<WrittenTime> written_times(std::string_view line) {
  std::vector<WrittenTime> found;
  auto free_at = [&](size_t i) {
    return i >= line.size() || !(is_digit(line[i]) || line[i] == ':');
  };
  for (size_t i = 0; i < line.size(); ++i) {
    if (!is_digit(line[i]) || (i > 0 && !free_at(i - 1))) continue;
    for (size_t length : {size_t(8), size_t(7)}) {
      if (i + length > line.size() || !free_at(i + length)) continue;
      const std::string_view t = line.substr(i, length);
      const size_t colon = length - 6;  // after one or two hour digits
      bool ok = true;
      for (size_t k = 0; k < length && ok; ++k)
        ok = (k == colon || k == colon + 3) ? t[k] == ':' : is_digit(t[k]);
      if (!ok) continue;
      WrittenTime w;
      w.column = int(i) + 1;
      w.length = int(length);
      w.h = digits_value(t.substr(0, colon));
      w.m = digits_value(t.substr(colon + 1, 2));
      w.s = digits_value(t.substr(colon + 4, 2));
      w.text = std::string(t);
      found.push_back(w);
      i += length - 1;
      break;
    }
  }
  return found;
}

struct TimeField {
  int column;        // 17 or 39
  const char* what;  // "début" or "fin"
  bool end;
};
constexpr TimeField kStartField{17, "début", false};
constexpr TimeField kEndField{39, "fin", true};

// Where `w` stands against the columns the controller reads, when it is
// not there: "une colonne trop à gauche (colonnes 16-23)".
std::string place_text(const WrittenTime& w, const TimeField& f) {
  const int shift = w.column - (f.column + 8 - w.length);
  const std::string cols = columns_text(w.column, w.column + w.length - 1);
  if (shift == -1) return "une colonne trop à gauche (" + cols + ")";
  if (shift == 1) return "une colonne trop à droite (" + cols + ")";
  return "en " + cols;
}

// Why the text before column `column` does not count the columns an editor
// shows: tabs, and characters of several bytes (UTF-8). Empty when neither.
std::string column_causes(std::string_view line, int column, bool* tabs) {
  std::vector<std::string> tab_columns;
  std::vector<std::string> wide;
  const size_t before = std::min(line.size(), size_t(column - 1));
  for (size_t i = 0; i < before; ++i) {
    const unsigned char b = (unsigned char)line[i];
    if (line[i] == kTab) {
      tab_columns.push_back(std::to_string(i + 1));
    } else if (b >= 0xC2 && b <= 0xF4) {
      size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      bool sequence = i + n <= line.size();
      for (size_t k = 1; k < n && sequence; ++k)
        sequence = ((unsigned char)line[i + k] & 0xC0) == 0x80;
      if (sequence) {
        wide.push_back("« " + std::string(line.substr(i, n)) + " »");
        i += n - 1;
      }
    }
  }
  *tabs = !tab_columns.empty();
  std::string t;
  if (tab_columns.size() == 1) {
    t += " ; la ligne a avant lui une tabulation (colonne " + tab_columns[0] +
         "), que le contrôleur compte pour une seule colonne";
  } else if (!tab_columns.empty()) {
    t += " ; la ligne a avant lui des tabulations (colonnes " + listed(tab_columns) +
         "), que le contrôleur compte chacune pour une seule colonne";
  }
  if (!wide.empty()) {
    t += " ; avant lui, " + listed(wide) + " s'écri" + (wide.size() > 1 ? "vent" : "t") +
         " en UTF-8 sur plusieurs octets, que le contrôleur "
         "compte chacun pour une colonne";
  }
  return t;
}

// Hours, minutes or seconds out of their range, with what the controller
// makes of them and what to write instead.
void check_time_range(Review& r, int line, const std::string& prefix, const TimeField& f,
                      const std::string& field, Register h, Register m, Register sec,
                      Number value) {
  std::vector<std::string> out_of_range;
  if (h > 23) out_of_range.push_back("heures " + value_text(h));
  if (m > 59) out_of_range.push_back("minutes " + value_text(m));
  if (sec > 59) out_of_range.push_back("secondes " + value_text(sec));
  if (out_of_range.empty()) return;
  const long long whole = whole_seconds(value);
  std::string fix;
  if (whole >= kDay) {
    const std::string meant = hms(whole % kDay);
    if (!f.end) {
      fix = "pour commencer à " + meant + ", écrivez " + meant;
    } else if (whole % kDay == 0) {
      fix = "pour finir à minuit, écrivez 00:00:00";
    } else {
      fix = "pour finir à " + meant + " le lendemain, écrivez " + meant;
    }
  } else if (whole >= 0) {
    fix = "écrivez " + hms(whole);
  }
  std::string list;
  for (size_t i = 0; i < out_of_range.size(); ++i) list += (i ? ", " : "") + out_of_range[i];
  r.warn(line, prefix + shown_bytes(field) + " : " + list +
                   " hors limites ; le contrôleur le lit comme " + normalised_time(value) +
                   (fix.empty() ? "" : " ; " + fix));
}

// One time field of session `s`: read as written, or not of the form
// HH:MM:SS, in which case the time meant (`meant`, found elsewhere on the
// line) is named with where it stands and why.
void check_time_field(Review& r, const ProgrammeSession& s, const std::string& line,
                      const TimeField& f, Number value, const std::optional<WrittenTime>& meant) {
  const std::string field = middle_part(line, f.column, 8);
  const Register h = parse_number(middle_part(line, f.column, 2));
  const Register m = parse_number(middle_part(line, f.column + 3, 2));
  const Register sec = parse_number(middle_part(line, f.column + 6, 2));
  const std::string prefix = "session " + std::to_string(s.number) + " : " + f.what + " ";
  if (reads_as_written(field)) {
    check_time_range(r, s.line, prefix, f, field, h, m, sec, value);
  } else {
    std::string text = prefix + quoted(field) + " (" + columns_text(f.column, f.column + 7) +
                       ") n'a pas la forme HH:MM:SS";
    if (field.size() < 8) text += " (ligne trop courte)";
    bool tabs = false;
    if (meant) {
      text += " : « " + meant->text + " » est écrit " + place_text(*meant, f) +
              column_causes(line, meant->column, &tabs);
    }
    text += " ; le contrôleur lit heures " + value_text(h) + ", minutes " + value_text(m) +
            ", secondes " + value_text(sec) + ", soit " + normalised_time(value);
    if (meant) {
      if (decimal_hours(meant->h, meant->m, meant->s) == value) text += ", juste ici par hasard";
      text += " ; écrivez " + meant->two_digits() + " en " + columns_text(f.column, f.column + 7);
      if (tabs) text += ", avec des blancs au lieu des tabulations";
    }
    r.warn(s.line, text);
  }
}

void check_fields(Review& r) {
  for (const SessionTableLine& l : r.seen) {
    if (l.session <= 0) continue;
    const ProgrammeSession& s = r.p.sessions[size_t(l.session - 1)];
    // The times the operator wrote: the first for the start, the next for
    // the end; a lone one for the field it stands nearer.
    const std::vector<WrittenTime> times = written_times(l.text);
    std::optional<WrittenTime> start, end;
    if (times.size() >= 2) {
      start = times[0];
      end = times[1];
    } else if (times.size() == 1) {
      const int c = times[0].column;
      (std::abs(c - kStartField.column) <= std::abs(c - kEndField.column) ? start : end) = times[0];
    }
    check_time_field(r, s, l.text, kStartField, r.p.table.start[s.number], start);
    check_time_field(r, s, l.text, kEndField, r.p.table.end[s.number], end);
  }
}

// ---- Lines meant as sessions that the controller does not take.

std::string ignored_because(std::string_view t, bool after_end_mark, bool after_bom) {
  if (after_end_mark) return "elle suit l'octet 1A, où le contrôleur s'arrête de lire";
  if (after_bom) {
    return "le fichier commence par la marque UTF-8 EF BB BF (BOM), que le contrôleur lit comme "
           "trois "
           "caractères au début de la ligne ; enregistrez le fichier en UTF-8 sans BOM";
  }
  if (t[0] == ' ') return "elle commence par un blanc";
  if (t[0] == kTab) return "elle commence par une tabulation";
  if (dospath::lower(t.substr(0, 5)) == "sess_") {
    return quoted(t.substr(0, 5)) + " : seul « sess_ » en minuscules est lu";
  }
  return "elle ne commence pas par « sess_ » en colonne 1";
}

void check_ignored_lines(Review& r) {
  if (r.encoding == Encoding::kUtf16LittleEndian || r.encoding == Encoding::kUtf16BigEndian) return;
  const size_t readable_end = std::min(r.bytes.find(kEndMark), r.bytes.size());
  std::vector<bool> session_line(r.lines.starts.size() + 1, false);
  for (const SessionTableLine& l : r.seen) {
    if (l.session != 0 && !l.continued) session_line[size_t(r.line_of(l))] = true;
  }
  for (size_t e = 0; e < r.lines.texts.size(); ++e) {
    const int line = int(e) + 1;
    const bool bom = line == 1 && r.encoding == Encoding::kUtf8Bom;
    const std::string_view t =
        std::string_view(r.lines.texts[e]).substr(bom ? kUtf8BomBytes.size() : 0);
    if (session_line[size_t(line)] || !looks_like_session(t)) continue;
    r.warn(line, "ressemble à une session mais le contrôleur l'ignore : " +
                     ignored_because(t, r.lines.starts[e] >= readable_end, bom));
  }
}

// ---- The windows, one session at a time.

struct Windows {
  std::array<bool, SessionTable::kCapacity + 1> opens{}, ends{};
  std::vector<std::vector<bool>> open_at;  // [session][second of the day]
};

// The remarks on session `i`'s window alone: empty, never entered by the
// clock, or never left.
void check_window(Review& r, const Windows& w, int i) {
  const SessionTable& table = r.p.table;
  const int line = r.p.sessions[size_t(i - 1)].line;
  const std::string name = "session " + std::to_string(i) + " : ";
  if (table.start[i] == table.end[i]) {
    r.warn(line, name + "début égal à la fin (" + normalised_time(table.start[i]) +
                     ") : fenêtre vide ; choisie comme prochaine session, le contrôleur "
                     "l'attend sans fin");
  } else if (!w.opens[i]) {
    r.warn(line, name + "l'horloge n'entre jamais dans sa fenêtre (" +
                     normalised_time(table.start[i]) + " à " + normalised_time(table.end[i]) +
                     ") ; choisie comme prochaine session, le contrôleur l'attend sans fin");
  }
  if (w.opens[i] && !w.ends[i]) {
    r.warn(line, name + "la fin " + normalised_time(table.end[i]) +
                     " n'est jamais atteinte par l'horloge : la session ne se termine pas, "
                     "la ligne du port reste à 1 et aucun vidage n'a lieu jusqu'à F1");
  }
}

// Each session's window over the day, with the remarks on each alone.
Windows check_windows(Review& r) {
  const SessionTable& table = r.p.table;
  const int n = table.size();
  Windows w;
  w.open_at.resize(size_t(n + 1));
  if (n == 0) {
    r.warn(0,
           "aucune session : le contrôleur attend sans fin la session 1 (0:00:00 à 0:00:00), "
           "qui ne s'ouvre jamais");
  }
  for (int i = 1; i <= n; ++i) {
    w.opens[i] = ever_opens(table, i);
    w.ends[i] = always_ends(table, i);
    check_window(r, w, i);
    if (!w.opens[i]) continue;
    w.open_at[size_t(i)].resize(kDay);
    const Number m = midnight_flag(table.start[i], table.end[i]);
    for (int sec = 0; sec < kDay; ++sec)
      w.open_at[size_t(i)][size_t(sec)] =
          window_test(table.start[i], table.end[i], m, time_of_second(sec)).open();
  }
  return w;
}

// ---- The daily cycle.

// What the steady cycle does with a session.
struct Fate {
  enum class Kind { kOnTime, kLate, kNotDone };
  Kind kind = Kind::kNotDone;
  int at = 0;  // the second of the day it begins, when late
  bool operator==(const Fate&) const = default;
};

// The steady cycle with the dump of the options, and what is derived from
// it on demand.
class Cycle {
 public:
  Cycle(const SessionTable& table, int dump_seconds, bool settles)
      : table_(table),
        dump_(dump_seconds),
        day_(settles ? daily_runs(table, dump_seconds) : std::vector<SessionRun>{}) {}

  bool known() const { return !day_.empty(); }
  int dump_seconds() const { return dump_; }
  const SessionTable& table() const { return table_; }

  bool runs(int j) const {
    for (const SessionRun& r : day_)
      if (r.session == j) return true;
    return false;
  }
  // The session run just before session `j` in the cycle (the day's last
  // for the day's first), or 0 when `j` is not run.
  int previous(int j) const {
    for (size_t k = 0; k < day_.size(); ++k)
      if (day_[k].session == j) return day_[k == 0 ? day_.size() - 1 : k - 1].session;
    return 0;
  }
  // The second of the day session `i` ends in the cycle: the first pass
  // that sees its end (a second after an end at midnight), or its end as
  // written when the cycle does not run it.
  int end_second(int i) const {
    for (const SessionRun& r : day_)
      if (r.session == i) return int(r.end % kDay);
    return day_second(table_.end[i]);
  }
  Fate fate(int j) const { return fate_in(day_, j); }
  // The fate with a dump of one second, the fastest the cycle allows.
  Fate quick_fate(int j) {
    if (!quick_day_) quick_day_ = daily_runs(table_, 1);
    return fate_in(*quick_day_, j);
  }
  const std::vector<StartRange>& starts() {
    if (!starts_) starts_ = start_ranges(table_, dump_);
    return *starts_;
  }

 private:
  Fate fate_in(const std::vector<SessionRun>& day, int j) const {
    for (const SessionRun& r : day) {
      if (r.session != j) continue;
      const int began = int(r.start % kDay);
      if (began == day_second(table_.start[j])) return {Fate::Kind::kOnTime, 0};
      return {Fate::Kind::kLate, began};
    }
    return {};
  }

  const SessionTable& table_;
  int dump_;
  std::vector<SessionRun> day_;
  std::optional<std::vector<SessionRun>> quick_day_;
  std::optional<std::vector<StartRange>> starts_;
};

std::string fate_text(const Cycle& c, int j, const Fate& f) {
  const std::string name = "la session " + std::to_string(j);
  switch (f.kind) {
    case Fate::Kind::kOnTime: return name + " commence à l'heure";
    case Fate::Kind::kLate:
      return name + " commence à " + hms(f.at) + " au lieu de " +
             hms(day_second(c.table().start[j]));
    case Fate::Kind::kNotDone: break;
  }
  return name + " n'est pas faite";
}

std::string dump_condition(const Cycle& c) {
  return "si le vidage dure " + gap_text(c.dump_seconds()) + " (plan --vidage), ";
}

// A stretch of start seconds after which session `j` begins another way
// than in the steady cycle, and how: "aussitôt", "à l'heure", "à 06:05:00".
struct StartPiece {
  int first, last;  // seconds of the day
  std::string how;
};

// How session `j` begins after a start in range `r`, where it differs from
// its steady fate `f`; empty where it does not.
std::string start_difference(const StartRange& r, int j, int written, const Fate& f) {
  for (size_t k = 0; k < r.runs.size(); ++k) {
    const SessionRun& run = r.runs[k];
    if (run.session != j || run.never_opens) continue;
    const int began = int(run.start % kDay);
    if (k == 0 && r.at_start) return "aussitôt";
    if (began == written) return f.kind != Fate::Kind::kOnTime ? "à l'heure" : "";
    if (f.kind == Fate::Kind::kLate && began == f.at) return "";
    return "à " + hms(began);
  }
  return "";
}

// The stretches of the day where session `j` begins otherwise than its
// steady fate `f`, neighbours of the same kind joined (across midnight too).
std::vector<StartPiece> start_pieces(Cycle& c, int j, const Fate& f) {
  std::vector<StartPiece> pieces;
  const int written = day_second(c.table().start[j]);
  for (const StartRange& r : c.starts()) {
    const std::string how = start_difference(r, j, written, f);
    if (how.empty()) continue;
    if (!pieces.empty() && pieces.back().how == how && pieces.back().last + 1 == r.first) {
      pieces.back().last = r.last;
    } else {
      pieces.push_back({r.first, r.last, how});
    }
  }
  // A piece that runs to midnight and one from midnight are one.
  if (pieces.size() > 1 && pieces.front().first == 0 && pieces.back().last == kDay - 1 &&
      pieces.front().how == pieces.back().how) {
    pieces.front().first = pieces.back().first;
    pieces.pop_back();
  }
  return pieces;
}

// How the controller's runs right after a start treat session `j` where
// they differ from its steady fate `f`: " ; juste après un démarrage entre
// 00:00:00 et 05:59:59, elle commence à l'heure ; ...". Empty when they
// never differ. Each way of beginning is told once, with all its stretches.
std::string start_exceptions(Cycle& c, int j, const Fate& f) {
  const std::vector<StartPiece> pieces = start_pieces(c, j, f);
  if (pieces.empty()) return "";
  std::vector<std::string> order;
  for (const StartPiece& p : pieces)
    if (std::find(order.begin(), order.end(), p.how) == order.end()) order.push_back(p.how);
  std::string text = " ; juste après un démarrage ";
  for (size_t g = 0; g < order.size(); ++g) {
    std::string when;
    for (const StartPiece& p : pieces) {
      if (p.how != order[g]) continue;
      when += (when.empty() ? "" : " ou ") + (p.first == p.last
                                                  ? "à " + hms(p.first)
                                                  : "entre " + hms(p.first) + " et " + hms(p.last));
    }
    text += (g ? " ; " : "") + when + ", elle commence " + order[g];
  }
  return text;
}

// What the waiting step after a session ending at `end_second` does with
// session `j` when the dump lasts `dump` seconds.
Fate after_dump(const SessionTable& t, int end_second, int j, int dump) {
  const int second = (end_second + dump) % kDay;
  const Number now = time_of_second(second);
  if (select_next_session(t, now) != j) return {};
  const Number m = midnight_flag(t.start[j], t.end[j]);
  if (window_test(t.start[j], t.end[j], m, now).open() && second != day_second(t.start[j]))
    return {Fate::Kind::kLate, second};
  return {Fate::Kind::kOnTime, 0};
}

// The fate of session `j`, which follows session `i` in the cycle: with the
// dump's length and what a faster dump does when it matters, then how a
// start changes it.
std::string fate_after(Cycle& c, int i, int j) {
  const Fate f = c.fate(j);
  const int end_second = c.end_second(i);
  const int dump = c.dump_seconds();
  std::vector<Fate> by_dump;  // [d - 1] for a dump of d seconds, 1 to dump
  bool matters = false;
  for (int d = 1; d <= dump; ++d) {
    by_dump.push_back(after_dump(c.table(), end_second, j, d));
    matters = matters || by_dump.back().kind != Fate::Kind::kNotDone;
  }
  std::string text = fate_text(c, j, f);
  const bool follows =
      dump >= 1 && (by_dump.back() == f || (f.kind == Fate::Kind::kNotDone &&
                                            by_dump.back().kind == Fate::Kind::kNotDone));
  if (matters && follows) {
    int on_time = 0;  // the longest dump that keeps it on time
    while (on_time < dump && by_dump[size_t(on_time)].kind == Fate::Kind::kOnTime) ++on_time;
    int done = on_time;  // the longest that lets it run, late or not
    while (done < dump && by_dump[size_t(done)].kind != Fate::Kind::kNotDone) ++done;
    text = dump_condition(c) + text;
    if (f.kind == Fate::Kind::kLate) {
      text += " ; un vidage plus court la fait commencer d'autant plus tôt";
      if (on_time > 0) text += ", et à l'heure s'il dure " + gap_text(on_time) + " au plus";
    } else if (f.kind == Fate::Kind::kNotDone && done > 0) {
      if (done > on_time)
        text += " ; s'il dure moins de " + gap_text(done + 1) +
                ", elle commence en retard, à la fin du vidage";
      if (on_time > 0)
        text += (done > on_time ? ", et" : " ;") + std::string(" à l'heure s'il dure ") +
                gap_text(on_time) + " au plus";
    }
  } else if (matters) {
    text = dump_condition(c) + text;
  }
  return text + start_exceptions(c, j, f);
}

// The fate of session `j` for a reason other than the session before it:
// with the dump's length when a quick dump changes it, then how a start
// changes it.
std::string fate_alone(Cycle& c, int j, const std::string& why) {
  const Fate f = c.fate(j);
  std::string text = fate_text(c, j, f) + why;
  const Fate quick = c.quick_fate(j);
  if (!(quick == f)) {
    text = dump_condition(c) + text + " ; avec un vidage de quelques secondes, " +
           fate_text(c, j, quick);
  }
  return text + start_exceptions(c, j, f);
}

// "de 08:00:00 à 10:00:00 et de 20:00:00 à 22:00:00": every stretch of the
// day where both windows are open.
std::string common_stretches(const std::vector<bool>& a, const std::vector<bool>& b) {
  auto both = [&](int sec) {
    sec = ((sec % kDay) + kDay) % kDay;
    return a[size_t(sec)] && b[size_t(sec)];
  };
  bool all = true;
  for (int sec = 0; sec < kDay && all; ++sec) all = both(sec);
  if (all) return "toute la journée";
  std::vector<std::string> stretches;
  for (int sec = 0; sec < kDay; ++sec) {
    if (!both(sec) || both(sec - 1)) continue;
    int last = sec;
    while (both(last)) ++last;
    stretches.push_back("de " + hms(sec) + " à " + hms(last % kDay));
  }
  return listed(stretches);
}

// What the checks of the daily cycle share: the cycle, the pairs of
// sessions whose windows meet, and the sessions whose fate a remark has
// already told (each is told once).
struct CycleReview {
  Cycle cycle;
  std::vector<std::vector<bool>> overlapping;  // [i][j]
  std::array<bool, SessionTable::kCapacity + 1> explained{};
};

bool windows_meet(const std::vector<bool>& a, const std::vector<bool>& b) {
  for (int sec = 0; sec < kDay; ++sec)
    if (a[size_t(sec)] && b[size_t(sec)]) return true;
  return false;
}

// "les sessions 1 (ligne 2) et 3 (ligne 4) se chevauchent de ... ; le
// contrôleur n'en fait qu'une à la fois".
std::string overlap_text(const Review& r, const Windows& w, int i, int j) {
  const SessionTable& table = r.p.table;
  const std::string pair = "les sessions " + std::to_string(i) + " (ligne " +
                           std::to_string(r.p.sessions[size_t(i - 1)].line) + ") et " +
                           std::to_string(j) + " (ligne " +
                           std::to_string(r.p.sessions[size_t(j - 1)].line) + ")";
  std::string text;
  if (table.start[i] == table.start[j] && table.end[i] == table.end[j]) {
    text = pair + " ont les mêmes heures (" + normalised_time(table.start[i]) + " à " +
           normalised_time(table.end[i]) + ")";
  } else {
    text = pair + " se chevauchent " + common_stretches(w.open_at[size_t(i)], w.open_at[size_t(j)]);
  }
  return text + " ; le contrôleur n'en fait qu'une à la fois";
}

// The fates of overlapping sessions `i` and `j` not told yet: each is told
// with the pair when the other session of the pair is the one done and,
// for a late start, the one it waits for. Empty when none is.
std::string overlap_fates(CycleReview& c, int i, int j) {
  std::string result;
  if (!c.cycle.known()) return result;
  for (int k : {i, j}) {
    const int other = k == i ? j : i;
    const Fate f = c.cycle.fate(k);
    if (c.explained[size_t(k)] || !c.cycle.runs(other) || f.kind == Fate::Kind::kOnTime) continue;
    if (f.kind == Fate::Kind::kLate && c.cycle.previous(k) != other) continue;
    result += (result.empty() ? " : " : " ; ") + fate_after(c.cycle, other, k);
    c.explained[size_t(k)] = true;
  }
  return result;
}

// Overlaps: seconds of the day when two windows are open.
void check_overlaps(Review& r, const Windows& w, CycleReview& c) {
  const int n = r.p.table.size();
  c.overlapping.assign(size_t(n + 1), std::vector<bool>(size_t(n + 1), false));
  for (int i = 1; i <= n; ++i) {
    for (int j = i + 1; j <= n; ++j) {
      if (!w.opens[i] || !w.opens[j] || !windows_meet(w.open_at[size_t(i)], w.open_at[size_t(j)]))
        continue;
      c.overlapping[size_t(i)][size_t(j)] = c.overlapping[size_t(j)][size_t(i)] = true;
      const std::string text = overlap_text(r, w, i, j);
      r.warn(r.p.sessions[size_t(i - 1)].line, text + overlap_fates(c, i, j));
    }
  }
}

// The session whose start comes soonest after session `i`'s end, among
// those that open and do not overlap it, and how many seconds after; -1
// when there is none.
int next_start_after(const Review& r, const Windows& w, const CycleReview& c, int i, int* gap) {
  const SessionTable& table = r.p.table;
  const int end_second = day_second(table.end[i]);
  int next = -1;
  *gap = kDay;
  for (int j = 1; j <= table.size(); ++j) {
    if (j == i || !w.opens[j] || c.overlapping[size_t(i)][size_t(j)]) continue;
    const int d = ((day_second(table.start[j]) - end_second) % kDay + kDay) % kDay;
    if (d < *gap) {
      *gap = d;
      next = j;
    }
  }
  return next;
}

// Gaps: the next start after a session's end, closer than a dump.
void check_gaps(Review& r, const Windows& w, CycleReview& c) {
  const SessionTable& table = r.p.table;
  const int n = table.size();
  for (int i = 1; i <= n; ++i) {
    if (!w.opens[i] || !w.ends[i] || table.start[i] == table.end[i]) continue;
    int gap = 0;
    const int next = next_start_after(r, w, c, i, &gap);
    if (next < 0 || gap >= c.cycle.dump_seconds()) continue;
    std::string text =
        "session " + std::to_string(i) + " : " +
        (gap == 0 ? std::string("aucun écart") : gap_text(gap) + " seulement") + " entre sa fin (" +
        hms(day_second(table.end[i])) + ") et le début de la session " + std::to_string(next) +
        " (" + hms(day_second(table.start[next])) + "), moins que le vidage qui suit une session";
    if (c.cycle.known() && c.cycle.runs(i) && c.cycle.fate(next).kind != Fate::Kind::kOnTime) {
      text += " : " + fate_after(c.cycle, i, next);
      c.explained[size_t(next)] = true;
    } else {
      text = text + " (" + gap_text(c.cycle.dump_seconds()) + ", plan --vidage)";
    }
    r.warn(r.p.sessions[size_t(i - 1)].line, text);
  }
}

// Sessions the cycle leaves out or delays for another reason (the order
// of the table: once the day's sessions are past, session 1 comes next).
void check_order(Review& r, const Windows& w, CycleReview& c) {
  if (!c.cycle.known()) return;
  const SessionTable& table = r.p.table;
  const int n = table.size();
  bool in_order = true;
  for (int j = 2; j <= n; ++j) in_order = in_order && !(table.start[j] < table.start[1]);
  const std::string why =
      in_order ? ""
               : " : les sessions ne sont pas dans l'ordre des heures, et une fois les "
                 "sessions du jour passées le contrôleur attend la session 1";
  for (int i = 1; i <= n; ++i) {
    if (c.explained[size_t(i)] || !w.opens[i] || c.cycle.fate(i).kind == Fate::Kind::kOnTime)
      continue;
    r.warn(r.p.sessions[size_t(i - 1)].line, fate_alone(c.cycle, i, why));
  }
}

// What the daily cycle makes of the sessions, with a dump of
// `dump_seconds`: overlaps, gaps shorter than the dump, and the sessions
// delayed or left out for another reason, each fate told once. The cycle
// is known only when every session ends.
void check_daily_cycle(Review& r, const Windows& w, int dump_seconds) {
  const int n = r.p.table.size();
  bool all_end = n > 0;
  for (int i = 1; i <= n; ++i) all_end = all_end && w.ends[i];
  CycleReview c{Cycle(r.p.table, std::max(1, dump_seconds), all_end), {}, {}};
  check_overlaps(r, w, c);
  check_gaps(r, w, c);
  check_order(r, w, c);
}

// The table as the controller loads it from `name`, with the loader's
// lines, and the file's bytes; nothing, with the reason in `p->why`, when
// the controller or the tool cannot read it.
std::optional<std::string> load_programme(const std::string& name, Programme* p,
                                          std::vector<SessionTableLine>* seen) {
  try {
    Files files;
    load_session_table_from(files, name, p->table, seen);
  } catch (const Stop& stop) {
    p->why = reason_for(stop.error);
    return std::nullopt;
  }
  return file_bytes(dospath::resolve(name), &p->why);
}

}  // namespace

std::string normalised_time(Number t) { return hms(whole_seconds(t)); }

std::string warning_text(const Warning& w) {
  if (w.line == 0) return w.text;
  return "ligne " + std::to_string(w.line) + " : " + w.text;
}

std::string shown_bytes(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const unsigned char b = (unsigned char)c;
    if (b < 0x20 || b == 0x7F) {
      // U+2400 to U+241F, and U+2421 for DEL.
      const unsigned picture = b == 0x7F ? 0x21 : b;
      out += "\xE2\x90";
      out += char(0x80 + picture);
    } else {
      out += cp437::to_utf8(std::string_view(&c, 1));
    }
  }
  return out;
}

Programme read_programme(const std::string& name, const ProgrammeOptions& options) {
  Programme p;
  std::vector<SessionTableLine> seen;
  p.file = dospath::resolve(name);
  const std::optional<std::string> bytes = load_programme(name, &p, &seen);
  if (!bytes) return p;
  p.readable = true;
  p.bytes = *bytes;

  Review r{p, *bytes, seen, split_lines(*bytes), Encoding::kBytes, {}};
  check_encoding(r);
  collect_sessions(r);
  check_fields(r);
  check_ignored_lines(r);
  const Windows w = check_windows(r);
  check_daily_cycle(r, w, options.dump_seconds);

  // In the order of the file; the remarks of one line in the order made.
  std::stable_sort(r.out.begin(), r.out.end(),
                   [](const Warning& x, const Warning& y) { return x.line < y.line; });
  p.warnings = std::move(r.out);
  return p;
}

}  // namespace qiv::station_tool
