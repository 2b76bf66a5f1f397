// The history page: self-contained, each kind of session drawn with its
// class, stretches cut at midnight onto their days, texts escaped. (That a
// browser draws it is checked by scripts/test with a headless browser.)
#include "qivstation/history_html.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "qivstation/history_text.h"

namespace qiv::station_tool {
namespace {

constexpr Moment kDec1 = 1796083200;  // 2026-12-01 00:00:00 UTC
constexpr Day kDay1 = kDec1 / 86400;

Moment at(int day, int h, int m = 0) { return kDec1 + day * 86400LL + h * 3600LL + m * 60LL; }

HistoryRow row(RowKind kind, int day, int session, int open_h, int hours) {
  HistoryRow r;
  r.kind = kind;
  r.day = kDay1 + day;
  r.session = session;
  r.window = at(day, open_h);
  r.window_seconds = hours * 3600;
  if (kind != RowKind::kMissed) {
    r.began = r.window;
    r.ended = r.window + r.window_seconds;
    const bool filed = kind == RowKind::kOk || kind == RowKind::kHeld || kind == RowKind::kFailed;
    r.filed = filed ? r.ended + 90 : -1;
    r.until = kind == RowKind::kCut || kind == RowKind::kHung ? r.ended + 30 : -1;
    r.attempts = kind == RowKind::kFailed ? 3 : 1;
    r.listed = kind == RowKind::kFailed ? 1 : 5;
    r.data = kind == RowKind::kFailed ? 0 : 3;
    r.summary = kind == RowKind::kFailed ? 0 : 1;
    r.archived = kind == RowKind::kOk ? 3 : filed ? 0 : -1;
    r.held = kind == RowKind::kHeld ? 3 : filed ? 0 : -1;
    r.archived_later = kind == RowKind::kHeld ? 2 : 0;
    r.bytes = kind == RowKind::kOk ? 5373 : kind == RowKind::kHeld ? 3000 : 0;
    r.log = "pgm/qiv1.out";
  }
  return r;
}

History two_days() {
  History h;
  h.readable = true;
  h.station = "/srv/station <essai> & co";
  h.first = kDay1;
  h.last = kDay1 + 1;
  h.now = at(2, 0);
  h.records_from = at(0, 6);
  h.rows = {row(RowKind::kOk, 0, 1, 8, 2),    row(RowKind::kFailed, 0, 2, 14, 2),
            row(RowKind::kHeld, 0, 3, 20, 2), row(RowKind::kMissed, 1, 1, 8, 2),
            row(RowKind::kCut, 1, 2, 14, 2),  row(RowKind::kHung, 1, 3, 20, 2)};
  for (int d = 0; d < 2; ++d) {
    h.windows.push_back({at(d, 8), 7200, 1});
    h.windows.push_back({at(d, 14), 7200, 2});
    h.windows.push_back({at(d, 20), 7200, 3});
    HistoryDay day;
    day.day = kDay1 + d;
    day.planned = 3;
    day.done = d == 0 ? 3 : 2;
    day.missed = d == 0 ? 0 : 1;
    day.failed = d == 0 ? 1 : 0;
    day.held = d == 0 ? 1 : 0;
    day.cut = d == 0 ? 0 : 1;
    h.days.push_back(day);
  }
  h.rows[0].attempts = 2;  // passed at its second attempt
  h.controller.state = ControllerState::kHung;
  h.controller.pid = 4242;
  h.controller.suspended = true;
  HistoryLog log;
  log.name = "pgm/qiv1.out";
  log.from = at(0, 6);
  log.last = at(1, 22, 1);
  log.sessions = 5;
  log.current = log.running = log.hung = true;
  h.logs = {log};
  return h;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HistoryHtmlTest, OnePageThatNeedsNothingElse) {
  const std::string page = history_html(two_days());
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  for (const char* outside : {"<script", "src=", "href=", "@import", "<link", "<img", "url(http"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  // Every url() names a pattern of the page itself.
  const std::regex url(R"(url\(([^)]*)\))");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), url); it != std::sregex_iterator();
       ++it) {
    const std::string target = (*it)[1];
    EXPECT_TRUE(target.starts_with("#p-")) << target;
    EXPECT_NE(page.find("id=\"" + target.substr(1) + "\""), std::string::npos) << target;
  }
  EXPECT_EQ(count(page, "<svg class=\"chart\""), 3u) << "the calendar and two bar charts";
  EXPECT_NE(page.find("/srv/station &lt;essai&gt; &amp; co"), std::string::npos);
  EXPECT_EQ(page.find("<essai>"), std::string::npos);
}

// Among a fleet's pages, each is titled with its station's name; without
// a name, with its directory.
TEST(HistoryHtmlTest, TitledWithTheStationsName) {
  History h = two_days();
  std::string page = history_html(h);
  EXPECT_NE(
      page.find("<title>Historique de la station /srv/station &lt;essai&gt; &amp; co</title>"),
      std::string::npos);
  EXPECT_NE(page.find("<h1>Historique de la station</h1>"), std::string::npos);
  h.name = "brest-1";
  page = history_html(h);
  EXPECT_NE(page.find("<title>Historique de la station brest-1</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Historique de la station brest-1</h1>"), std::string::npos);
}

TEST(HistoryHtmlTest, EachKindHasItsClassItsLabelAndALegend) {
  const std::string page = history_html(two_days());
  struct Drawn {
    const char* what;
    size_t least;
  };
  const Drawn drawn[] = {
      {"class=\"window\"", 6 + 1},  // each window, and the legend's
      {"class=\"run\"", 5 + 1},     // the five sessions run
      {"class=\"dump\"", 1 + 1},
      {"class=\"held\"", 1 + 1},        // calendar, legend
      {"class=\"failed\"", 1 + 2 + 1},  // calendar, bars (twice), legend
      {"class=\"missed\"", 1 + 2 + 1},
      {"class=\"cut\"", 1 + 2 + 1},
      {"class=\"hung\"", 1 + 2 + 1},
      {"class=\"unknown\"", 1 + 1},  // the first day before the logs, the legend
      {"class=\"up\"", 2 + 1},       // the run over both days
      {"class=\"stalled\"", 1 + 1},  // since it hung
      {"class=\"bar-files\"", 1},
      {"class=\"bar-later\"", 1},  // the held files archived
                                   // later...
      {"class=\"bar-held\"", 1},   // ...and the one still held
      {"class=\"bar-bytes\"", 2},
  };
  for (const Drawn& d : drawn) EXPECT_GE(count(page, d.what), d.least) << d.what;
  // Told by words as well as colours, for a page printed in black and white.
  for (const char* label :
       {">manquée<", ">échec<", ">coupé<", ">gardé<", ">bloqué<", ">inconnu<", ">2 essais<",
        ">n°1<", "fenêtre du programme", "session manquée", "vidage échoué", "journal coupé",
        "fichiers gardés", "contrôleur bloqué", "aucun journal", "contrôleur en marche"})
    EXPECT_NE(page.find(label), std::string::npos) << label;
  // The tables: one line per session and per day, and the total.
  EXPECT_EQ(count(page, "<tr class=\"k-"), 6u);
  EXPECT_NE(page.find("<tr class=\"k-missed\"><td>2026-12-02</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"n\">5 373</td>"), std::string::npos);
  EXPECT_NE(page.find("2 archivé(s) plus tard"), std::string::npos);
  EXPECT_NE(page.find("<td>total</td>"), std::string::npos);
}

TEST(HistoryHtmlTest, ASessionAcrossMidnightIsDrawnOnBothDays) {
  History h = two_days();
  h.rows = {row(RowKind::kOk, 0, 1, 23, 2)};  // 23:00 to 01:00, filed 01:01:30
  h.windows.clear();
  const std::string page = history_html(h);
  EXPECT_EQ(count(page, "class=\"run\""), 2u + 1);
  // The parts stand on the first row (y 38 = 30 + 8) and the second (68).
  EXPECT_NE(page.find("<rect class=\"run\" x=\"1032\" y=\"38\" width=\"40\""), std::string::npos)
      << page;
  EXPECT_NE(page.find("<rect class=\"run\" x=\"112\" y=\"68\" width=\"40\""), std::string::npos);
  // What lies after the period is not drawn.
  h.rows = {row(RowKind::kOk, 1, 1, 23, 2)};
  EXPECT_EQ(count(history_html(h), "class=\"run\""), 1u + 1);
}

TEST(HistoryHtmlTest, NothingReadSaysSo) {
  History h;
  h.first = h.last = kDay1;
  const std::string page = history_html(h);
  EXPECT_NE(page.find("Aucun journal lisible"), std::string::npos);
  EXPECT_EQ(page.find("<svg class=\"chart\""), std::string::npos);
}

}  // namespace
}  // namespace qiv::station_tool
