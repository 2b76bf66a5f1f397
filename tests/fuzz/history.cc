// qivstation history on any log: the input is the current log
// "pgm/qiv1.out" of a fresh station, the log kept before it in historique/,
// and its sum/transfer.sum, read over a week with the page written. No
// controller holds the station and no status file is read. Whatever the
// bytes, the report names the station, the page is whole, the JSON parses
// with the same status, and the exit status is one of history's three.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qivstation/history.h"
#include "scratch.h"

namespace {

constexpr qiv::station_tool::Moment kNow = 1796515200;  // 2026-12-06 00:00:00

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view log(reinterpret_cast<const char*>(data), size);
  qiv::fuzz::FreshDir dir;
  for (const char* d : {"pgm", "historique", "sum", "DATA", "local"}) ::mkdir(d, 0755);
  qiv::fuzz::write_file("pgm/qiv1.out", log);
  qiv::fuzz::write_file("historique/qiv1-20261201-060000Z.out", log);
  qiv::fuzz::write_file("sum/transfer.sum", log);
  qiv::station_tool::HistorySources sources;  // nothing of the machine's
  std::string out, err;
  const int status = qiv::station_tool::run_history(
      {dir.path(), "--from", "2026-11-30", "--days", "7", "--html", "page.html"}, kNow, sources,
      &out, &err);
  if (status < 0 || status > 2) std::abort();
  if (!out.starts_with("Historique de la station " + dir.path())) std::abort();
  std::ifstream page("page.html", std::ios::binary);
  const std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  if (!html.starts_with("<!DOCTYPE html>") || !html.ends_with("</html>\n")) std::abort();
  // The same as JSON: one object that parses, with the same status.
  std::string json;
  const int again = qiv::station_tool::run_history(
      {dir.path(), "--from", "2026-11-30", "--days", "7", "--json"}, kNow, sources, &json, &err);
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (again != status || !parsed.is_object() || parsed.value("status", -1) != status) std::abort();
  return 0;
}
