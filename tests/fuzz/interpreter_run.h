// One run of the interpreter for its fuzzers: a fresh directory laid out as
// a station (pgm, the current directory, with a batch file; local with two
// received files, a listing and a summary; DATA with one of them archived;
// sum), the jail around it, and an interpreter with no PATH whose batch
// lines are bounded, so every input ends and touches nothing else.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "jail.h"
#include "platform/safe_write.h"
#include "qivcmd/file_commands.h"
#include "qivcmd/interpreter.h"
#include "scratch.h"

namespace qiv::fuzz {

class InterpreterRun {
 public:
  // What one input may write in all, and the batch lines it may run.
  static constexpr std::size_t kWriteBound = 1 << 20;
  static constexpr std::size_t kBatchLines = 500;

  InterpreterRun() : jail_(dir_.path(), kWriteBound), confined_(&jail_), shell(out, err, {}) {
    shell.limit_batch_lines(kBatchLines);
  }

 private:
  // The station in the fresh directory; its pgm becomes the current one.
  struct Layout {
    Layout() {
      // The guarded DEL reads this from the process's environment.
      ::unsetenv(safe_write::kDeleteGuard);
      for (const char* d : {"pgm", "local", "DATA", "sum"}) ::mkdir(d, 0755);
      write_file("pgm/conv.bat",
                 "@ECHO OFF\r\nIF EXIST ..\\DATA\\%1 GOTO fin\r\nECHO %1 %2\r\n:fin\r\n");
      write_file("local/r0010001.dat", "donnees 1");
      write_file("local/R0010002.DAT", "donnees 2");
      write_file("local/remote.sum", "resume\r\n");
      write_file("local/f_dir", "        2 fichier(s)           18 octets\r\n");
      write_file("DATA/r0010001.dat", "donnees 1");
      write_file("sum/transfer.sum", "");
      if (::chdir("pgm") != 0) std::abort();
    }
  };

  FreshDir dir_;
  Layout layout_;
  Jail jail_;
  FileSystemOverride confined_;

 public:
  cmd::StringOutput out, err;
  cmd::Interpreter shell;
};

}  // namespace qiv::fuzz
