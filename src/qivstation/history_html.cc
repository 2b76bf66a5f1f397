/*
 * Turns a History that has already been read into one HTML page, returned as a string, with its
 * styles and fill patterns inline. history_html sets the order: header, calendar, two bar charts,
 * tables, remarks and logs. The calendar places moments by time, cutting each stretch at midnight
 * with parts() and stacking the days with row_y(); the bar charts instead give every session an
 * equal slot. Drawing code names only CSS classes, whose looks come from kStyle and, for the
 * hatched ones, from definitions(), so a class must agree in both places. SVG paints in document
 * order, so what is added later covers what came before.
 */
#include "qivstation/history_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "qivstation/history_text.h"

namespace qiv::station_tool {
namespace {

// Seconds in a day: a Day times this is the moment of its midnight, which is how the calendar goes
// from days to moments.
constexpr long long kDay = 86400;

// The calendar's geometry, in pixels.
constexpr double kLeft = 112;  // day labels
constexpr double kPlot = 960;  // 24 hours: 40 per hour
constexpr double kTop = 30;    // hour labels
constexpr double kRow = 30;    // one day
constexpr double kWidth = kLeft + kPlot + 24;

// The bar charts'.
constexpr double kBarsTop = 16;
constexpr double kBarsHeight = 150;
constexpr double kBarsBottom = 44;
// With few sessions the bars stop widening here. 960 / 28 is about 34.3, so from 35 sessions on
// the slots shrink to fit the plot.
constexpr double kMaxSlot = 28;

// Covers element text and attributes in double quotes. Apostrophes pass unchanged, so the result
// must not go inside a single-quoted attribute.
std::string esc(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Keeps one decimal and drops a zero one: 152.0 gives "152", 12.34 gives "12.3". Both the ".0"
// test and SVG need a point as decimal mark, so the process must keep a numeric locale that prints
// one.
std::string num(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%.1f", v);
  std::string s = t;
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

// "mar. 01/12"
std::string day_label(Day d) {
  // The list starts on Thursday because day 0, 1 January 1970, was one. 1 December 2020 is day
  // 18597, and 18597 % 7 = 5 gives "mar.". Adding 7 before the second modulo keeps the index in 0
  // to 6 for days before 1970.
  static const char* const kWeekdays[] = {"jeu.", "ven.", "sam.", "dim.", "lun.", "mar.", "mer."};
  const std::string t = day_text(d);
  return std::string(kWeekdays[((d % 7) + 7) % 7]) + " " + t.substr(8, 2) + "/" + t.substr(5, 2);
}

// cls and extra go in as they are, so they must be ready markup; extra has to bring its own
// leading space.
std::string rect(double x, double y, double w, double h, const std::string& cls,
                 const std::string& extra = "") {
  return "<rect class=\"" + cls + "\" x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) +
         "\" height=\"" + num(h) + "\"" + extra + "/>\n";
}

// t is escaped here, so callers pass plain text; escaping it beforehand would show the entities on
// the page.
std::string text(double x, double y, const std::string& t, const std::string& cls,
                 const std::string& extra = "") {
  return "<text class=\"" + cls + "\" x=\"" + num(x) + "\" y=\"" + num(y) + "\"" + extra + ">" +
         esc(t) + "</text>\n";
}

// As the child of an SVG shape or group, this element is what browsers show as a tooltip. The
// result is finished markup and must not go through esc() again.
std::string title(const std::string& t) { return "<title>" + esc(t) + "</title>"; }

// The patterns, defined once for every chart of the page.
std::string definitions() {
  // The fills in kStyle refer to these ids through url(#...), so an id changed here must be
  // changed there too.
  return R"svg(<svg class="defs" width="0" height="0" aria-hidden="true"><defs>
<pattern id="p-missed" width="6" height="6" patternUnits="userSpaceOnUse" patternTransform="rotate(45)"><rect width="6" height="6" fill="#fde3c4"/><rect width="3" height="6" fill="#e07b00"/></pattern>
<pattern id="p-failed" width="6" height="6" patternUnits="userSpaceOnUse"><rect width="6" height="6" fill="#c62828"/><path d="M0,0 L6,6 M6,0 L0,6" stroke="#ffffff" stroke-width="1.2"/></pattern>
<pattern id="p-cut" width="5" height="5" patternUnits="userSpaceOnUse"><rect width="5" height="5" fill="#efe3f5"/><circle cx="2.5" cy="2.5" r="1.4" fill="#6a2c91"/></pattern>
<pattern id="p-held" width="6" height="6" patternUnits="userSpaceOnUse"><rect width="6" height="6" fill="#f2c200"/><rect width="2" height="6" fill="#7a5c00"/></pattern>
<pattern id="p-hung" width="8" height="8" patternUnits="userSpaceOnUse"><rect width="8" height="8" fill="#f6d6d6"/><path d="M0,4 L8,4" stroke="#8b0000" stroke-width="2"/></pattern>
<pattern id="p-unknown" width="8" height="8" patternUnits="userSpaceOnUse" patternTransform="rotate(-45)"><rect width="8" height="8" fill="#eeeeee"/><rect width="1.5" height="8" fill="#9e9e9e"/></pattern>
</defs></svg>
)svg";
}

// Many of these class names are put together in the code: the k- ones come from kind_class(), the
// bar- ones from the segments given to bars(). "unknown" serves twice, for calendar rectangles and
// for table rows.
const char* kStyle = R"css(
body { font-family: "DejaVu Sans", Verdana, sans-serif; color: #111; margin: 18px; font-size: 13px; }
h1 { font-size: 20px; margin: 0 0 4px 0; }
h2 { font-size: 15px; margin: 18px 0 6px 0; page-break-after: avoid; }
p { margin: 2px 0; }
svg.chart { display: block; max-width: 100%; height: auto; }
svg.defs { position: absolute; }
svg text { font-family: "DejaVu Sans", Verdana, sans-serif; font-size: 11px; fill: #111; }
svg text.small { font-size: 9px; }
svg text.label { font-size: 10px; font-weight: bold; paint-order: stroke; stroke: #ffffff; stroke-width: 3px; }
svg text.inside { font-size: 10px; fill: #ffffff; font-weight: bold; }
.window { fill: #e6ecf5; stroke: #6f7f99; stroke-width: 1; stroke-dasharray: 3 2; }
.run { fill: #1d4f91; }
.dump { fill: #2e9e4f; stroke: #0f4d22; stroke-width: 1; }
.failed { fill: url(#p-failed); stroke: #7f1010; stroke-width: 1; }
.missed { fill: url(#p-missed); stroke: #a65300; stroke-width: 1; }
.cut { fill: url(#p-cut); stroke: #4b1d6a; stroke-width: 1; }
.held { fill: url(#p-held); stroke: #7a5c00; stroke-width: 1; }
.hung { fill: url(#p-hung); stroke: #8b0000; stroke-width: 1; }
.unknown { fill: url(#p-unknown); }
.up { stroke: #222222; stroke-width: 2; }
.stalled { stroke: #8b0000; stroke-width: 2; stroke-dasharray: 4 3; }
.grid { stroke: #dddddd; stroke-width: 1; }
.grid6 { stroke: #aaaaaa; stroke-width: 1; }
.axis { stroke: #444444; stroke-width: 1; }
.stripe { fill: #f3f3f3; }
.bar-files, .bar-bytes { fill: #1d4f91; }
.bar-later { fill: #7fa7d9; stroke: #1d4f91; stroke-width: 1; }
.bar-held { fill: url(#p-held); stroke: #7a5c00; stroke-width: 1; }
table { border-collapse: collapse; font-size: 12px; margin-top: 4px; }
th, td { border: 1px solid #999999; padding: 2px 6px; white-space: nowrap; }
th { background: #eeeeee; }
td.n { text-align: right; }
tr.k-failed td.kind, tr.k-missed td.kind, tr.k-cut td.kind, tr.k-held td.kind, tr.k-hung td.kind { font-weight: bold; }
tr.k-failed td.kind::before { content: "\2716  "; }
tr.k-missed td.kind::before { content: "\25A8  "; }
tr.k-cut td.kind::before { content: "\2702  "; }
tr.k-held td.kind::before { content: "\25A3  "; }
tr.k-hung td.kind::before { content: "\23F8  "; }
tr.unknown td { color: #777777; }
ul { margin: 4px 0; }
@media print {
  body { margin: 0; font-size: 11px; }
  svg.chart { page-break-inside: avoid; }
  tr { page-break-inside: avoid; }
}
)css";

// A stretch of time cut at the day boundaries: each part on the row of its
// day, when that day is in the period.
struct Part {
  // Counted from h.first, so it goes straight into row_y(). x1 and x2 are final pixels, kLeft
  // included.
  int row;
  double x1, x2;
};

// A negative start means an unknown moment and gives no part, as does an end before the start;
// callers rely on this instead of testing first. From 22:00 to 02:00 gives x 992 to 1072 on one
// row and 112 to 192 on the next. An instant, a == b, gives one part of zero width, which callers
// widen to be visible.
std::vector<Part> parts(const History& h, Moment a, Moment b) {
  std::vector<Part> out;
  if (a < 0 || b < a) return out;
  // The strict comparison keeps a stretch that ends exactly at midnight from leaving an empty part
  // on the next day. The second condition lets through an instant that falls exactly at midnight,
  // which the first would refuse.
  for (Day d = day_of(a); d * kDay < b || (a == b && d * kDay <= a); ++d) {
    const Moment from = std::max(a, d * kDay), to = std::min(b, (d + 1) * kDay);
    // Days outside the period are walked over but not drawn, so the row stays between 0 and the
    // last row of the calendar.
    if (d >= h.first && d <= h.last)
      out.push_back({int(d - h.first), kLeft + double(from - d * kDay) * kPlot / kDay,
                     kLeft + double(to - d * kDay) * kPlot / kDay});
    if (a == b) break;
  }
  return out;
}

double row_y(int row) { return kTop + row * kRow; }

std::string legend_item(double x, double y, const std::string& cls, const std::string& label,
                        double w = 22) {
  std::string s;
  // These two classes set a stroke and no fill, so their sample is a line, at mid-height of the
  // 14-pixel box the others get.
  if (cls == "up" || cls == "stalled") {
    s += "<line class=\"" + cls + "\" x1=\"" + num(x) + "\" y1=\"" + num(y + 7) + "\" x2=\"" +
         num(x + w) + "\" y2=\"" + num(y + 7) + "\"/>\n";
  } else {
    s += rect(x, y, w, 14, cls);
  }
  s += text(x + w + 6, y + 11, label, "");
  return s;
}

std::string legend(double y) {
  std::string s = "<g class=\"legend\">\n";
  struct Item {
    const char* cls;
    const char* label;
    double width;
  };
  const Item items[] = {{"window", "fenêtre du programme", 150},
                        {"run", "session effectuée (n°)", 158},
                        {"dump", "vidage réussi", 112},
                        {"held", "vidage réussi, fichiers gardés (« gardé »)", 290},
                        {"failed", "vidage échoué (« échec »)", 180},
                        {"missed", "session manquée (« manquée »)", 206},
                        {"cut", "journal coupé (« coupé »)", 176},
                        {"hung", "contrôleur bloqué (« bloqué »)", 206},
                        {"unknown", "inconnu : aucun journal", 166},
                        {"up", "contrôleur en marche", 150},
                        {"stalled", "contrôleur bloqué", 130}};
  double x = kLeft;
  double row = y;
  for (const Item& it : items) {
    const double w = 22 + 6 + it.width;
    // Widths are estimates by hand, since text cannot be measured here; a longer label needs a
    // larger one. An item that would cross the right edge starts a new row: the fourth ends at 976
    // and the fifth would reach 1198, past 1096, so it wraps. The present items fill three rows.
    if (x + w > kWidth) {
      x = kLeft;
      row += 20;
    }
    s += legend_item(x, row, it.cls, it.label);
    x += w + 14;
  }
  s += "</g>\n";
  return s;
}

// Plain text, not yet escaped: title() does that. A negative moment is one the logs did not give,
// and its clause is left out; a session number that is not positive shows as "?".
std::string row_tip(const HistoryRow& r) {
  std::string t = day_text(r.day) + " session " +
                  (r.session > 0 ? std::to_string(r.session) : "?") + " : " + kind_text(r);
  if (r.window >= 0)
    t += ", fenêtre " + clock_of(r.window) + "-" + clock_of(r.window + r.window_seconds);
  if (r.began >= 0) t += ", début " + clock_on(r.began, r.day);
  if (r.filed >= 0) t += ", vidage fini " + clock_on(r.filed, r.day);
  return t;
}

std::string calendar(const History& h) {
  const int days = int(h.last - h.first + 1);
  const double legend_y = row_y(days) + 22;
  // Room for the legend: three rows 20 pixels apart, the last one 14 high, end 54 below legend_y.
  // More legend rows would need more height here, or the viewBox would cut them off.
  const double height = legend_y + 88;
  std::string s =
      "<svg class=\"chart\" id=\"calendar\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
      num(kWidth) + "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " +
      num(height) + "\" role=\"img\" aria-label=\"Calendrier des sessions\">\n";
  // Day stripes and labels.
  for (int i = 0; i < days; ++i) {
    if (i % 2 == 0) s += rect(kLeft, row_y(i), kPlot, kRow, "stripe");
    s += text(8, row_y(i) + kRow / 2 + 4, day_label(h.first + i), "");
  }
  // Hours.
  for (int hour = 0; hour <= 24; ++hour) {
    const double x = kLeft + hour * kPlot / 24;
    s += "<line class=\"" + std::string(hour % 6 == 0 ? "grid6" : "grid") + "\" x1=\"" + num(x) +
         "\" y1=\"" + num(kTop - 4) + "\" x2=\"" + num(x) + "\" y2=\"" + num(row_y(days)) +
         "\"/>\n";
    if (hour % 2 == 0)
      s += text(x, kTop - 10, std::to_string(hour) + " h", "", " text-anchor=\"middle\"");
  }
  // What no log tells: before the first moment the logs account for.
  const Moment known_from = h.records_from >= 0 ? h.records_from : (h.last + 1) * kDay;
  // Without any record known_from is the end of the period, so the whole calendar is marked
  // unknown. Records that begin before the first day put the end before the start, and parts()
  // then gives nothing.
  for (const Part& p : parts(h, h.first * kDay, std::min(known_from, (h.last + 1) * kDay))) {
    s += "<g>" + title("inconnu : aucun journal ne dit ce qu'a fait la station") + "\n";
    s += rect(p.x1, row_y(p.row) + 1, std::max(1.0, p.x2 - p.x1), kRow - 2, "unknown");
    if (p.x2 - p.x1 >= 60)
      s += text((p.x1 + p.x2) / 2, row_y(p.row) + kRow / 2 + 4, "inconnu", "label",
                " text-anchor=\"middle\"");
    s += "</g>\n";
  }
  // The programme's windows.
  for (const HistoryWindow& w : h.windows) {
    for (const Part& p : parts(h, w.opening, w.opening + w.seconds))
      s += rect(p.x1, row_y(p.row) + 3, std::max(1.0, p.x2 - p.x1), kRow - 8, "window");
  }
  // When a controller was running, and since when it is hung.
  auto line = [&](Moment a, Moment b, const char* cls, const std::string& tip) {
    for (const Part& p : parts(h, a, b)) {
      // Three pixels above the foot of the row: the tallest session boxes end at 25 of 30, so the
      // line at 27 stays clear of them.
      const double y = row_y(p.row) + kRow - 3;
      s += "<line class=\"" + std::string(cls) + "\" x1=\"" + num(p.x1) + "\" y1=\"" + num(y) +
           "\" x2=\"" + num(std::max(p.x2, p.x1 + 1)) + "\" y2=\"" + num(y) + "\">" + title(tip) +
           "</line>\n";
    }
  };
  for (const HistoryLog& l : h.logs) {
    line(l.from, l.last, "up", l.name);
    // The solid line stops at the last moment the log accounts for; a hung controller goes on from
    // there to now as a dashed one.
    if (l.hung) line(l.last, h.now, "stalled", l.name + " : contrôleur bloqué");
  }
  // The sessions.
  for (const HistoryRow& r : h.rows) {
    const std::string tip = title(row_tip(r));
    // A missed session has no start to be placed by, so it fills its programme window instead. The
    // full word needs 52 pixels, which at 40 per hour is a window of 78 minutes; a shorter one
    // gets "M".
    if (r.kind == RowKind::kMissed) {
      for (const Part& p : parts(h, r.window, r.window + r.window_seconds)) {
        const double w = std::max(2.0, p.x2 - p.x1);
        s += "<g>" + tip + "\n" + rect(p.x1, row_y(p.row) + 3, w, kRow - 8, "missed");
        s += text(p.x1 + w / 2, row_y(p.row) + kRow / 2 + 4, w >= 52 ? "manquée" : "M", "label",
                  " text-anchor=\"middle\"");
        s += "</g>\n";
      }
      continue;
    }
    // Without a start there is nowhere to put the session on the calendar; its row still appears
    // in the charts and the table.
    if (r.began < 0) continue;
    // The best end known: the logged one, else the last moment accounted for, else the start
    // itself, which leaves a mark 2 pixels wide.
    const Moment session_end = r.ended >= 0 ? r.ended : r.until >= 0 ? r.until : r.began;
    s += "<g>" + tip + "\n";
    for (const Part& p : parts(h, r.began, session_end)) {
      const double w = std::max(2.0, p.x2 - p.x1);
      // The session takes 14 pixels of the row's height and the dump drawn after it 20, so the two
      // can be told apart where they meet or overlap.
      s += rect(p.x1, row_y(p.row) + 8, w, kRow - 16, "run");
      if (w >= 26 && r.session > 0)
        s +=
            text(p.x1 + 4, row_y(p.row) + kRow / 2 + 4, "n°" + std::to_string(r.session), "inside");
    }
    // A resumption is an instant: parts() gives it zero width, and the strip is drawn 3 pixels
    // wide, centred on it.
    if (r.resumed_at >= 0) {
      for (const Part& p : parts(h, r.resumed_at, r.resumed_at))
        s += rect(p.x1 - 1.5, row_y(p.row) + 5, 3, kRow - 10, "cut");
    }
    if (r.kind == RowKind::kOk || r.kind == RowKind::kHeld || r.kind == RowKind::kFailed) {
      const bool marked = r.kind != RowKind::kOk;
      // Dumps are often far narrower than a pixel pattern needs: at 40 pixels per hour, a minute
      // is under one pixel. Held and failed ones get at least 7, so that one whole 6-pixel tile of
      // their pattern shows.
      const double least = marked ? 7 : 3;
      const char* cls = r.kind == RowKind::kOk     ? "dump"
                        : r.kind == RowKind::kHeld ? "held"
                                                   : "failed";
      // The dump runs from the end of the session to filed. If filed is unknown, and so negative,
      // the maximum falls back to ended and the dump becomes an instant at its least width. If
      // both are unknown the list is empty, hence the test before the label.
      const std::vector<Part> ps =
          parts(h, r.ended >= 0 ? r.ended : r.began, std::max(r.filed, r.ended));
      for (const Part& p : ps) {
        const double w = std::max(least, p.x2 - p.x1);
        s += rect(p.x1, row_y(p.row) + 5, w, kRow - 10, cls);
      }
      // Held files, a failure, and a dump that passed only after more than
      // one attempt, said beside it.
      std::string label = r.kind == RowKind::kHeld     ? "gardé"
                          : r.kind == RowKind::kFailed ? "échec"
                                                       : "";
      // Three attempts give "gardé, 3 essais" for held files and "3 essais" for a plain success. A
      // failure keeps its single word.
      if (r.kind != RowKind::kFailed && r.attempts > 1)
        label += (label.empty() ? "" : ", ") + std::to_string(r.attempts) + " essais";
      if (!label.empty() && !ps.empty()) {
        // The last part is the latest day, so the label of a dump that crosses midnight stands on
        // the row where it ended. It starts after the widened box, not after the true end.
        const Part& p = ps.back();
        s += text(p.x1 + std::max(least, p.x2 - p.x1) + 3, row_y(p.row) + kRow / 2 + 4, label,
                  "label");
      }
    } else {
      // Cut, or under way: from where the log stops being sure to the last
      // moment it accounts for.
      const Moment a = r.ended >= 0 ? r.ended : r.began;
      // until may be unknown or earlier than a; the maximum then makes an instant, drawn 7 pixels
      // wide, where parts() would otherwise return nothing.
      const Moment b = std::max(a, r.until);
      const std::vector<Part> ps = parts(h, a, b);
      const char* cls = r.kind == RowKind::kCut    ? "cut"
                        : r.kind == RowKind::kHung ? "hung"
                                                   : "dump";
      const char* label = r.kind == RowKind::kCut    ? "coupé"
                          : r.kind == RowKind::kHung ? "bloqué"
                                                     : "en cours";
      for (const Part& p : ps)
        s += rect(p.x1, row_y(p.row) + 5, std::max(7.0, p.x2 - p.x1), kRow - 10, cls);
      if (!ps.empty()) {
        const Part& p = ps.back();
        s += text(p.x1 + std::max(7.0, p.x2 - p.x1) + 3, row_y(p.row) + kRow / 2 + 4, label,
                  "label");
      }
    }
    s += "</g>\n";
  }
  s += "<line class=\"axis\" x1=\"" + num(kLeft) + "\" y1=\"" + num(row_y(days)) + "\" x2=\"" +
       num(kLeft + kPlot) + "\" y2=\"" + num(row_y(days)) + "\"/>\n";
  s += legend(legend_y);
  s += "</svg>\n";
  return s;
}

// A round step for an axis up to `top`: 1, 2 or 5 times a power of ten, with
// at most five steps.
double axis_step(double top) {
  // For a top of 37, steps of 1, 2 and 5 would give 37, 18.5 and 7.4 intervals; 10 gives 3.7 and
  // is taken. The result is a whole number, so axis labels need no decimals.
  double step = 1;
  for (;;) {
    for (double m : {1.0, 2.0, 5.0})
      if (top / (step * m) <= 5) return step * m;
    step *= 10;
  }
}

// One bar chart over the period's sessions: for each, the stacked values
// `stack` gives (value and class, from the foot up); failed dumps, missed
// sessions, cut logs and hung controllers marked at the foot.
struct Segment {
  std::uint64_t value;
  const char* cls;
};
// stack is called twice for each row, once for the scale and once for the drawing, and must give
// the same values both times. Values are unsigned, so it has to clamp negative counts itself.
template <typename Stack>
std::string bars(const History& h, const std::string& id, const std::string& label, Stack stack) {
  const size_t n = h.rows.size();
  // 100 sessions get 9.6 pixels each, 10 get the full 28. The maximum with 1 avoids a division by
  // zero when there are no rows.
  const double slot = std::min(kMaxSlot, kPlot / double(std::max<size_t>(n, 1)));
  // Starting at 1 keeps the axis from having zero height when there are no sessions or all values
  // are 0; the heights below are divided by axis_top.
  double top = 1;
  for (const HistoryRow& r : h.rows) {
    double sum = 0;
    for (const Segment& g : stack(r)) sum += double(g.value);
    top = std::max(top, sum);
  }
  const double step = axis_step(top);
  // Rounded up to a whole step so that the tallest bar stays under the top grid line: 37 with a
  // step of 10 gives 40.
  const double axis_top = std::ceil(top / step) * step;
  const double height = kBarsTop + kBarsHeight + kBarsBottom;
  const double base = kBarsTop + kBarsHeight;
  std::string s = "<svg class=\"chart\" id=\"" + id +
                  "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) +
                  "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " +
                  num(height) + "\" role=\"img\" aria-label=\"" + esc(label) + "\">\n";
  // The half step of slack keeps the top grid line even if rounding has pushed v slightly past
  // axis_top.
  for (double v = 0; v <= axis_top + step / 2; v += step) {
    const double y = base - v / axis_top * kBarsHeight;
    s += "<line class=\"grid\" x1=\"" + num(kLeft) + "\" y1=\"" + num(y) + "\" x2=\"" +
         num(kLeft + kPlot) + "\" y2=\"" + num(y) + "\"/>\n";
    s += text(kLeft - 6, y + 4, grouped(std::uint64_t(v)), "", " text-anchor=\"end\"");
  }
  s += text(8, kBarsTop + 4, label, "", " font-weight=\"bold\"");
  Day shown_day = -1;
  for (size_t i = 0; i < n; ++i) {
    const HistoryRow& r = h.rows[i];
    const double x = kLeft + double(i) * slot;
    // One line and label at each change of day, so rows of the same day must follow one another or
    // the day would be labelled again.
    if (r.day != shown_day) {
      shown_day = r.day;
      s += "<line class=\"grid6\" x1=\"" + num(x) + "\" y1=\"" + num(kBarsTop) + "\" x2=\"" +
           num(x) + "\" y2=\"" + num(base + 30) + "\"/>\n";
      s += text(x + 2, base + 40, day_label(r.day), "small");
    }
    const std::vector<Segment> segments = stack(r);
    std::uint64_t sum = 0;
    for (const Segment& g : segments) sum += g.value;
    const std::string tip = title(row_tip(r) + " : " + grouped(sum));
    // Seven tenths of the slot, centred: 19.6 of 28 pixels, with 4.2 left on each side. Below 2
    // pixels a bar would hardly show, so crowded charts let bars come closer or overlap.
    const double w = std::max(2.0, slot * 0.7);
    double y = base;
    for (const Segment& g : segments) {
      if (g.value == 0) continue;
      const double bh = double(g.value) / axis_top * kBarsHeight;
      // y grows downwards in SVG, so the top of each segment is found by subtracting its height
      // from the previous top, and the first segment rests on the base.
      y -= bh;
      s += "<g>" + tip + rect(x + (slot - w) / 2, y, w, bh, g.cls) + "</g>\n";
    }
    // Drawn after the segments, so the mark covers the lowest 12 pixels of the bar, if there is
    // one. Held sessions get no mark here; in the files chart their own segment shows them.
    if (r.kind == RowKind::kMissed || r.kind == RowKind::kFailed || r.kind == RowKind::kCut ||
        r.kind == RowKind::kHung) {
      const char* mark = r.kind == RowKind::kMissed   ? "missed"
                         : r.kind == RowKind::kFailed ? "failed"
                         : r.kind == RowKind::kCut    ? "cut"
                                                      : "hung";
      s += "<g>" + tip + rect(x + (slot - w) / 2, base - 12, w, 12, mark) + "</g>\n";
    }
    // Numbers need a slot of 16 pixels, which means at most 60 sessions in the 960-pixel plot.
    if (slot >= 16 && r.session > 0)
      s += text(x + slot / 2, base + 13, std::to_string(r.session), "small",
                " text-anchor=\"middle\"");
  }
  s += "<line class=\"axis\" x1=\"" + num(kLeft) + "\" y1=\"" + num(base) + "\" x2=\"" +
       num(kLeft + kPlot) + "\" y2=\"" + num(base) + "\"/>\n";
  s += "</svg>\n";
  return s;
}

std::string cell(const std::string& t, bool number = false, const std::string& cls = "") {
  std::string c = cls;
  if (number) c += c.empty() ? "n" : " n";
  return "<td" + (c.empty() ? std::string() : " class=\"" + c + "\"") + ">" + esc(t) + "</td>";
}

// "k-ok" and "k-running" have no rule in kStyle, so these rows look plain. A new kind needs a case
// here, or its rows get an empty class.
const char* kind_class(RowKind k) {
  switch (k) {
    case RowKind::kOk: return "k-ok";
    case RowKind::kHeld: return "k-held";
    case RowKind::kFailed: return "k-failed";
    case RowKind::kCut: return "k-cut";
    case RowKind::kRunning: return "k-running";
    case RowKind::kHung: return "k-hung";
    case RowKind::kMissed: return "k-missed";
  }
  return "";
}

// A table of the cells the text report shows: `numbers` says which
// columns are numbers, `kind_column` which holds the result.
std::string table_head(const std::string& id, const std::vector<std::string>& heading) {
  std::string s = "<table id=\"" + id + "\"><tr>";
  for (const std::string& h : heading) s += "<th>" + esc(h) + "</th>";
  return s + "</tr>\n";
}

std::string sessions_table(const History& h) {
  // The columns of numbers: n°, attempts, and the counts.
  constexpr bool kNumber[] = {false, true,  false, false, false, true, false, true,
                              true,  false, true,  true,  true,  true, false};
  // This index and the flags above follow the column order of session_heading() and
  // session_cells(); a column added or moved there must be carried over here. Cells past the end
  // of kNumber are shown as text.
  constexpr size_t kKind = 6;
  std::string s = table_head("sessions", session_heading());
  for (const HistoryRow& r : h.rows) {
    s += "<tr class=\"" + std::string(kind_class(r.kind)) + "\">";
    const std::vector<std::string> cells = session_cells(r);
    for (size_t i = 0; i < cells.size(); ++i)
      s += cell(cells[i], i < std::size(kNumber) && kNumber[i], i == kKind ? "kind" : "");
    s += "</tr>\n";
  }
  s += "</table>\n";
  return s;
}

std::string days_table(const History& h) {
  std::string s = table_head("days", day_heading());
  // Every column but the first is a number and is aligned right. A day that no log accounts for is
  // greyed through the "unknown" class; the total row is passed as known.
  auto line = [](const std::vector<std::string>& cells, bool known) {
    std::string t = known ? "<tr>" : "<tr class=\"unknown\">";
    for (size_t i = 0; i < cells.size(); ++i) t += cell(cells[i], i > 0);
    return t + "</tr>\n";
  };
  for (const HistoryDay& d : h.days) s += line(day_cells(d, false), d.known);
  s += line(day_cells(total_of(h), true), true);
  s += "</table>\n";
  return s;
}

}  // namespace

// Text taken from the history is escaped where it is added, while the strings from calendar(),
// bars() and the tables are finished markup and go in as they are.
std::string history_html(const History& h) {
  // Named where the name is known: among a fleet's pages, each says whose it is.
  const std::string whose = h.name.empty() ? h.station : h.name;
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n<title>Historique de "
      "la station " +
      esc(whose) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  s += definitions();
  s += "<h1>Historique de la station" + (h.name.empty() ? std::string() : " " + esc(h.name)) +
       "</h1>\n";
  s += "<p>" + esc(h.station) + " — du " + day_text(h.first) + " au " + day_text(h.last) +
       " (heures TU), lu le " + esc(moment_text(h.now)) + "</p>\n";
  // Leaves early with the remarks alone, since charts of an unread history would say nothing. This
  // path closes body and html itself, so a change to the page's end has to be made in both places.
  if (!h.readable) {
    s += "<p><strong>Aucun journal lisible</strong> (historique/, pgm/qiv1.out).</p>\n";
    for (const std::string& r : h.remarks) s += "<p>" + esc(r) + "</p>\n";
    s += "</body>\n</html>\n";
    return s;
  }
  s += "<p class=\"controller\"><strong>" + esc(controller_line(h)) + "</strong></p>\n";
  s += "<p class=\"totals\">" + esc(summary_line(h)) + "</p>\n";
  s += "<p class=\"station\">" + esc(station_line(h)) + "</p>\n";
  s += "<h2>Calendrier des sessions (une ligne par jour, de 0 h à 24 h TU)</h2>\n";
  s += calendar(h);
  s += "<h2>Fichiers de données et octets archivés par session</h2>\n";
  s += bars(h, "files", "fichiers", [](const HistoryRow& r) {
    const int own = std::max(0, r.archived), later = std::max(0, r.archived_later);
    // held counts all files the dump left out, including those archived since, so these are taken
    // off: 5 held and 3 archived later leave 2 in yellow. The clamps matter because a negative
    // count cast to uint64_t would become enormous and flatten every other bar.
    const int still = std::max(0, r.held - later);
    return std::vector<Segment>{{std::uint64_t(own), "bar-files"},
                                {std::uint64_t(later), "bar-later"},
                                {std::uint64_t(still), "bar-held"}};
  });
  s += bars(h, "bytes", "octets", [](const HistoryRow& r) {
    return std::vector<Segment>{{r.bytes, "bar-bytes"}};
  });
  // Describes in words the patterns of definitions() and the bar colours of kStyle, so it has to
  // change with them.
  s += "<p class=\"note\">Fichiers : archivés par leur vidage (plein), archivés plus tard par un "
       "vidage suivant "
       "(clair), encore gardés hors de l'archive (rayé jaune). Au pied des barres : vidage échoué "
       "(hachures "
       "croisées), session manquée (rayures), journal coupé (points), contrôleur bloqué "
       "(trait).</p>\n";
  s += "<h2>Sessions</h2>\n" + sessions_table(h);
  s += "<p class=\"note\">" + esc(sessions_note()) + ".</p>\n";
  s += "<h2>Par jour</h2>\n" + days_table(h);
  if (!h.remarks.empty()) {
    s += "<h2>Remarques</h2>\n<ul>\n";
    for (const std::string& r : h.remarks) s += "<li>" + esc(r) + "</li>\n";
    s += "</ul>\n";
  }
  s += "<h2>Journaux lus</h2>\n<ul>\n";
  for (const HistoryLog& l : h.logs) s += "<li>" + esc(log_line(l)) + "</li>\n";
  s += "</ul>\n<p class=\"records\">" + esc(records_line(h)) + "</p>\n</body>\n</html>\n";
  return s;
}

}  // namespace qiv::station_tool
