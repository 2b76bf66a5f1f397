// qivcmd: the station's command interpreter, named by COMSPEC.
//   qivcmd /C TEXT...   runs one command line and exits with its status
//   qivcmd              reads command lines until EXIT or end of input
//   qivcmd --version    says its version
#include <unistd.h>

#include <iostream>
#include <string>

#include "qivcmd/interpreter.h"
#include "qivcmd/messages.h"
#include "version.h"

extern char** environ;

int main(int argc, char** argv) {
  qiv::cmd::FdOutput out(1);
  qiv::cmd::FdOutput err(2);
  qiv::cmd::Interpreter interpreter(out, err, qiv::cmd::Environment::from(environ));
  if (argc == 1) {
    const bool tty = ::isatty(0) == 1;
    return interpreter.run_interactive(std::cin, tty, tty) & 0xFF;
  }
  const std::string first = argv[1];
  if (first == "--version") {
    out.text(std::string("qivcmd ") + qiv::kVersion + "\n");
    return 0;
  }
  if (first.size() < 2 || first[0] != '/' || (first[1] != 'C' && first[1] != 'c')) {
    err.line(qiv::cmd::msg::kUsage);
    return 1;
  }
  // "/C dir" and "/Cdir" alike; the words after it are joined with blanks.
  std::string line = first.substr(2);
  for (int i = 2; i < argc; ++i) {
    if (!line.empty()) line += ' ';
    line += argv[i];
  }
  return interpreter.run_line(line) & 0xFF;
}
