// qivstation keep-log on any log and any note: the input's first line is
// the note of a run of identical logs that stopped before their first
// session (two of them kept, the log the same when it holds no session),
// the rest is "pgm/qiv1.out". The keep never fails on such a station, and
// the kept log holds exactly the log's bytes, less the NUL bytes it ends
// in; the count of starts it says is at least one.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "qivstation/history_log.h"
#include "qivstation/keep_log.h"
#include "scratch.h"

namespace {

constexpr std::time_t kNow = 1798092720;  // 2026-12-24 06:12:00

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t eol = input.find('\n');
  const std::string_view note = input.substr(0, eol);
  const std::string_view log = eol == std::string_view::npos ? "" : input.substr(eol + 1);

  qiv::fuzz::FreshDir dir;
  for (const char* d : {"pgm", "historique"}) ::mkdir(d, 0755);
  qiv::fuzz::write_file("historique/qiv1-20261224-050000Z.out", log);
  qiv::fuzz::write_file("historique/qiv1-20261224-060000Z.out", log);
  qiv::fuzz::write_file("historique/qiv1-20261224-050000Z.repetitions", note);
  qiv::fuzz::write_file("pgm/qiv1.out", log);
  const qiv::station_tool::KeepLogResult r =
      qiv::station_tool::keep_previous_log({"pgm", "historique", 50, 90}, kNow);
  if (!r.ok || r.kept.empty() || r.repeated < 0) std::abort();
  const std::string kept = read("historique/" + r.kept);
  if (kept != log.substr(0, log.size() - std::size_t(qiv::station_tool::nul_tail(log))))
    std::abort();
  return 0;
}
