// qivstation: the operator's tool for a station (lays one out, keeps the
// previous run's log, reads the controller's status, shows how the
// programme will be read, checks a station before it runs, tells what it
// did over a period and sends its archive to the data centre). Each
// subcommand takes the arguments after its name and returns the exit
// status.
#pragma once

#include <string>
#include <vector>

namespace qiv::station_tool {

using Args = std::vector<std::string>;

// qivstation init DIR [--samples SAMPLES]
int init(const Args& args);
// qivstation keep-log [DIR] [--count N] [--days D] (reports on standard error)
int keep_log(const Args& args);
// qivstation status [DIR]
int status(const Args& args);
// qivstation plan [FILE] [--from "YYYY-MM-DD HH:MM:SS"] [--count N] [--vidage MIN]
int plan(const Args& args);
// qivstation check [DIR]
int check(const Args& args);
// qivstation apply FILE [DIR] [--dry-run]
int apply(const Args& args);
// qivstation history [DIR] [--days N] [--from YYYY-MM-DD] [--html FILE] [--json] [--status
// STATUSDIR]
int history(const Args& args);
// qivstation ship [DIR] [--dry-run]
int ship(const Args& args);

}  // namespace qiv::station_tool
