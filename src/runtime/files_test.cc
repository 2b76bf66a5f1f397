/*
 * Exercises Files, the sequential channels, by setting up real files, driving a channel through
 * open, read, write and close, and comparing the lines, error numbers or bytes that result. Most
 * of the input tests go through one helper that reads a file to its end as the controller would,
 * so the end test, the reads and the final error 62 are checked together. Output is judged by what
 * the file on disk holds, not by what a channel reports of itself. Real process limits, links,
 * FIFOs and an injected fault bring about the failures. The last test stands apart from the
 * channels and compares whole files.
 */
#include "runtime/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "runtime/errors.h"
#include "testing/error_of.h"
#include "testing/fakes.h"
#include "testing/faulty_file_system.h"

namespace qiv {
namespace {

using testing::error_of;
using testing::file_exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Gives each test its own directory and its own set of channels. Tests that need a process-wide
// limit or signal setting change and restore it themselves.
class FilesTest : public ::testing::Test {
 protected:
  // Reads `name` as the controller does: lines while the end-of-file test
  // is false. Once it is true, a further read must find nothing.
  // `offsets`, when given, receives where each line began.
  std::vector<std::string> read_lines(const std::string& name, LineEnds ends = LineEnds::kCR,
                                      std::vector<long long>* offsets = nullptr) {
    std::vector<std::string> lines;
    files_.open(name, "I", 2);
    // at_end only looks at the next byte, so asking before each read takes nothing from the line
    // that follows.
    while (!files_.at_end(2)) {
      lines.push_back(files_.read_line(2, ends));
      // The offset belongs to the last line read, so it can only be asked for after read_line.
      if (offsets) offsets->push_back(files_.line_offset(2));
    }
    // With no byte left, read_line stops with an empty line and raises 62. The failed read takes
    // nothing and leaves the channel open, so the end test right after it must still be true.
    EXPECT_EQ(error_of([&] { files_.read_line(2, ends); }), err::kInputPastEnd) << name;
    EXPECT_TRUE(files_.at_end(2));
    files_.close(2);
    return lines;
  }

  // Members are destroyed in reverse order: files_ goes first and closes its channels, then dir_.
  // Keep this order so that no channel is still open when the directory object goes.
  TempDir dir_;
  Files files_;
};

TEST_F(FilesTest, ReadsLinesByTheirEndings) {
  // The lengths are chosen around the 128-byte block: 126 bytes and CR LF fill it exactly, while
  // 127 bytes and a CR fill it and leave the LF to open the next one.
  const std::string x126(126, 'x'), x127(127, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Each row holds a file and the lines expected with LineEnds::kCR. In "exactly one block" the
  // block comes back full, so no end is known yet; looking for more LFs after the CR reads on,
  // gets 0 bytes and only then finds the end. In "a CR after an LF is data" the LF was stored just
  // before, so the CR is stored too and the line runs on to the next CR: "a\n\rb".
  const Case cases[] = {
      {"empty file", "", {}},
      {"one line", "abc\r\n", {"abc"}},
      {"last line without CR LF", "a\r\nlast", {"a", "last"}},
      {"CR alone ends a line", "a\rb\r", {"a", "b"}},
      {"CR CR gives an empty line", "a\r\rb\r\n", {"a", "", "b"}},
      {"CR LF LF: the second LF is no line", "a\r\n\nb\r\n", {"a", "b"}},
      {"every LF after the CR is skipped", "a\r\n\n\n\nb", {"a", "b"}},
      {"CR LF CR LF", "a\r\n\r\n", {"a", ""}},
      {"lines ended by LF alone are one line", "a\nb\nc\n", {"a\nb\nc\n"}},
      {"a CR after an LF is data", "a\n\rb\r\n", {"a\n\rb"}},
      {"LF at the start is data", "\n\r\n", {"\n\r\n"}},
      {"only CR LF", "\r\n", {""}},
      {"end mark in the middle", std::string("ab\x1A") + "cd\r\n", {"ab"}},
      {"end mark first",
       "\x1A"
       "abc\r\n",
       {}},
      {"end mark after the last line", "a\r\n\x1A", {"a"}},
      {"end mark between CR and LF", "a\r\x1A\n", {"a"}},
      {"CR LF across the block edge", x127 + "\r\ny", {x127, "y"}},
      {"exactly one block", x126 + "\r\n", {x126}},
      {"end mark opening the second block",
       x126 + "\r\n\x1A"
              "zz\r\n",
       {x126}},
      {"a second block read on", x126 + "\r\n" + "second\r\n", {x126, "second"}},
  };
  for (const Case& c : cases) {
    write_file("in.txt", c.bytes);
    EXPECT_EQ(read_lines("in.txt"), c.lines) << c.what;
    // Where no LF stands alone, the session table's reading is the same.
    std::string without_crlf;
    // Drops each CR together with the LFs right behind it. An LF that is still there afterwards
    // stands alone and would split the line under kCRorLF, so such a row is not compared a second
    // time. For example "a\r\n\nb\r\n" becomes "ab" and is compared, while "a\nb\nc\n" keeps its
    // LFs and is passed over.
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      if (c.bytes[i] == '\r' && i + 1 < c.bytes.size() && c.bytes[i + 1] == '\n') {
        while (i + 1 < c.bytes.size() && c.bytes[i + 1] == '\n') ++i;
        // Here i stands on the last LF of the run, and the loop's own step moves past it.
        continue;
      }
      without_crlf += c.bytes[i];
    }
    if (without_crlf.find('\n') == std::string::npos) {
      EXPECT_EQ(read_lines("in.txt", LineEnds::kCRorLF), c.lines) << c.what;
    }
  }
}

// The session table's reading: an LF alone ends a line too, and each line
// says where in the file it began.
TEST_F(FilesTest, AnLfAloneEndsALineWhenAskedAndOffsetsFollowTheBytes) {
  const std::string x127(127, 'x'), a255(255, 'a'), c254(254, 'c');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
    std::vector<long long> offsets;
  };
  // An offset counts the bytes of the file, line ends included. In "mixed", a is at 0, CR LF at 1
  // and 2, b at 3, LF at 4 and c at 5. At the block edge the sum of block offset and position is
  // 128 both before the next block is read (0 + 128) and after it (128 + 0). In "LF then CR" the
  // LF ends the line and is not stored, so the CR after it is a line end and not data.
  const Case cases[] = {
      {"LF line ends", "a\nbc\nd\n", {"a", "bc", "d"}, {0, 2, 5}},
      {"mixed", "a\r\nb\nc", {"a", "b", "c"}, {0, 3, 5}},
      {"LF LF gives an empty line", "a\n\nb", {"a", "", "b"}, {0, 2, 3}},
      {"CR LF LF stays one line end", "a\r\n\nb", {"a", "b"}, {0, 4}},
      {"LF then CR: two line ends", "a\n\rb\r\n", {"a", "", "b"}, {0, 2, 3}},
      {"LF first", "\n\r\n", {"", ""}, {0, 1}},
      {"CR alone", "a\rb\r", {"a", "b"}, {0, 2}},
      {"LF across the block edge", x127 + "\ny", {x127, "y"}, {0, 128}},
      {"LF after 254 bytes", c254 + "\nx", {c254, "x"}, {0, 255}},
      {"LF right after a full piece ends it", a255 + "\nx", {a255, "x"}, {0, 256}},
      {"256 bytes", a255 + "b\n", {a255, "b"}, {0, 255}},
      {"end mark",
       "a\n\x1A"
       "b\n",
       {"a"},
       {0}},
  };
  for (const Case& c : cases) {
    write_file("in.txt", c.bytes);
    std::vector<long long> offsets;
    EXPECT_EQ(read_lines("in.txt", LineEnds::kCRorLF, &offsets), c.lines) << c.what;
    EXPECT_EQ(offsets, c.offsets) << c.what;
  }
}

TEST_F(FilesTest, LongLinesComeInPiecesOf255WithNoByteLost) {
  // lf_piece is 254 bytes and an LF, which makes a full piece whose last stored byte is the LF.
  const std::string a255(255, 'a'), b45(45, 'b'), lf_piece = std::string(254, 'c') + "\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // After 255 bytes the reader looks one byte further: a line end there belongs to the full piece,
  // so "255 bytes: one line" gives no empty line behind it. In "510 bytes" the first piece is
  // followed by another a and goes on; the second is followed by the CR, which is taken with both
  // LFs, and z starts the next line.
  const Case cases[] = {
      {"255 bytes: one line", a255 + "\r\nnext\r\n", {a255, "next"}},
      {"255 bytes, no CR", a255, {a255}},
      {"256 bytes", a255 + "b\r\n", {a255, "b"}},
      {"300 bytes, no CR", a255 + b45, {a255, b45}},
      {"510 bytes", a255 + a255 + "\r\n\n" + "z", {a255, a255, "z"}},
      // The CR after a piece ending with LF is data, as within one line.
      {"piece ending with LF", lf_piece + "\rb\r\n", {lf_piece, "\rb"}},
  };
  for (const Case& c : cases) {
    write_file("long.txt", c.bytes);
    EXPECT_EQ(read_lines("long.txt"), c.lines) << c.what;
  }
}

TEST_F(FilesTest, AShortBlockEndsTheDataEvenIfTheFileGrows) {
  // The block that came back short holds the end: bytes added to the file
  // afterwards are past it and never read.
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // In the first row the 4 bytes already make the block read by open a short one. In the second,
  // 126 bytes and CR LF fill a block, and "ab" is the short block after it.
  const Case cases[] = {
      {"first block short", "a\r\nb", {"a", "b"}},
      {"second block short", std::string(126, 'x') + "\r\nab", {std::string(126, 'x'), "ab"}},
  };
  for (const Case& c : cases) {
    write_file("grow.txt", c.bytes);
    files_.open("grow.txt", "I", 2);
    // This read must come before the append. In the second row it looks past the CR for LFs and so
    // fetches the 2-byte second block, which fixes the end of the data before the file grows.
    std::vector<std::string> lines{files_.read_line(2)};
    files_.open("grow.txt", "A", 3);
    files_.write_text(3, "cd\r\nmore\r\n");
    files_.close(3);
    while (!files_.at_end(2)) lines.push_back(files_.read_line(2));
    files_.close(2);
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

// Append starts at the physical end of the file and leaves an earlier 0x1A where it is. The new
// bytes are therefore on disk, but reading stops at the mark in front of them.
TEST_F(FilesTest, AppendedBytesBehindAnEndMarkAreNeverReadBack) {
  write_file("sum.txt", "a\r\n\x1A");
  files_.open("sum.txt", "A", 2);
  files_.write_text(2, "b");
  files_.line_end(2);
  files_.close(2);
  EXPECT_EQ(read_file("sum.txt"),
            "a\r\n\x1A"
            "b\r\n");
  EXPECT_EQ(read_lines("sum.txt"), std::vector<std::string>{"a"});
}

TEST_F(FilesTest, OutputEmptiesAppendKeepsAndCreates) {
  write_file("log.txt", "previous run\r\n");
  files_.open("log.txt", "O", 4);
  files_.write_text(4, "new");
  files_.close(4);
  EXPECT_EQ(read_file("log.txt"), "new");

  files_.open("log.txt", "a", 4);
  files_.write_text(4, "+more");
  files_.close(4);
  EXPECT_EQ(read_file("log.txt"), "new+more");

  // Were the file already there, finding it after the close would not show that append creates it,
  // so the test stops here in that case.
  ASSERT_FALSE(file_exists("fresh.sum"));
  files_.open("fresh.sum", "A", 4);
  files_.close(4);
  EXPECT_TRUE(file_exists("fresh.sum"));
  EXPECT_EQ(read_file("fresh.sum"), "");
}

TEST_F(FilesTest, EachItemIsInTheFileAsSoonAsItIsWritten) {
  files_.open("qiv1.out", "O", 4);
  struct Step {
    std::function<void()> write;
    const char* file_after;
  };
  // The steps build on one another, since the zones depend on the bytes already on the line. " 8.5
  // " is 5 bytes, so the first zone adds 14 - 5 = 9 blanks and " 10.25 " starts at column 14,
  // counted from 0. The line end sets the count back to 0 for the text that follows.
  const Step steps[] = {
      {[&] { files_.write_number(4, 8.5L); }, " 8.5 "},
      {[&] { files_.zone(4); }, " 8.5          "},
      {[&] { files_.write_number(4, 10.25L); }, " 8.5           10.25 "},
      {[&] { files_.line_end(4); }, " 8.5           10.25 \r\n"},
      {[&] { files_.write_text(4, "OK test trouve"); }, " 8.5           10.25 \r\nOK test trouve"},
      // 14 bytes on the line: a full zone of 14 blanks.
      {[&] { files_.zone(4); }, " 8.5           10.25 \r\nOK test trouve              "},
  };
  for (const Step& s : steps) {
    s.write();
    // The channel is still open here, so an item held back in a buffer until the close would be
    // missing from the file.
    EXPECT_EQ(read_file("qiv1.out"), s.file_after);
  }
}

TEST_F(FilesTest, TheLineByteCountIgnoresLineEndsInsideTexts) {
  files_.open("out.txt", "O", 2);
  files_.write_text(2, "ab\r\n");
  // The CR and LF inside the text count as two ordinary bytes, so the zone below adds 14 - 4 = 10
  // blanks. Only line_end sets the count back to 0.
  EXPECT_EQ(files_.line_bytes(2), 4);
  files_.zone(2);
  EXPECT_EQ(files_.line_bytes(2), 14);
  files_.line_end(2);
  EXPECT_EQ(files_.line_bytes(2), 0);
  files_.close(2);
  EXPECT_EQ(read_file("out.txt"), "ab\r\n" + std::string(10, ' ') + "\r\n");
}

TEST_F(FilesTest, OpenErrors) {
  ::mkdir("local", 0755);
  write_file("local/present.txt", "x");
  ::mkfifo("local/f_dir", 0644);  // a FIFO never holds an open up
  struct Case {
    const char* name;
    const char* mode;
    int error;
  };
  // The mode is judged by its first character alone, so "input" opens and " I" does not, and it is
  // judged before the name is looked up. A file used as a directory, as in
  // "local\\present.txt\\x", counts as a missing path and not as a missing file.
  const Case cases[] = {
      {"present.txt", "", err::kBadMode},
      {"present.txt", "X", err::kBadMode},
      {"present.txt", " I", err::kBadMode},
      {"", "O", err::kBadFileName},
      {"missing.txt", "I", err::kFileNotFound},
      {"..\\nowhere\\missing.txt", "I", err::kPathNotFound},
      {"nowhere\\new.txt", "O", err::kPathNotFound},
      {"nowhere\\remote.sum", "A", err::kPathNotFound},
      {"local\\present.txt\\x", "I", err::kPathNotFound},
      {"local", "I", err::kAccessDenied},
      {"local", "O", err::kAccessDenied},
      {"local", "A", err::kAccessDenied},
      {"local\\f_dir", "I", err::kAccessDenied},
      {"local\\f_dir", "O", err::kAccessDenied},
      {"local\\f_dir", "A", err::kAccessDenied},
      {"LOCAL\\PRESENT.TXT", "i", 0},
      {"local\\present.txt", "input", 0},
      {"local\\new.txt", "output", 0},
      {"local\\present.txt", "Append", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { files_.open(c.name, c.mode, 2); }), c.error)
        << c.name << " " << c.mode;
    EXPECT_EQ(files_.is_open(2), c.error == 0) << c.name << " " << c.mode;
    // Closing a channel that a refused open left closed is no error, so this can run after each
    // row and free the channel for the next.
    files_.close(2);
  }
  // The rows that succeed on this file open it for input or append and write nothing. An output
  // row would empty it.
  EXPECT_EQ(read_file("local/present.txt"), "x");
}

TEST_F(FilesTest, ASecondOpenOnAnOpenChannelFailsAndLeavesIt) {
  files_.open("first.txt", "O", 2);
  // The channel is checked before the path is opened, which is why second.txt must not come into
  // being.
  EXPECT_EQ(error_of([&] { files_.open("second.txt", "O", 2); }), err::kAlreadyOpen);
  EXPECT_FALSE(file_exists("second.txt"));
  files_.write_text(2, "still first");
  files_.close(2);
  files_.close(2);  // a closed channel: no error
  EXPECT_EQ(read_file("first.txt"), "still first");
}

TEST_F(FilesTest, OperationsOnAChannelInTheWrongState) {
  write_file("in.txt", "line\r\n");
  files_.open("in.txt", "I", 2);
  files_.open("out.txt", "O", 3);
  files_.open("app.txt", "A", 4);
  struct Operation {
    const char* name;
    std::function<void(int)> run;
    // True for the operations that need an input channel; the others need output or append.
    bool reads;
  };
  const Operation operations[] = {
      {"write text", [&](int ch) { files_.write_text(ch, "x"); }, false},
      {"write number", [&](int ch) { files_.write_number(ch, 1); }, false},
      {"zone", [&](int ch) { files_.zone(ch); }, false},
      {"line end", [&](int ch) { files_.line_end(ch); }, false},
      {"read line", [&](int ch) { files_.read_line(ch); }, true},
      {"end test", [&](int ch) { files_.at_end(ch); }, true},
  };
  for (const Operation& op : operations) {
    // Channel 9 is never opened here. An unknown channel is reported before the mode is
    // considered, so readers and writers give the same error.
    EXPECT_EQ(error_of([&] { op.run(9); }), err::kBadChannel) << op.name;
    if (op.reads) {
      EXPECT_EQ(error_of([&] { op.run(3); }), err::kBadMode) << op.name << " on output";
      EXPECT_EQ(error_of([&] { op.run(4); }), err::kBadMode) << op.name << " on append";
    } else {
      EXPECT_EQ(error_of([&] { op.run(2); }), err::kBadMode) << op.name << " on input";
    }
  }
  // Nothing was written to the input file, and its line is still there.
  EXPECT_EQ(files_.read_line(2), "line");
  EXPECT_EQ(read_file("in.txt"), "line\r\n");
}

TEST_F(FilesTest, NamesResolveWithoutRegardToCase) {
  write_file("QIV1.OUT", "old");
  ::mkdir("local", 0755);
  ::mkdir("pgm", 0755);
  write_file("local/Remote.Sum", "a\r\n");
  // The names below climb with "..", so they reach the files just made only from inside pgm. If
  // the change of directory fails, the test must stop before it opens anything one level too high.
  ASSERT_EQ(::chdir("pgm"), 0);

  files_.open("..\\qiv1.out", "O", 4);  // the existing file, emptied
  files_.write_text(4, "new");
  files_.open("..\\LOCAL\\remote.sum", "A", 2);
  files_.write_text(2, "b\r\n");
  files_.open("..\\local\\New.Txt", "O", 3);  // created with the case written
  files_.close_all();

  EXPECT_EQ(read_file("../QIV1.OUT"), "new");
  // A second file in the case as typed would mean that the open had created a new one instead of
  // emptying QIV1.OUT.
  EXPECT_FALSE(file_exists("../qiv1.out"));
  EXPECT_EQ(read_file("../local/Remote.Sum"), "a\r\nb\r\n");
  EXPECT_TRUE(file_exists("../local/New.Txt"));
}

TEST_F(FilesTest, OnlyTheFirst255CharactersOfANameCount) {
  // The name passed is 255 + 7 = 262 characters long, and open cuts it back to these 255 before it
  // resolves the path.
  const std::string kept(255, 'n');
  files_.open(kept + "ignored", "O", 2);
  files_.close(2);
  EXPECT_TRUE(file_exists(kept));
}

TEST_F(FilesTest, AFullDiskRaises61) {
  // Declared before the override that points to it, so it outlives the override.
  testing::FaultyFileSystem faulty;
  faulty.fail(testing::FsOp::kWrite, 1, ENOSPC, true, "full.txt");
  FileSystemOverride use(&faulty);
  files_.open("full.txt", "O", 2);
  EXPECT_EQ(error_of([&] { files_.write_text(2, "x"); }), err::kDiskFull);
  // The fault is still there for the next write, so line_end fails with the same number.
  EXPECT_EQ(error_of([&] { files_.line_end(2); }), err::kDiskFull);
}

// Output and append write only a regular file of one name: whatever else
// stands under the name is refused with 75 and left exactly as it was.
TEST_F(FilesTest, OutputNeverGoesThroughALinkOrIntoASpecialFile) {
  ::mkdir("DATA", 0755);
  write_file("DATA/r1.obs", "archived");
  ::symlink("DATA/r1.obs", "qiv1.out");
  ::symlink("DATA/r1.obs", "f_dir");
  ::symlink("DATA/nowhere", "dangling");
  ::link("DATA/r1.obs", "hard.txt");
  ::mkfifo("fifo", 0644);
  // The look at the name uses lstat, so each symbolic link is seen as a link, dangling or not, and
  // is refused before the open could empty or create its target. hard.txt is a regular file but
  // has a link count of 2, and the FIFO and /dev/null are not regular files.
  for (const char* name : {"qiv1.out", "f_dir", "dangling", "hard.txt", "fifo", "/dev/null"}) {
    for (const char* mode : {"O", "A"}) {
      EXPECT_EQ(error_of([&] { files_.open(name, mode, 2); }), err::kAccessDenied)
          << name << " " << mode;
      EXPECT_FALSE(files_.is_open(2));
    }
  }
  EXPECT_EQ(read_file("DATA/r1.obs"), "archived");
  EXPECT_FALSE(file_exists("DATA/nowhere"));
  struct stat st;
  // stat would follow the link and report r1.obs, so only lstat can show that the link is still
  // there.
  ASSERT_EQ(::lstat("qiv1.out", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself is not replaced either";
}

// A piece that goes on from a longer line says so, and only then.
TEST_F(FilesTest, PiecesOfALongLineAreMarkedAsCut) {
  const std::string a255(255, 'a');
  write_file("long.txt", a255 + a255 + "b\r\n" + a255 + "\r\n" + a255);
  files_.open("long.txt", "I", 2);
  std::vector<std::pair<size_t, bool>> seen;
  while (!files_.at_end(2)) {
    const std::string piece = files_.read_line(2);
    seen.emplace_back(piece.size(), files_.line_cut(2));
  }
  files_.close(2);
  // The first two pieces are followed by a data byte, a and then b, so their line goes on. The b
  // ends at its CR. The next 255 bytes are followed by a CR and the last 255 by the end of the
  // data, so both are complete lines.
  const std::vector<std::pair<size_t, bool>> expected = {
      {255, true}, {255, true}, {1, false}, {255, false}, {255, false}};
  EXPECT_EQ(seen, expected);
}

TEST_F(FilesTest, AShortWriteRaises61AndKeepsWhatWasWritten) {
  struct sigaction ignore = {}, old_action;
  // A write past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
  // the write fails with an error number instead.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  struct rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  files_.open("small.txt", "O", 2);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 10;
  ::setrlimit(RLIMIT_FSIZE, &limit);

  files_.write_text(2, "12345678");
  // 8 bytes are in the file and the limit is 10, so only "ab" of these 6 bytes fits and the short
  // count raises the error. The next write finds no room at all. The results are kept in variables
  // and checked after the limit is restored, because the limit holds for the whole process, the
  // test's own output included.
  const int short_write = error_of([&] { files_.write_text(2, "abcdef"); });
  const int no_room = error_of([&] { files_.write_text(2, "z"); });

  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(short_write, err::kDiskFull);
  EXPECT_EQ(no_room, err::kDiskFull);
  EXPECT_EQ(read_file("small.txt"), "12345678ab");
}

TEST_F(FilesTest, TooManyOpenFilesRaises67) {
  struct rlimit old_limit;
  ::getrlimit(RLIMIT_NOFILE, &old_limit);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 64;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  int error = 0;
  // The limit of 64 covers descriptors the process already holds, such as its standard streams, so
  // with those open the opens run out before 64 channels. Each open takes a fresh channel number,
  // since a repeated one would fail with kAlreadyOpen.
  for (int channel = 1; channel <= 64 && error == 0; ++channel) {
    error = error_of([&] { files_.open("f" + std::to_string(channel), "O", channel); });
  }
  // Gives the descriptors back before the check, which may need some itself.
  files_.close_all();
  ::setrlimit(RLIMIT_NOFILE, &old_limit);
  EXPECT_EQ(error, err::kTooManyFiles);
}

TEST_F(FilesTest, CloseAllFreesEveryChannel) {
  files_.open("a.txt", "O", 2);
  files_.open("b.txt", "O", 4);
  files_.close_all();
  EXPECT_FALSE(files_.is_open(2));
  EXPECT_FALSE(files_.is_open(4));
  // Asking a closed channel for its count gives 0 and raises nothing.
  EXPECT_EQ(files_.line_bytes(4), 0);
  files_.open("a.txt", "I", 2);  // the channel can be opened again
  EXPECT_TRUE(files_.at_end(2));
}

TEST(SameFileBytes, ComparesContentsAndSaysWhyNot) {
  TempDir dir;
  ::mkdir("DATA", 0755);
  write_file("r1.dat", "receiver data");
  write_file("DATA/r1.dat", "receiver data");
  write_file("DATA/R2.DAT", "receiver dat");
  write_file("r2.dat", "receiver data");
  write_file("r3.dat", "receiver dbta");
  write_file("DATA/r3.dat", "receiver data");
  write_file("e1", "");
  write_file("e2", "");
  // The two big files differ in their last byte alone, so an answer based on the size or on the
  // first bytes would be wrong.
  std::string big(10000, 'q');
  write_file("big1", big);
  big[9999] = 'Q';
  write_file("big2", big);
  struct Case {
    const char* a;
    const char* b;
    bool same;
    int why;
  };
  // A false result with why 0 means that both files were read and differ; any other why means that
  // one could not be read. R2.DAT is one byte shorter than r2.dat.
  const Case cases[] = {
      {"r1.dat", "DATA\\r1.dat", true, 0},
      {"R1.DAT", "data\\R1.dat", true, 0},
      {"r2.dat", "DATA\\r2.dat", false, 0},  // sizes differ
      {"r3.dat", "DATA\\r3.dat", false, 0},  // same size, one byte differs
      {"big1", "big2", false, 0},            // differs in the last chunk
      {"e1", "e2", true, 0},
      {"r4.dat", "DATA\\r1.dat", false, err::kFileNotFound},
      {"r1.dat", "DATA\\r4.dat", false, err::kFileNotFound},
      {"r1.dat", "ARCHIVE\\r1.dat", false, err::kPathNotFound},
  };
  for (const Case& c : cases) {
    // Starts at a value no row expects, so a 0 afterwards must have been set by the call.
    int why = -1;
    EXPECT_EQ(same_file_bytes(c.a, c.b, &why), c.same) << c.a << " " << c.b;
    EXPECT_EQ(why, c.why) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace qiv
