// What the controller and the commands it runs write to the service
// manager's journal, made readable there: one journal line per line
// written, in UTF-8. The station's texts are code page 437 (the
// interpreter's "copié", a dump program's messages) and end with CR LF;
// written to the journal as they are, they show as "[21B blob data]".
//
// When standard output or error is the journal's stream (the manager says
// which in JOURNAL_STREAM), a small relay process, forked before anything
// else, takes the place of the journal on those descriptors: it reads the
// bytes through a pipe and writes each line to the journal converted. The
// descriptors and everything the controller starts inherit the pipe.
#pragma once

#include <string>
#include <string_view>

namespace qiv {

// Bytes of a stream cut into the lines the journal shows. A line ends at
// LF or CR LF; a CR alone starts the line again (what a terminal shows of
// "50 %\r60 %" is "60 %"). A line that is valid UTF-8 is kept as it is,
// any other is read as code page 437. Control characters (but tabs) and
// terminal escape sequences are left out; blank lines give nothing; a
// line longer than kLongestLine bytes is cut into several.
class JournalLines {
 public:
  static constexpr size_t kLongestLine = 2048;

  // Takes the next bytes of the stream; returns the lines they complete,
  // each ended by one LF.
  std::string take(std::string_view bytes);
  // At the end of the stream: the line left without its end, if any.
  std::string finish();

 private:
  enum class Escape { kNone, kStart, kSequence, kString, kStringEnd };
  std::string ended();  // the line so far, converted, then forgotten

  std::string line_;
  bool after_cr_ = false;
  Escape escape_ = Escape::kNone;
};

// True when `fd` is the journal's stream, as JOURNAL_STREAM ("DEV:INODE")
// names it.
bool is_journal_stream(int fd);

// Called first thing in main(), before any other descriptor is opened (a
// lock taken before would be held by the relay too): when standard output
// or error is the journal's stream, starts the relay and puts its pipe on
// those descriptors. Does nothing otherwise, or when no pipe or process
// can be had (the journal then gets the bytes as they are).
void relay_to_journal();

// True when `fd` (1 or 2) went to the journal when the run began (before
// the relay took its place).
bool goes_to_journal(int fd);

}  // namespace qiv
