/*
 * Cuts one command line into pieces without running anything. parse_command_line strips the
 * leading blanks and '@', takes the redirections out, then cuts the remaining text in two
 * independent ways, as an internal command and as a program. The tail that goes with the chosen
 * reading can then be given to split_words or split_arguments. No state is kept between calls.
 */
#include "qivcmd/command_line.h"

#include "qivcmd/messages.h"

namespace qiv::cmd {

// Blanks and '@' may come in any mix: " @ @dir" gives "dir". The result is a view into the
// caller's text and lives no longer than that.
std::string_view skip_leading(std::string_view line, bool* quiet) {
  bool at = false;
  while (!line.empty() && (is_blank(line.front()) || line.front() == '@')) {
    if (line.front() == '@') at = true;
    line.remove_prefix(1);
  }
  if (quiet) *quiet = at;
  return line;
}

std::string_view command_name(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size()) {
    const char c = text[n];
    if (is_blank(c) || c == '\\' || c == '/' || c == '.' || c == '>' || c == '<') break;
    ++n;
  }
  return text.substr(0, n);
}

namespace {

// Removes the redirections from `text` into `out`; false (and out.error
// set) on a syntax fault.
bool take_redirections(std::string_view text, CommandLine& out) {
  // Moved to out.text only on success, so after a fault the text stays empty, though redirections
  // read before it remain in out.
  std::string kept;
  bool quoted = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // The quote is also kept in the text, because the later splitting needs it to group words.
    if (c == '"') quoted = !quoted;
    if (quoted || (c != '>' && c != '<' && c != '|')) {
      kept += c;
      ++i;
      continue;
    }
    if (c == '|') {
      out.error = msg::kPipes;
      return false;
    }
    Redirection r;
    if (c == '<') {
      r.kind = Redirection::Kind::kInput;
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == '>') {
      r.kind = Redirection::Kind::kAppend;
      i += 2;
    } else {
      r.kind = Redirection::Kind::kOutput;
      ++i;
    }
    while (i < text.size() && is_blank(text[i])) ++i;
    bool in_quotes = false;
    while (i < text.size()) {
      const char t = text[i];
      if (t == '"') {
        in_quotes = !in_quotes;
        ++i;
        continue;
      }
      // A following operator ends the name without a blank, so ">a>b" gives two redirections; in
      // "> | b" the name is empty and the fault is the missing target, not the pipe.
      if (!in_quotes && (is_blank(t) || t == '<' || t == '>' || t == '|')) break;
      r.target += t;
      ++i;
    }
    if (r.target.empty()) {
      out.error = msg::kSyntax;
      return false;
    }
    out.redirections.push_back(std::move(r));
  }
  out.text = std::move(kept);
  return true;
}

}  // namespace

CommandLine parse_command_line(std::string_view line) {
  CommandLine out;
  line = skip_leading(line, &out.quiet);
  if (!take_redirections(line, out)) return out;
  // A redirection written first ("> f dir") leaves blanks in front.
  std::string_view text = out.text;
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  out.text = std::string(text);
  // The view is taken again because the assignment above may have replaced the buffer it pointed
  // into.
  text = out.text;

  out.name = std::string(command_name(text));
  out.after_name = std::string(text.substr(out.name.size()));

  std::size_t n = 0;
  if (!text.empty() && text.front() == '"') {
    const std::size_t close = text.find('"', 1);
    // For "my prog" in quotes, close is 8, so 7 characters are taken from index 1 and the tail
    // starts at 9. Without a closing quote the program takes the whole rest and the tail is empty.
    const std::size_t end = close == std::string_view::npos ? text.size() : close;
    out.program = std::string(text.substr(1, end - 1));
    n = close == std::string_view::npos ? text.size() : close + 1;
  } else {
    while (n < text.size() && !is_blank(text[n]) && text[n] != '/') ++n;
    out.program = std::string(text.substr(0, n));
  }
  out.after_program = std::string(text.substr(n));
  return out;
}

std::vector<Word> split_words(std::string_view tail) {
  std::vector<Word> words;
  Word current;
  bool active = false;  // a word has begun (it may be an empty "")
  bool quoted = false;
  // Does nothing when no word has begun, so runs of blanks give no empty words.
  auto finish = [&] {
    if (active) words.push_back(std::move(current));
    current = Word{};
    active = false;
  };
  for (const char c : tail) {
    if (c == '"') {
      quoted = !quoted;
      active = true;
      continue;
    }
    if (!quoted && is_blank(c)) {
      finish();
      continue;
    }
    // Ends the word in progress first, so "/W/P" gives two switches.
    if (!quoted && c == '/') {
      finish();
      current.is_switch = true;
      current.text = "/";
      active = true;
      continue;
    }
    current.text += c;
    active = true;
  }
  finish();
  return words;
}

std::vector<std::string> split_arguments(std::string_view tail) {
  std::vector<std::string> args;
  std::string current;
  bool active = false;
  bool quoted = false;
  for (const char c : tail) {
    if (c == '"') {
      quoted = !quoted;
      active = true;
    } else if (!quoted && is_blank(c)) {
      if (active) args.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is cleared before the next argument is
      // built.
      current.clear();
      active = false;
    } else {
      current += c;
      active = true;
    }
  }
  if (active) args.push_back(std::move(current));
  return args;
}

}  // namespace qiv::cmd
