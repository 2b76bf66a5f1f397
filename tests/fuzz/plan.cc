// qivstation plan on any programme and arguments: the input's first line
// holds the arguments after the file, separated by '|' ("--from|2026-12-24
// 06:23:00|--count|3"), the rest is "sessions.lst" in a fresh directory.
// The report and the complaints are kept in memory; the exit status is one
// of plan's three. A count above 40 is left out: a long timeline only costs
// time, second by second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qivstation/plan.h"
#include "scratch.h"

namespace {

constexpr qiv::station_tool::Moment kNow = 1798093380;  // 2026-12-24 06:23:00
constexpr long kMaxCount = 40;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t eol = input.find('\n');
  const std::string_view first = input.substr(0, eol);
  const std::string_view file = eol == std::string_view::npos ? "" : input.substr(eol + 1);

  qiv::station_tool::Args args = {"sessions.lst"};
  for (std::size_t at = 0; at <= first.size() && !first.empty();) {
    std::size_t end = first.find('|', at);
    if (end == std::string_view::npos) end = first.size();
    args.emplace_back(first.substr(at, end - at));
    at = end + 1;
  }
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--count" && std::strtol(args[i + 1].c_str(), nullptr, 10) > kMaxCount)
      return -1;
  }

  qiv::fuzz::FreshDir dir;
  qiv::fuzz::write_file("sessions.lst", file);
  std::string out, err;
  const int status = qiv::station_tool::run_plan(args, kNow, &out, &err);
  if (status < qiv::station_tool::kNothingToSay || status > qiv::station_tool::kUnreadable)
    std::abort();
  if (status == qiv::station_tool::kUnreadable ? err.empty() : out.empty()) std::abort();
  return 0;
}
