// The history as the report prints it, and the texts and cells the report
// and the page (history_html.h) share, so that both always say the same
// (French, UTF-8).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qivstation/history.h"

namespace qiv::station_tool {

// The report as printed: the controller, the summary, the logs, the
// sessions, the days, the remarks.
std::string history_text(const History& h);
// "Historique de la station NAME (DIR)", or with the directory alone when
// the name is not known: the title of the report and of the page.
std::string title_line(const History& h);

std::string day_text(Day d);     // "YYYY-MM-DD"
std::string clock_of(Moment m);  // "HH:MM:SS"
// "HH:MM:SS", with " +Nj" when `m` falls N days after `day`.
std::string clock_on(Moment m, Day day);
std::string kind_text(const HistoryRow& r);  // "réussi", "manquée (contrôleur arrêté)"...
std::string grouped(std::uint64_t n);        // "5 373"
// "Contrôleur : ...", "Bilan : ..." and "Station : ...", the report's
// first lines: the controller now; the sessions, failed and retried dumps
// and held files of the period; the holding folder, the disk and the clock.
std::string controller_line(const History& h);
std::string summary_line(const History& h);
std::string station_line(const History& h);
// "sum/transfer.sum : ... ; DATA : ..."
std::string records_line(const History& h);
// A log as listed: "pgm/qiv1.out : 3 session(s), lancé le ..."
std::string log_line(const HistoryLog& l);
// The heading and cells of the sessions' table, and of the days' table
// (`total`: the total row, of total_of()).
std::vector<std::string> session_heading();
std::vector<std::string> session_cells(const HistoryRow& r);
// What the sessions' table counts, said under it.
std::string sessions_note();
std::vector<std::string> day_heading();
std::vector<std::string> day_cells(const HistoryDay& d, bool total);
// The days' total.
HistoryDay total_of(const History& h);
// The period's figures the summary line says.
struct HistorySummary {
  HistoryDay total;        // the days' total
  int retried = 0;         // dumps that passed after more than one attempt
  int held_files = 0;      // data files held by the sessions that held some
  int archived_later = 0;  // of those, the ones archived since
};
HistorySummary summary_of(const History& h);

}  // namespace qiv::station_tool
