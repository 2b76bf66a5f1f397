// Matching a log against expected lines: most lines exactly, a few by a
// one-line pattern, and the directory listing as any lines up to its
// summary line. The summary line found is then written "{S}" in later
// expectations, which must repeat it exactly.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace qiv::testing {

struct Expect {
  enum Kind { kExact, kPattern, kListingUntil } kind;
  std::string text;
};
inline Expect exact(std::string t) { return {Expect::kExact, std::move(t)}; }
inline Expect pattern(std::string t) { return {Expect::kPattern, std::move(t)}; }
inline Expect listing_until(std::string t) { return {Expect::kListingUntil, std::move(t)}; }

// The lines of a file whose lines end with CR LF; "" after the last one is
// dropped. A line without CR LF at the end is kept as it is.
inline std::vector<std::string> crlf_lines(const std::string& bytes) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      out.push_back(bytes.substr(at) + "<no CR LF>");
      break;
    }
    out.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// "" when `log` holds exactly the expected lines, else what differs first.
inline std::string match_log(const std::string& log, const std::vector<Expect>& expected) {
  std::vector<std::string> lines = crlf_lines(log);
  std::string summary;
  size_t i = 0;
  auto with_summary = [&](std::string t) {
    for (size_t p; (p = t.find("{S}")) != std::string::npos;) t.replace(p, 3, summary);
    return t;
  };
  for (size_t e = 0; e < expected.size(); ++e) {
    const Expect& x = expected[e];
    const std::string where =
        "expectation " + std::to_string(e + 1) + ", log line " + std::to_string(i + 1);
    if (x.kind == Expect::kListingUntil) {
      std::regex re(x.text);
      while (i < lines.size() && !std::regex_match(lines[i], re)) ++i;
      if (i == lines.size()) return where + ": no line matches " + x.text;
      summary = lines[i++];
      continue;
    }
    if (i >= lines.size()) return where + ": the log ends here";
    const std::string& got = lines[i++];
    if (x.kind == Expect::kExact) {
      std::string want = with_summary(x.text);
      if (got != want) return where + ": got [" + got + "] want [" + want + "]";
    } else if (!std::regex_match(got, std::regex(with_summary(x.text)))) {
      return where + ": got [" + got + "] not matching " + x.text;
    }
  }
  if (i != lines.size()) return "the log goes on after the last expectation: [" + lines[i] + "]";
  return "";
}

}  // namespace qiv::testing
