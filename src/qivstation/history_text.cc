/*
 * Turns a filled History into the French plain-text report of a station, computing nothing about
 * the station itself beyond sums and display choices. history_text drives the rest: it writes the
 * title, the one-line statements, then the session table and the day table, and stops early when
 * no log could be read. Each table row is first built as a vector of cells, which table_line then
 * lays out against a fixed column array, so heading, cells and columns must agree in number and
 * order. Negative numbers in the input stand for "unknown" and become a dash, a question mark or a
 * different wording.
 */
#include "qivstation/history_text.h"

#include <optional>

#include "qivcmd/listing.h"

namespace qiv::station_tool {
namespace {

// Seconds in a day, which turns a Day number into the Moment at which that day starts.
constexpr long long kDay = 86400;
constexpr std::int64_t kMiB = 1024 * 1024;

// Pads UTF-8 `s` to `width` characters (left-aligned, or right-aligned).
size_t characters(const std::string& s) {
  // Counts every byte that is not a UTF-8 continuation byte (binary 10xxxxxx), so an accented
  // letter counts once. "échoué" is 8 bytes but 6 characters; padding by size() would leave its
  // column two blanks short.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
std::string left(std::string s, size_t width) {
  // Text already as wide as the column, or wider, is returned whole and never cut: the rest of the
  // line shifts instead. Width 0 therefore adds nothing.
  const size_t n = characters(s);
  if (n < width) s.append(width - n, ' ');
  return s;
}
std::string right(const std::string& s, size_t width) {
  const size_t n = characters(s);
  return n < width ? std::string(width - n, ' ') + s : s;
}

std::string number_or_dash(long v) { return v < 0 ? "-" : std::to_string(v); }

// The division drops the fraction: 1,572,864 bytes print as "1 Mo". An empty optional is a size
// that could not be had, which is kept distinct from a size of 0.
std::string megabytes(const std::optional<std::int64_t>& b) {
  return b ? grouped(std::uint64_t(*b / kMiB)) + " Mo" : std::string("inconnu");
}

// The columns of the text's tables: width (0: as long as it is), whether
// right-aligned, and the blanks after it.
struct Column {
  size_t width;
  bool right;
  size_t gap;
};
// One entry per cell of session_heading and session_cells, 15 in all and in the same order. The
// result column has no gap of its own because the right-aligned column after it supplies the
// blanks. The last column holds the free-form remark, hence width 0.
constexpr Column kSessionColumns[] = {{10, false, 2}, {2, true, 2},  {17, false, 2}, {12, false, 2},
                                      {13, false, 2}, {6, true, 2},  {18, false, 0}, {5, true, 0},
                                      {9, true, 0},   {12, true, 0}, {10, true, 0},  {8, true, 0},
                                      {9, true, 0},   {13, true, 2}, {0, false, 0}};
// Seven entries, matching day_heading and day_cells. No gaps are needed: a ten-character date in a
// width of 12 leaves two blanks, and the counts are right-aligned.
constexpr Column kDayColumns[] = {{12, false, 0}, {8, true, 0}, {8, true, 0}, {10, true, 0},
                                  {10, true, 0},  {9, true, 0}, {9, true, 0}};

// No length is passed for `columns`, so it must have at least as many entries as `cells`. Trailing
// blanks are stripped at the end, so a row whose last cells are empty ends at its last visible
// text.
std::string table_line(const std::vector<std::string>& cells, const Column* columns) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    const Column& c = columns[i];
    line += c.right ? right(cells[i], c.width) : left(cells[i], c.width);
    line.append(c.gap, ' ');
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

// Relies on moment_text putting the date in its first ten characters. clock_of takes what follows
// the one separator after it, so both depend on that layout.
std::string day_text(Day d) { return moment_text(d * kDay).substr(0, 10); }

std::string clock_of(Moment m) { return moment_text(m).substr(11); }

// Marks a time that falls on another day than the row's own: one day later adds " +1j", one day
// earlier " -1j". The minus sign comes from to_string, which is why only the positive case writes
// a sign.
std::string clock_on(Moment m, Day day) {
  std::string t = clock_of(m);
  const Day by = day_of(m) - day;
  if (by != 0) t += (by > 0 ? " +" : " ") + std::to_string(by) + "j";
  return t;
}

std::string grouped(std::uint64_t n) { return cmd::group_digits(n); }

// For cut, running and hung rows, a known `ended` (0 or more) selects the "vidage" wording;
// otherwise the session itself is meant, or plain "en cours". A value outside the enumerations
// falls through to "?".
std::string kind_text(const HistoryRow& r) {
  switch (r.kind) {
    case RowKind::kOk: return "réussi";
    case RowKind::kHeld: return "réussi, gardés";
    case RowKind::kFailed: return "échoué";
    case RowKind::kCut: return r.ended >= 0 ? "coupé (vidage)" : "coupé (session)";
    case RowKind::kRunning: return r.ended >= 0 ? "en cours (vidage)" : "en cours";
    case RowKind::kHung: return r.ended >= 0 ? "bloqué (vidage)" : "bloqué (session)";
    case RowKind::kMissed:
      switch (r.missed_while) {
        case MissedWhile::kRunning: return "manquée (contrôleur en marche)";
        case MissedWhile::kHung: return "manquée (contrôleur bloqué)";
        case MissedWhile::kStopped: return "manquée (contrôleur arrêté)";
      }
  }
  return "?";
}

HistoryDay total_of(const History& h) {
  HistoryDay total;
  // The total belongs to no day; day_cells prints "total" in place of this value when its flag is
  // set.
  total.day = -1;
  for (const HistoryDay& d : h.days) {
    total.planned += d.planned;
    total.done += d.done;
    total.missed += d.missed;
    total.failed += d.failed;
    total.held += d.held;
    total.cut += d.cut;
  }
  return total;
}

// `pid` is worded once for the running and hung cases, with its own text when the number is not
// positive.
std::string controller_line(const History& h) {
  const HistoryController& c = h.controller;
  const std::string pid = c.pid > 0 ? "pid " + std::to_string(c.pid) : std::string("pid inconnu");
  std::string t = "Contrôleur : ";
  switch (c.state) {
    case ControllerState::kRunning:
      t += "en marche (" + pid + ")" + (c.doing.empty() ? std::string() : ", " + c.doing);
      break;
    case ControllerState::kHung:
      t += "bloqué (" + pid + (c.suspended ? ", suspendu par un signal" : ", état muet") + ")";
      if (c.last_sign >= 0) t += " depuis le " + moment_text(c.last_sign) + " TU";
      // The kill -CONT advice needs both a suspended process and a known pid to name. In the other
      // hung cases the advice is to restart the service.
      t += " : il tient la station mais n'avance plus ; " +
           (c.suspended && c.pid > 0 ? "kill -CONT " + std::to_string(c.pid) + " le fait repartir"
                                     : std::string("systemctl restart qiv1 le remplace"));
      break;
    case ControllerState::kNone:
      if (c.stopped_at >= 0)
        t += "arrêté le " + moment_text(c.stopped_at) + " TU" +
             (c.stop.empty() ? std::string() : " (" + c.stop + ")");
      else
        t += "arrêté (aucun contrôleur ne tient la station)";
      break;
  }
  return t;
}

HistorySummary summary_of(const History& h) {
  HistorySummary s;
  s.total = total_of(h);
  for (const HistoryRow& r : h.rows) {
    // Only sessions that succeeded count as retried; one that failed after several attempts does
    // not.
    if ((r.kind == RowKind::kOk || r.kind == RowKind::kHeld) && r.attempts > 1) ++s.retried;
    // `held` is negative when unknown, so the test keeps such rows from lowering the sum. It also
    // means archived_later counts only for rows that had held files.
    if (r.held > 0) {
      s.held_files += r.held;
      s.archived_later += r.archived_later;
    }
  }
  return s;
}

std::string summary_line(const History& h) {
  const HistorySummary s = summary_of(h);
  const HistoryDay& t = s.total;
  return "Bilan : " + std::to_string(t.done) + " session(s) faite(s) sur " +
         std::to_string(t.planned) + " prévue(s) ; " + std::to_string(t.missed) + " manquée(s) ; " +
         std::to_string(t.failed) + " vidage(s) échoué(s) ; " + std::to_string(s.retried) +
         " réussi(s) après plus d'un essai ; " + std::to_string(t.held) + " aux fichiers gardés (" +
         std::to_string(s.held_files) + " fichier(s), dont " + std::to_string(s.archived_later) +
         " archivé(s) plus tard)";
}

std::string station_line(const History& h) {
  std::string s =
      "Station : garde/ " + (h.held_now <= 0 ? std::string("vide")
                                             : "avec " + std::to_string(h.held_now) +
                                                   " fichier(s) en attente d'archivage");
  const HistoryMachine& m = h.machine;
  // An unknown free space is not reported as low: each disk must have a value, strictly under the
  // floor, to count. One low disk is enough.
  const bool low =
      (m.free_local && *m.free_local < m.floor) || (m.free_data && *m.free_data < m.floor);
  s += " ; disque libre : local " + megabytes(m.free_local) + ", DATA " + megabytes(m.free_data) +
       " (seuil " + grouped(std::uint64_t(m.floor / kMiB)) + " Mo)" +
       (low ? ", sous le seuil" : "");
  // The disabled check comes first, since it makes the kernel's answer irrelevant. Then an empty
  // optional means no answer, which must be told apart from a "false" before it is dereferenced.
  if (m.clock_check == monitoring::ClockCheck::kOff)
    s += " ; horloge tenue par les programmes de la station (QIV1_CLOCK_CHECK=off)";
  else if (!m.clock_synchronised)
    s += " ; horloge : le noyau ne dit pas si elle est synchronisée";
  else
    s += *m.clock_synchronised ? " ; horloge synchronisée" : " ; horloge non synchronisée";
  return s;
}

std::string records_line(const History& h) {
  std::string t = "sum/transfer.sum : ";
  switch (h.transfer) {
    case TransferState::kRead: t += std::to_string(h.outcomes) + " compte(s) rendu(s)"; break;
    case TransferState::kMissing: t += "pas encore écrit"; break;
    case TransferState::kUnreadable: t += "illisible"; break;
  }
  // A negative count means the archive could not be read, while 0 is printed as a real count.
  t += " ; DATA : " + (h.archive_files < 0 ? std::string("illisible")
                                           : std::to_string(h.archive_files) + " fichier(s)");
  return t;
}

std::string log_line(const HistoryLog& l) {
  std::string t = l.name + " : " + std::to_string(l.sessions) + " session(s)";
  t += l.started >= 0 ? ", lancé le " + moment_text(l.started) : std::string(", lancement inconnu");
  // Hung is tested before running, so a log with both flags set is shown as blocked. The stop
  // reason and the cut mark appear only for a log that is neither.
  if (l.hung)
    t += ", bloqué depuis le " + moment_text(l.last);
  else if (l.running)
    t += ", en cours";
  else if (l.last >= 0)
    t += ", jusqu'au " + moment_text(l.last) + (l.cut ? " (coupé)" : "") +
         (l.stop.empty() ? std::string() : " (" + l.stop + ")");
  return t;
}

std::vector<std::string> session_heading() {
  return {"date",     "n°",       "fenêtre", "début",   "fin du vidage",
          "essais",   "résultat", "lus",     "données", "remote.sum",
          "archivés", "gardés",   "envoyés", "octets",  "remarque"};
}

// Builds the 15 cells in the order of session_heading; adding or moving one means changing the
// heading and kSessionColumns too.
std::vector<std::string> session_cells(const HistoryRow& r) {
  std::vector<std::string> c;
  c.push_back(day_text(r.day));
  c.push_back(r.session > 0 ? std::to_string(r.session) : "?");
  // The end of the window carries no day mark, so one that opens at 23:00 and lasts 7200 seconds
  // simply ends at 01:00.
  c.push_back(r.window >= 0 ? clock_of(r.window) + "-" + clock_of(r.window + r.window_seconds)
                            : "?");
  if (r.kind == RowKind::kMissed) {
    for (const char* dash : {"-", "-", "-"}) c.push_back(dash);
    c.push_back(kind_text(r));
    // Fills the row up to 15 cells. As these are blank, the long "manquée (...)" texts can overrun
    // the result column without pushing any value aside.
    for (int i = 0; i < 8; ++i) c.push_back("");
    return c;
  }
  // The asterisk marks a start time that was estimated.
  c.push_back(r.began >= 0 ? clock_on(r.began, r.day) + (r.began_estimated ? "*" : "") : "?");
  c.push_back(r.filed >= 0 ? clock_on(r.filed, r.day) : "-");
  c.push_back(r.attempts > 0 ? std::to_string(r.attempts) : "-");
  c.push_back(kind_text(r));
  c.push_back(number_or_dash(r.listed));
  c.push_back(number_or_dash(r.data));
  // Three states: negative is unknown, 0 is "non", anything else "oui".
  c.push_back(r.summary < 0 ? "-" : r.summary ? "oui" : "non");
  c.push_back(number_or_dash(r.archived));
  c.push_back(number_or_dash(r.held));
  c.push_back(number_or_dash(r.shipped));
  // The byte total is shown only when the archived count is known.
  c.push_back(r.archived >= 0 ? grouped(r.bytes) : "-");
  std::string note;
  // Joins the remarks with " ; " and puts no separator before the first.
  auto add = [&](const std::string& t) { note += (note.empty() ? "" : " ; ") + t; };
  if (r.resumed > 0)
    add("reprise à " + clock_on(r.resumed_at, r.day) + " après " +
        (r.resumed == 1 ? std::string("un arrêt") : std::to_string(r.resumed) + " arrêts") +
        " dans sa fenêtre");
  if (r.archived_later > 0)
    add(std::to_string(r.archived_later) + " archivé(s) plus tard" +
        (r.later_session > 0
             ? ", à la session " + std::to_string(r.later_session) + " du " + day_text(r.later_day)
             : std::string()));
  // With 5 files held and 3 archived later, the note reads "3 archivé(s) plus tard" and then "2
  // encore gardé(s)". An unknown `held` of -1 fails the test and adds nothing.
  if (r.held > r.archived_later)
    add(std::to_string(r.held - r.archived_later) + " encore gardé(s)");
  if (r.filed_from_history) add("heure lue dans sum/transfer.sum");
  c.push_back(note);
  return c;
}

std::string sessions_note() {
  return "lus : les fichiers que le test de présence a comptés, f_dir et remote.sum compris ; "
         "données, archivés, gardés, envoyés et octets : les fichiers de données seuls ; envoyés : "
         "ceux que le centre a reçus et vérifiés (envoi/registre.tsv), - quand la station n'envoie "
         "rien";
}

std::vector<std::string> day_heading() {
  return {"date", "prévues", "faites", "manquées", "échouées", "gardées", "coupées"};
}

std::vector<std::string> day_cells(const HistoryDay& d, bool total) {
  // A day without known data shows question marks rather than zeros, which would read as a day
  // with nothing planned. The total row is exempt, as its counts are always printed.
  if (!d.known && !total) return {day_text(d.day), "?", "?", "?", "?", "?", "?"};
  return {total ? std::string("total") : day_text(d.day),
          std::to_string(d.planned),
          std::to_string(d.done),
          std::to_string(d.missed),
          std::to_string(d.failed),
          std::to_string(d.held),
          std::to_string(d.cut)};
}

std::string title_line(const History& h) {
  return "Historique de la station " +
         (h.name.empty() ? h.station : h.name + " (" + h.station + ")");
}

std::string history_text(const History& h) {
  std::string out = title_line(h) + " du " + day_text(h.first) + " au " + day_text(h.last) +
                    " (TU), lu le " + moment_text(h.now) + "\n";
  // Without a readable log the counts and tables would mean nothing, so only the remarks follow
  // the title.
  if (!h.readable) {
    out += "Aucun journal lisible (historique/, pgm/qiv1.out).\n";
    for (const std::string& r : h.remarks) out += "  - " + r + "\n";
    return out;
  }
  out += controller_line(h) + "\n" + summary_line(h) + "\n" + station_line(h) + "\n";
  out += "Journaux :\n";
  for (const HistoryLog& l : h.logs) out += "  " + log_line(l) + "\n";
  out += records_line(h) + "\n\n";

  out += "Sessions\n" + table_line(session_heading(), kSessionColumns) + "\n";
  for (const HistoryRow& r : h.rows) out += table_line(session_cells(r), kSessionColumns) + "\n";
  if (h.rows.empty()) out += "  (aucune session dans la période)\n";
  out += "  (" + sessions_note() + ")\n";

  out += "\nPar jour\n" + table_line(day_heading(), kDayColumns) + "\n";
  for (const HistoryDay& d : h.days) out += table_line(day_cells(d, false), kDayColumns) + "\n";
  // The total is recomputed from the days, by the same function that feeds summary_line, so the
  // two agree.
  out += table_line(day_cells(total_of(h), true), kDayColumns) + "\n";
  if (!h.remarks.empty()) {
    out += "\nRemarques\n";
    for (const std::string& r : h.remarks) out += "  - " + r + "\n";
  }
  return out;
}

}  // namespace qiv::station_tool
