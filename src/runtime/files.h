// Sequential files on numbered channels.
//
// A channel is closed or open in one mode: input, output or append. Output
// items are handed to the platform at once, each as one write(2), so a stop
// finds nothing left to write. Input is read ahead in blocks of 128 bytes;
// the byte 0x1A, or the physical end of the file, ends the readable data.
// Lines end with CR LF when written; when read, a CR ends the line and the
// LF bytes that follow it are skipped, and for the session table an LF
// alone ends a line too (Files::read_line says the rest).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "runtime/value_format.h"

namespace qiv {

// Where a line read from an input channel ends.
enum class LineEnds {
  kCR,      // at a CR only; an LF is data (every file but the session table)
  kCRorLF,  // also at an LF alone, so a file written with LF line ends reads
            // line by line; a file of CR LF lines reads as with kCR
};

class Files {
 public:
  Files() = default;
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  ~Files();  // closes every channel

  // Opens `name` (a station file name, resolved by dospath::resolve) in the
  // mode given by the first letter of `mode` (I, O or A, either case) on
  // `channel`. Errors: 54 bad mode, 64 empty name, 55 channel open, 53 no
  // such file (input), 76 no such directory, 75 access denied, 67 too many
  // files, others as the platform's reason maps. Output and append never
  // follow a final symbolic link and write only a regular file that has no
  // other name: anything else under the name (a link, a directory, a FIFO,
  // a device, a hard link to another file) is refused with 75 before it is
  // opened, and nothing changes.
  void open(std::string_view name, std::string_view mode, int channel);
  // Output items (output and append channels): 52 channel not open, 54
  // input channel, 61 short write (disk full), others as mapped.
  void write_text(int channel, std::string_view text);
  void write_number(int channel, Register x);
  void zone(int channel);      // 14 - (count mod 14) blanks
  void line_end(int channel);  // CR LF; the line byte count becomes 0
  // Reads the next line (input channels; 52, 54). Error 62 when no byte is
  // left. A CR ends the line, except right after an LF stored in it (the CR
  // is then data), and the LFs right after that CR are skipped. With
  // LineEnds::kCRorLF an LF ends the line as well (and so is never stored).
  // A line holds at most 255 bytes: a longer line is delivered in pieces of
  // 255 bytes, the rest coming with the next reads, so no byte is lost; a
  // line end right after a full piece ends that piece's line (a CR only when
  // it would end the line there).
  std::string read_line(int channel, LineEnds ends = LineEnds::kCR);
  // The offset in the file of the first byte of the last line read from
  // `channel` (0 when not open or nothing was read).
  long long line_offset(int channel) const;
  // True when the last line read from `channel` was such a piece and its
  // line goes on: the next read continues it and is no line start.
  bool line_cut(int channel) const;
  // True when no byte is left to read (input channels; 52, 54).
  bool at_end(int channel);
  // Flushes what was written on the output or append `channel` to the disk
  // (fsync), so a power cut cannot take it back (52, 54 on input; a failure
  // raises the mapped error).
  void sync(int channel);
  // sync(), when something was written on `channel` since it was opened or
  // last flushed; nothing when it is not open for output. A failure is not
  // raised: what was written waits for the next flush, and sync() says the
  // fault. For the points where the run only wants its record on disk
  // early (before a command, at the stop), never to stop for it.
  void sync_written(int channel);
  // Closes `channel`; a channel that is not open is no error.
  void close(int channel);
  // Closes every channel, ignoring failures (the program stop).
  void close_all();
  // Bytes written on the current line of `channel` (0 when not open).
  long long line_bytes(int channel) const;
  bool is_open(int channel) const;

 private:
  struct Channel {
    int fd = -1;
    char mode = 'O';  // 'I', 'O' or 'A'
    long long line_bytes = 0;
    // Output: bytes were written since the channel was opened or flushed.
    bool unsynced = false;
    // Input: the block read ahead. When a read gave fewer than 128 bytes the
    // end mark stands after them (end_mark), and nothing more is read.
    unsigned char block[128] = {};
    int block_len = 0;           // bytes of `block` that hold data
    int block_pos = 0;           // the next byte to take
    long long block_offset = 0;  // the file offset of block[0]
    long long line_offset = 0;   // where the last line read began
    bool end_mark = false;
    // The last piece delivered was a full 255 bytes ending with LF, so a CR
    // that comes first in the next read is data, as within one line.
    bool piece_ended_lf = false;
    // The last piece delivered was cut from a longer line.
    bool cut = false;
  };
  Channel& output_channel(int channel);
  Channel& input_channel(int channel);
  void write_bytes(Channel& c, std::string_view bytes);
  // Reads the next block; raises the mapped error when the read fails.
  void fill_block(Channel& c);
  // The next readable byte, or -1 at the end of the readable data (the end
  // mark, in the file or after a short block). Does not take it.
  int peek(Channel& c);

  std::map<int, Channel> channels_;
};

// True when the two station files hold the same bytes. Sets `*why` to the
// run-time error number that reading them met (53 when one is missing), or
// to 0 when both were read.
bool same_file_bytes(std::string_view name_a, std::string_view name_b, int* why);

// Why a copy of the station file `source` into the station directory
// `directory` did not arrive, as a run-time error number: 76 when the
// directory is missing; otherwise what writing the same bytes there meets
// now (61 full, 70 read-only, 75 refused, 72 a device fault), found by
// writing them to a scratch file that is removed again; failing that, what
// reading the copy met (`read_error`), or 57.
int copy_failure(std::string_view source, std::string_view directory, int read_error);

}  // namespace qiv
