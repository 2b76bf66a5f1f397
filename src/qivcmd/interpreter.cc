#include "qivcmd/interpreter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <limits>

#include "platform/cp437.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "qivcmd/batch.h"
#include "qivcmd/errno_messages.h"
#include "qivcmd/listing.h"
#include "qivcmd/messages.h"

namespace qiv::cmd {

namespace {

// No bound on the number of names a command takes.
constexpr int kAny = std::numeric_limits<int>::max();

// Batch files run in frames of their own (CALL, or a batch named on the
// command line): nested beyond kMaxBatchDepth, or more than kMaxCalls in
// all for one command line, and every batch file of that line ends, with
// one message. The depth bounds memory; the count bounds time, which a
// batch file that calls itself twice (2^32 calls within the depth) would
// not otherwise be.
constexpr int kMaxBatchDepth = 32;
constexpr int kMaxCalls = 10000;

// The files a line's redirections opened, closed when the line is done.
struct Redirected {
  int in = -1;
  int out = -1;
  std::vector<int> fds;
  ~Redirected() {
    for (int fd : fds) fs().close(fd);
  }
};

// Why output may not go to `path`, or null when it may: it is missing or a
// regular file with no other name.
const char* refused_output(const std::string& path) {
  struct stat st;
  if (fs().lstat(path, &st) != 0) return nullptr;
  if (S_ISDIR(st.st_mode)) return msg::kIsDirectory;
  if (!S_ISREG(st.st_mode)) return msg::kNotRegular;
  if (st.st_nlink > 1) return msg::kAccessDenied;
  return nullptr;
}

// The Linux path of a redirection's file; "NUL" discards.
std::string redirection_path(const Redirection& r) {
  return dospath::same_name(r.target, "NUL") ? "/dev/null" : dospath::resolve(r.target);
}

// The redirected output of `cl` that is also one of its inputs (an input
// redirection, or a file TYPE or COPY reads), or null. Checked before any
// redirection opens, so "type a.txt > a.txt" neither loops nor empties the
// file.
const Redirection* output_read_back(const CommandLine& cl) {
  std::vector<std::string> inputs = files_read(upper(cl.name), split_words(cl.after_name));
  for (const Redirection& r : cl.redirections) {
    if (r.kind == Redirection::Kind::kInput) inputs.push_back(redirection_path(r));
  }
  for (const Redirection& r : cl.redirections) {
    if (r.kind == Redirection::Kind::kInput) continue;
    struct stat out;
    if (fs().stat(redirection_path(r), &out) != 0 || !S_ISREG(out.st_mode)) continue;
    for (const std::string& in : inputs) {
      struct stat st;
      if (fs().stat(in, &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
        return &r;
      }
    }
  }
  return nullptr;
}

// Opens `r`'s file. Non-blocking, so an output FIFO with no reader fails
// instead of hanging the interpreter; the descriptor is made blocking again
// once open.
int open_redirection(const Redirection& r, Output& err) {
  if (dospath::has_drive(r.target)) {
    report(err, msg::kDriveLetter, r.target);
    return -1;
  }
  const std::string path = redirection_path(r);
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (r.kind) {
    case Redirection::Kind::kInput: flags |= O_RDONLY; break;
    case Redirection::Kind::kOutput: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Redirection::Kind::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  // Output goes only into a regular file of one name, never through a
  // final symbolic link: a link, a FIFO, a device, a directory or a second
  // name of another file ("f_dir" made a link to an archived file, say) is
  // refused before anything is opened or emptied.
  const bool writing = r.kind != Redirection::Kind::kInput && path != "/dev/null";
  if (writing) {
    flags |= O_NOFOLLOW;
    if (const char* refused = refused_output(path)) {
      report(err, refused, r.target);
      return -1;
    }
  }
  const int fd = fs().open(path, flags, 0666);
  if (fd >= 0 && writing) {
    struct stat st;
    if (fs().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
      fs().close(fd);
      report(err, msg::kNotRegular, r.target);
      return -1;
    }
  }
  if (fd < 0) {
    const bool input = r.kind == Redirection::Kind::kInput;
    report(err, message_for(input ? FileAction::kRedirectInput : FileAction::kRedirectOutput, -fd),
           r.target);
    return -1;
  }
  const int fl = fs().fcntl(fd, F_GETFL, 0);
  if (fl >= 0) fs().fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

bool read_whole_file(const std::string& path, std::string* content) {
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content->clear();
  char buf[65536];
  ssize_t n;
  while ((n = read_fully(fd, buf, sizeof buf)) > 0) {
    content->append(buf, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < sizeof buf) break;
  }
  fs().close(fd);
  return true;  // a read that fails ends the content there
}

bool is_number(std::string_view s) {
  return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

struct Interpreter::Frame {
  std::vector<std::string> lines;
  std::vector<std::string> params;  // params[0]: the name it was called by
  std::size_t shift = 0;
  std::size_t next = 0;  // index of the next line to run
};

std::string current_directory() {
  std::vector<char> buf(PATH_MAX + 1);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return buf.data();
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
}

Interpreter::Interpreter(Output& out, Output& err, Environment env)
    : out_(&out), err_(err), env_(std::move(env)) {}

int Interpreter::run_line(std::string_view line) {
  if (exited_) return status_;
  calls_ = 0;
  abandoned_ = false;
  return execute(line, nullptr, false);
}

int Interpreter::run_interactive(std::istream& in, bool prompt, bool from_terminal) {
  std::string line;
  while (!exited_) {
    if (prompt && echo_) out_->text(this->prompt());
    if (!std::getline(in, line)) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (from_terminal) line = cp437::from_utf8(line, '?');
    run_line(line);
  }
  return status_;
}

std::string Interpreter::prompt() const { return display_name(current_directory()) + ">"; }

int Interpreter::execute(std::string_view line, Frame* frame, bool call) {
  // A NUL byte would cut every name it stands in at the system's calls, so
  // that a command acted on another file than the one written.
  if (line.find('\0') != std::string_view::npos) {
    report(err_, msg::kNulInName);
    return status_ = 1;
  }
  const std::string_view text = skip_leading(line);
  if (text.empty() || text.front() == ':') return status_;  // blank line or label
  const std::string name = upper(command_name(text));
  if (name == "REM") return status_ = 0;
  if (name == "IF") return run_if(text.substr(2), frame, call);
  if (name == "CALL") {
    if (trim(text.substr(4)).empty()) return status_ = 0;
    return execute(text.substr(4), frame, true);
  }

  const CommandLine cl = parse_command_line(text);
  if (!cl.error.empty()) {
    report(err_, cl.error);
    return status_ = 1;
  }
  if (const Redirection* r = output_read_back(cl)) {
    report(err_, msg::kInputIsOutput, r->target);
    return status_ = 1;
  }
  Redirected redirected;
  for (const Redirection& r : cl.redirections) {
    const int fd = open_redirection(r, err_);
    if (fd < 0) return status_ = 1;
    redirected.fds.push_back(fd);
    if (r.kind == Redirection::Kind::kInput) {
      redirected.in = fd;
    } else {
      redirected.out = fd;
    }
  }

  Output* saved_out = out_;
  const ChildIo saved_child = child_;
  FdOutput file_out(redirected.out);
  if (redirected.out >= 0) {
    out_ = &file_out;
    child_.out = redirected.out;
  }
  if (redirected.in >= 0) child_.in = redirected.in;
  const int status = dispatch(cl, frame, call);
  out_ = saved_out;
  child_ = saved_child;
  return status_ = status;
}

// The internal commands. A command whose words are checked gets only the
// names of its line once its switches, its drive letters and its number of
// names have passed; the others read the rest of their line themselves.
const Interpreter::Command Interpreter::kCommands[] = {
    // name     alias     checked switches allowed              names      counted first  batch
    {"CD", "CHDIR", true, {}, 0, 1, true, false, &Interpreter::cd},
    {"DIR", "", true, {"/W", "/P"}, 0, 1, true, false, &Interpreter::dir},
    {"COPY", "", true, {"/Y", "/-Y", "/V", "/B"}, 1, kAny, false, false, &Interpreter::copy},
    {"DEL", "ERASE", true, {"/Q", "/F"}, 1, kAny, false, false, &Interpreter::del},
    {"REN", "RENAME", true, {}, 2, 2, false, false, &Interpreter::ren},
    {"MD", "MKDIR", true, {}, 1, kAny, false, false, &Interpreter::md},
    {"RD", "RMDIR", true, {}, 1, kAny, false, false, &Interpreter::rd},
    {"TYPE", "", true, {}, 1, kAny, false, false, &Interpreter::type},
    {"ECHO", "", false, {}, 0, kAny, false, false, &Interpreter::echo_command},
    {"SET", "", false, {}, 0, kAny, false, false, &Interpreter::set_command},
    {"EXIT", "", false, {}, 0, kAny, false, false, &Interpreter::exit_command},
    {"CLS", "", false, {}, 0, kAny, false, false, &Interpreter::cls},
    {"GOTO", "", false, {}, 0, kAny, false, true, &Interpreter::goto_command},
    {"SHIFT", "", false, {}, 0, kAny, false, true, &Interpreter::shift},
};

const Interpreter::Command* Interpreter::find_command(std::string_view name) {
  for (const Command& c : kCommands) {
    if (name == c.name || (!c.alias.empty() && name == c.alias)) return &c;
  }
  return nullptr;
}

bool Interpreter::check_arguments(const Command& c, const std::vector<Word>& words,
                                  std::vector<std::string>* names) {
  for (const Word& w : words) {
    if (w.is_switch) {
      const std::string s = upper(w.text);
      bool allowed = false;
      for (std::string_view a : c.switches) allowed = allowed || (!a.empty() && s == a);
      if (!allowed) {
        report(err_, msg::kInvalidSwitch, w.text);
        return false;
      }
      continue;
    }
    if (c.counted_first && static_cast<int>(names->size()) == c.max_names) {
      report(err_, msg::kTooManyArguments, w.text);
      return false;
    }
    if (!c.counted_first && dospath::has_drive(w.text)) {
      report(err_, msg::kDriveLetter, w.text);
      return false;
    }
    names->push_back(w.text);
  }
  if (c.counted_first) {
    for (const std::string& n : *names) {
      if (dospath::has_drive(n)) {
        report(err_, msg::kDriveLetter, n);
        return false;
      }
    }
  }
  if (static_cast<int>(names->size()) < c.min_names) {
    report(err_, msg::kMissingArgument);
    return false;
  }
  if (static_cast<int>(names->size()) > c.max_names) {
    report(err_, msg::kTooManyArguments, (*names)[static_cast<std::size_t>(c.max_names)]);
    return false;
  }
  return true;
}

int Interpreter::dispatch(const CommandLine& cl, Frame* frame, bool call) {
  const std::string name = upper(cl.name);
  const Command* command = find_command(name);
  if (!command) return run_external(cl, frame, call);
  Call c{cl, split_words(cl.after_name), {}, frame};
  if (command->checked && !check_arguments(*command, c.words, &c.names)) return 1;
  if (command->batch_only && !frame) {
    report(err_, msg::kBatchOnly, name);
    return 1;
  }
  return (this->*command->handler)(c);
}

int Interpreter::dir(Call& c) { return dir_command(c.names, *out_, err_); }
int Interpreter::copy(Call& c) { return copy_command(std::move(c.names), *out_, err_); }
int Interpreter::del(Call& c) { return del_command(c.names, err_); }
int Interpreter::ren(Call& c) { return ren_command(c.names, err_); }
int Interpreter::md(Call& c) { return md_command(c.names, err_); }
int Interpreter::rd(Call& c) { return rd_command(c.names, err_); }
int Interpreter::type(Call& c) { return type_command(c.names, *out_, err_); }

int Interpreter::cls(Call&) {
  out_->clear_screen();
  return 0;
}

int Interpreter::shift(Call& c) {
  ++c.frame->shift;
  return 0;
}

int Interpreter::goto_command(Call& c) {
  const std::optional<std::size_t> at = find_label(c.frame->lines, c.line.after_name);
  if (!at) {
    report(err_, msg::kLabelNotFound, trim(c.line.after_name));
    return 1;
  }
  c.frame->next = *at + 1;
  return 0;
}

int Interpreter::run_if(std::string_view tail, Frame* frame, bool call) {
  const std::optional<IfLine> cond = parse_if(tail);
  if (!cond) {
    report(err_, msg::kSyntax, trim(tail));
    return status_ = 1;
  }
  bool holds = false;
  switch (cond->test) {
    case IfLine::Test::kExist: holds = exists(cond->left); break;
    case IfLine::Test::kErrorlevel: holds = errorlevel_ >= std::stol(cond->left); break;
    case IfLine::Test::kEqual: holds = cond->left == cond->right; break;
  }
  if (holds == cond->negated) return status_ = 0;
  return execute(cond->command, frame, call);
}

int Interpreter::run_external(const CommandLine& cl, Frame* frame, bool call) {
  const ProgramLookup found = find_program(cl.program, env_);
  if (found.kind == ProgramLookup::Kind::kNone) {
    report(err_, msg::kUnknownCommand, cl.program.empty() ? cl.text : cl.program);
    return 1;
  }
  std::vector<std::string> args = split_arguments(cl.after_program);
  if (found.kind == ProgramLookup::Kind::kBatch) {
    args.insert(args.begin(), cl.program);
    return run_batch(found.path, std::move(args), frame, call);
  }
  args.insert(args.begin(), found.path);
  int error = 0;
  const int status = run_program(found.path, args, env_, child_, &error);
  if (status < 0) {
    report(err_, msg::kCannotStart, cl.program);
    return 1;
  }
  errorlevel_ = status;
  return status;
}

int Interpreter::run_batch(const std::string& path, std::vector<std::string> params, Frame* frame,
                           bool call) {
  std::string content;
  if (!read_whole_file(path, &content)) {
    report(err_, msg::kBatchMissing, params.front());
    if (frame && !call) frame->next = frame->lines.size();
    return 1;
  }
  if (frame && !call) {
    // Without CALL a batch file hands over to the other one for good.
    frame->lines = batch_lines(content);
    frame->params = std::move(params);
    frame->shift = 0;
    frame->next = 0;
    return 0;
  }
  if (batch_depth_ >= kMaxBatchDepth || calls_ >= kMaxCalls) {
    report(err_, batch_depth_ >= kMaxBatchDepth ? msg::kTooDeep : msg::kTooManyCalls,
           params.front());
    abandoned_ = true;
    return 1;
  }
  ++calls_;
  Frame inner;
  inner.lines = batch_lines(content);
  inner.params = std::move(params);
  const bool saved_echo = echo_;
  ++batch_depth_;
  status_ = 0;
  run_frame(inner);
  --batch_depth_;
  if (abandoned_) status_ = 1;
  // Back at the prompt, ECHO is as it was before the outermost batch file.
  if (batch_depth_ == 0 && !exited_) echo_ = saved_echo;
  return status_;
}

void Interpreter::run_frame(Frame& frame) {
  while (!exited_ && !abandoned_ && frame.next < frame.lines.size()) {
    if (batch_lines_left_ && (*batch_lines_left_)-- == 0) {
      exited_ = true;
      break;
    }
    const std::string& raw = frame.lines[frame.next++];
    if (label_of(raw)) continue;
    const std::string line = expand_parameters(raw, frame.params, frame.shift, env_);
    bool quiet = false;
    const std::string_view shown = skip_leading(line, &quiet);
    if (echo_ && !quiet && !shown.empty()) out_->line(prompt() + std::string(shown));
    execute(line, &frame, false);
  }
}

int Interpreter::cd(Call& c) {
  if (c.names.empty()) {
    out_->line(display_name(current_directory()));
    return 0;
  }
  const std::string& target = c.names.front();
  if (dospath::change_directory(target) != 0) {
    report(err_, msg::kInvalidDirectory, target);
    return 1;
  }
  return 0;
}

int Interpreter::echo_command(Call& c) {
  const std::string_view tail = c.line.after_name;
  // The character right after ECHO only separates: "ECHO." is an empty
  // line, "ECHO text" shows "text", and a bare ECHO shows the state.
  if (trim(tail).empty() && (tail.empty() || is_blank(tail.front()))) {
    out_->line(echo_ ? msg::kEchoOn : msg::kEchoOff);
    return 0;
  }
  const std::string word = upper(trim(tail));
  if (is_blank(tail.front()) && (word == "ON" || word == "OFF")) {
    echo_ = word == "ON";
    return 0;
  }
  out_->line(tail.substr(1));
  return 0;
}

int Interpreter::set_command(Call& c) {
  const std::string_view tail = c.line.after_name;
  const std::string_view text = trim(tail);
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    bool any = false;
    for (const std::string& e : env_.entries()) {
      const std::string_view name = std::string_view(e).substr(0, e.find('='));
      if (name.size() >= text.size() && dospath::same_name(name.substr(0, text.size()), text)) {
        out_->line(display_name(e));
        any = true;
      }
    }
    if (!any) {
      report(err_, msg::kNotDefined, text);
      return 1;
    }
    return 0;
  }
  const std::string_view name = trim(text.substr(0, eq));
  if (name.empty()) {
    report(err_, msg::kSyntax, text);
    return 1;
  }
  env_.set(name, text.substr(eq + 1));
  return 0;
}

int Interpreter::exit_command(Call& c) {
  const std::vector<Word>& words = c.words;
  int status = status_;
  if (!words.empty() && !words.front().is_switch && is_number(words.front().text)) {
    status = static_cast<int>(std::stol(words.front().text) & 0xFF);
  }
  exited_ = true;
  return status;
}

}  // namespace qiv::cmd
