// Where the interpreter's texts go. Every text handed to a sink is code page
// 437 bytes; a sink on a terminal shows them as UTF-8, any other sink
// (redirected file, pipe, test buffer) keeps the bytes as they are.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace qiv::cmd {

class Output {
 public:
  virtual ~Output() = default;
  // Writes `cp437` as it stands. TAB, LF and CR keep their function; on a
  // terminal every other byte is shown as its glyph, so a file's control
  // bytes can never act on the terminal.
  virtual void text(std::string_view cp437) = 0;
  // True when the sink is a terminal.
  virtual bool terminal() const = 0;
  // CLS: clears a terminal; does nothing to a file.
  virtual void clear_screen() {}
  // True when the sink writes into the regular file of device `dev` and
  // inode `ino`: a command must not read what it is writing.
  virtual bool writes_into(dev_t /*dev*/, ino_t /*ino*/) const { return false; }
  // Writes `cp437` and a line end. The line end is CR LF everywhere, so a
  // listing redirected to a file reads back line by line in the controller.
  void line(std::string_view cp437 = {});
};

// Writes the failure `message`, then " - " and `subject` when there is one,
// as one line: every command reports its failures this way.
void report(Output& err, std::string_view message, std::string_view subject = {});

// A sink on an open file descriptor (not owned). Whether it is a terminal is
// decided once, when the sink is made. Write failures are ignored: a full
// disk under "> FILE" must not stop the interpreter.
class FdOutput : public Output {
 public:
  explicit FdOutput(int fd);
  void text(std::string_view cp437) override;
  bool terminal() const override { return terminal_; }
  void clear_screen() override;
  bool writes_into(dev_t dev, ino_t ino) const override;

 private:
  void write_all(std::string_view bytes);
  int fd_;
  bool terminal_;
  bool regular_ = false;  // the descriptor is a regular file, of dev_/ino_
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// A sink that keeps the bytes, for tests.
class StringOutput : public Output {
 public:
  void text(std::string_view cp437) override { bytes.append(cp437); }
  bool terminal() const override { return false; }
  std::string bytes;
};

}  // namespace qiv::cmd
