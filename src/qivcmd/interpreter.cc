#include "qivcmd/interpreter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>

#include "platform/cp437.h"
#include "platform/dos_path.h"
#include "qivcmd/batch.h"
#include "qivcmd/listing.h"
#include "qivcmd/messages.h"

namespace qiv::cmd {

namespace {

// Nested CALLs beyond this are refused: a batch that calls itself for ever
// ends with a message instead of exhausting memory.
constexpr int kMaxBatchDepth = 32;

// The files a line's redirections opened, closed when the line is done.
struct Redirected {
  int in = -1;
  int out = -1;
  std::vector<int> fds;
  ~Redirected() {
    for (int fd : fds) ::close(fd);
  }
};

// Why output may not go to `path`, or null when it may: it is missing or a
// regular file with no other name.
const char* refused_output(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return nullptr;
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
    if (::stat(redirection_path(r).c_str(), &out) != 0 || !S_ISREG(out.st_mode)) continue;
    for (const std::string& in : inputs) {
      struct stat st;
      if (::stat(in.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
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
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd >= 0 && writing) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
      ::close(fd);
      report(err, msg::kNotRegular, r.target);
      return -1;
    }
  }
  if (fd < 0) {
    const int e = errno;
    const bool input = r.kind == Redirection::Kind::kInput;
    report(err,
           e == ELOOP && !input     ? msg::kNotRegular
           : e == ENOENT && input     ? msg::kFileNotFound
           : e == ENOENT || e == ENOTDIR ? msg::kPathNotFound
           : e == EACCES || e == EISDIR || e == EROFS ? msg::kAccessDenied
           : e == ENXIO             ? msg::kNotRegular
                                    : msg::kCannotCreate,
           r.target);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool read_whole_file(const std::string& path, std::string* content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *content = ss.str();
  return true;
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

int Interpreter::dispatch(const CommandLine& cl, Frame* frame, bool call) {
  const std::string name = upper(cl.name);
  const std::vector<Word> words = split_words(cl.after_name);
  if (name == "CD" || name == "CHDIR") return cd(words);
  if (name == "DIR") return dir_command(words, *out_, err_);
  if (name == "COPY") return copy_command(words, *out_, err_, copy_write_);
  if (name == "DEL" || name == "ERASE") return del_command(words, err_);
  if (name == "REN" || name == "RENAME") return ren_command(words, err_);
  if (name == "MD" || name == "MKDIR") return md_command(words, err_);
  if (name == "RD" || name == "RMDIR") return rd_command(words, err_);
  if (name == "TYPE") return type_command(words, *out_, err_);
  if (name == "ECHO") return echo_command(cl.after_name);
  if (name == "SET") return set_command(cl.after_name);
  if (name == "EXIT") return exit_command(words);
  if (name == "CLS") {
    out_->clear_screen();
    return 0;
  }
  if (name == "GOTO" || name == "SHIFT") {
    if (!frame) {
      report(err_, msg::kBatchOnly, name);
      return 1;
    }
    if (name == "SHIFT") {
      ++frame->shift;
      return 0;
    }
    const std::optional<std::size_t> at = find_label(frame->lines, cl.after_name);
    if (!at) {
      report(err_, msg::kLabelNotFound, trim(cl.after_name));
      return 1;
    }
    frame->next = *at + 1;
    return 0;
  }
  return run_external(cl, frame, call);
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
  if (batch_depth_ >= kMaxBatchDepth) {
    report(err_, msg::kTooDeep, params.front());
    return 1;
  }
  Frame inner;
  inner.lines = batch_lines(content);
  inner.params = std::move(params);
  const bool saved_echo = echo_;
  ++batch_depth_;
  status_ = 0;
  run_frame(inner);
  --batch_depth_;
  // Back at the prompt, ECHO is as it was before the outermost batch file.
  if (batch_depth_ == 0 && !exited_) echo_ = saved_echo;
  return status_;
}

void Interpreter::run_frame(Frame& frame) {
  while (!exited_ && frame.next < frame.lines.size()) {
    const std::string& raw = frame.lines[frame.next++];
    if (label_of(raw)) continue;
    const std::string line = expand_parameters(raw, frame.params, frame.shift, env_);
    bool quiet = false;
    const std::string_view shown = skip_leading(line, &quiet);
    if (echo_ && !quiet && !shown.empty()) out_->line(prompt() + std::string(shown));
    execute(line, &frame, false);
  }
}

int Interpreter::cd(const std::vector<Word>& words) {
  std::string target;
  for (const Word& w : words) {
    if (w.is_switch) {
      report(err_, msg::kInvalidSwitch, w.text);
      return 1;
    }
    if (!target.empty()) {
      report(err_, msg::kTooManyArguments, w.text);
      return 1;
    }
    target = w.text;
  }
  if (target.empty()) {
    out_->line(display_name(current_directory()));
    return 0;
  }
  if (dospath::has_drive(target)) {
    report(err_, msg::kDriveLetter, target);
    return 1;
  }
  if (dospath::change_directory(target) != 0) {
    report(err_, msg::kInvalidDirectory, target);
    return 1;
  }
  return 0;
}

int Interpreter::echo_command(std::string_view tail) {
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

int Interpreter::set_command(std::string_view tail) {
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

int Interpreter::exit_command(const std::vector<Word>& words) {
  int status = status_;
  if (!words.empty() && !words.front().is_switch && is_number(words.front().text)) {
    status = static_cast<int>(std::stol(words.front().text) & 0xFF);
  }
  exited_ = true;
  return status;
}

}  // namespace qiv::cmd
