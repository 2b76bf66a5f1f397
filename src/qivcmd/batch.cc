/*
 * Splits batch text into lines, fills in their % parameters and variables, finds labels and takes
 * IF conditions apart. The steps share no state: lines, parameters, shift count and environment
 * all come in as arguments. An index from find_label counts in the same list that batch_lines
 * returns. parse_if only sorts the text of a condition and evaluates nothing, while exists answers
 * for a file name.
 */
#include "qivcmd/batch.h"

#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "qivcmd/command_line.h"
#include "qivcmd/wildcard.h"

namespace qiv::cmd {

std::vector<std::string> batch_lines(std::string_view content) {
  // Without a 0x1A byte find gives npos, and substr then keeps the whole text.
  content = content.substr(0, content.find('\x1a'));
  std::vector<std::string> lines;
  while (!content.empty()) {
    const std::size_t lf = content.find('\n');
    std::string_view l = content.substr(0, lf);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.emplace_back(l);
    // A last line without a newline is kept, and a final newline adds no empty line: "a\r\nb" and
    // "a\r\nb\r\n" both give two lines.
    if (lf == std::string_view::npos) break;
    content.remove_prefix(lf + 1);
  }
  return lines;
}

std::string expand_parameters(std::string_view line, const std::vector<std::string>& params,
                              std::size_t shift, const Environment& env) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c != '%' || i + 1 >= line.size()) {
      out += c;
      ++i;
      continue;
    }
    const char next = line[i + 1];
    if (next == '%') {
      out += '%';
      i += 2;
    } else if (next >= '0' && next <= '9') {
      // The shift moves %0 too: with shift 1, %0 gives params[1]. An index past the end adds
      // nothing.
      const std::size_t k = shift + static_cast<std::size_t>(next - '0');
      if (k < params.size()) out += params[k];
      i += 2;
    } else {
      // The next % closes the name whatever stands between: "%A %1" looks up "A " and leaves "1".
      const std::size_t close = line.find('%', i + 1);
      if (close == std::string_view::npos) {
        out += line.substr(i);
        break;
      }
      out += env.get(line.substr(i + 1, close - i - 1)).value_or("");
      i = close + 1;
    }
  }
  return out;
}

std::optional<std::string> label_of(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() != ':') return std::nullopt;
  line.remove_prefix(1);
  std::size_t n = 0;
  while (n < line.size() && !is_blank(line[n])) ++n;
  return std::string(line.substr(0, n));
}

std::optional<std::size_t> find_label(const std::vector<std::string>& lines,
                                      std::string_view label) {
  label = trim(label);
  if (!label.empty() && label.front() == ':') label.remove_prefix(1);
  std::size_t n = 0;
  while (n < label.size() && !is_blank(label[n])) ++n;
  label = label.substr(0, n);
  if (label.empty()) return std::nullopt;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::optional<std::string> l = label_of(lines[i]);
    // With duplicate labels the first one wins.
    if (l && dospath::same_name(*l, label)) return i;
  }
  return std::nullopt;
}

namespace {

// Reads one token at the start of `*s`: up to a blank or "==" outside
// double quotes. Leading blanks are skipped first.
std::string token(std::string_view* s) {
  while (!s->empty() && is_blank(s->front())) s->remove_prefix(1);
  std::string out;
  bool quoted = false;
  std::size_t i = 0;
  for (; i < s->size(); ++i) {
    const char c = (*s)[i];
    if (c == '"') quoted = !quoted;
    // Quotes stay in the token, so "a b"==x yields "a b" with its quotes. An unclosed quote takes
    // the rest of the line.
    if (!quoted && (is_blank(c) || s->substr(i, 2) == "==")) break;
    out += c;
  }
  s->remove_prefix(i);
  return out;
}

bool take_equals(std::string_view* s) {
  while (!s->empty() && is_blank(s->front())) s->remove_prefix(1);
  if (s->substr(0, 2) != "==") return false;
  s->remove_prefix(2);
  return true;
}

}  // namespace

std::optional<IfLine> parse_if(std::string_view tail) {
  IfLine out;
  std::string_view s = tail;
  std::string first = token(&s);
  // Looking ahead on a copy leaves s just behind the first token unless "==" follows. This comes
  // before the NOT check, so in NOT==x the word NOT is an operand.
  std::string_view probe = s;
  bool comparison = take_equals(&probe);
  if (!comparison && upper(first) == "NOT") {
    out.negated = true;
    first = token(&s);
    probe = s;
    comparison = take_equals(&probe);
  }
  if (comparison) {
    out.test = IfLine::Test::kEqual;
    out.left = first;
    s = probe;
    out.right = token(&s);
    // A quoted empty operand passes, since its two quotes are kept.
    if (out.right.empty()) return std::nullopt;
  } else if (upper(first) == "EXIST") {
    out.test = IfLine::Test::kExist;
    out.left = token(&s);
    if (out.left.empty()) return std::nullopt;
  } else if (upper(first) == "ERRORLEVEL") {
    out.test = IfLine::Test::kErrorlevel;
    out.left = token(&s);
    // Nine digits at most keep the number within a 32-bit int.
    if (out.left.empty() || out.left.size() > 9 ||
        out.left.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  out.command = std::string(trim(s));
  if (out.command.empty()) return std::nullopt;
  return out;
}

bool exists(std::string_view name) {
  const PathPattern p = split_path(name);
  if (p.last.empty() || dospath::same_name(p.last, "NUL")) return is_directory(p.dir);
  if (!has_wildcards(name)) {
    const std::string r = dospath::resolve(name);
    return !r.empty() && exists_no_follow(r);
  }
  int error = 0;
  // Only the entries returned decide; the error code is not consulted.
  return !matching_entries(p.dir, p.last, false, &error).empty();
}

}  // namespace qiv::cmd
