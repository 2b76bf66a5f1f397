// What reaches the journal: the lines cut and converted, then the relay
// itself between a process's standard output and a stream standing for
// the journal's.
#include "platform/journal_relay.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qiv {
namespace {

TEST(JournalLines, EachLineReadableOnce) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {"code page 437 with CR LF", "1 fichier(s) copi\x82(s)\r\n", "1 fichier(s) copié(s)\n"},
      {"UTF-8 as it is", "qiv1 : arrêt sur SIGTERM\n", "qiv1 : arrêt sur SIGTERM\n"},
      {"each line judged alone",
       "d\xE9"
       "but\r\nd\xC3\xA9"
       "but\n",
       "d\xCE\x98"
       "but\ndébut\n"},
      {"blank lines give nothing", "\r\n  \r\n\n\t\nfin\r\n", "fin\n"},
      {"trailing blanks go", "Volume  \t \r\n", "Volume\n"},
      {"a CR alone writes over the line", "10 %\r50 %\r100 %\r\n", "100 %\n"},
      {"controls go, tabs stay",
       "a\x07"
       "b\x08\tc\x7F\n",
       "ab\tc\n"},
      {"colours and a title go", "\x1B[1;31mAlerte\x1B[0m \x1B]0;titre\x07ok\x1B]2;t\x1B\\!\n",
       "Alerte ok!\n"},
      {"a two-byte escape goes",
       "\x1B"
       "cReset\n",
       "Reset\n"},
      {"C1 controls of UTF-8 go",
       "a\xC2\x85"
       "b\n",
       "ab\n"},
      {"an overlong form is no UTF-8", "\xC0\xAF\n", "└»\n"},
      {"NUL is left out", std::string("a\0b\n", 4), "ab\n"},
      {"the last line without its end", "sans fin", "sans fin\n"},
  };
  for (const Case& c : cases) {
    JournalLines j;
    std::string whole = j.take(c.bytes);
    whole += j.finish();
    EXPECT_EQ(whole, c.lines) << c.name;
    // Cut anywhere, the same lines.
    JournalLines k;
    std::string by_byte;
    for (char b : c.bytes) by_byte += k.take(std::string_view(&b, 1));
    by_byte += k.finish();
    EXPECT_EQ(by_byte, c.lines) << c.name << " (byte by byte)";
  }
}

TEST(JournalLines, ALongLineIsCutBetweenCharacters) {
  JournalLines j;
  const std::string e = "\xC3\xA9";  // é, two bytes
  std::string text = "a";
  for (size_t i = 0; i < JournalLines::kLongestLine; ++i) text += e;
  const std::string out = j.take(text + "\n");
  // Every piece is a line of its own, each valid UTF-8: together the text.
  std::string joined;
  size_t lines = 0;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string piece = out.substr(at, end - at);
    EXPECT_LE(piece.size(), JournalLines::kLongestLine + 1);
    EXPECT_EQ(piece.find("\xC3\xC3"), std::string::npos);
    joined += piece;
    at = end + 1;
    ++lines;
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(lines, 2u);
}

// A child whose standard output and error are one end of a socket pair,
// named by JOURNAL_STREAM as the journal's: it starts the relay, writes
// `bytes` to both, and exits. The other end's bytes, read to their end
// (the relay's exit).
std::string through_relay(const std::string& bytes, bool named_journal) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return "socketpair failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(sv[0]);
    ::dup2(sv[1], STDOUT_FILENO);
    ::dup2(sv[1], STDERR_FILENO);
    ::close(sv[1]);
    struct stat st {};
    ::fstat(STDOUT_FILENO, &st);
    const std::string stream = std::to_string((unsigned long long)st.st_dev) + ":" +
                               std::to_string((unsigned long long)st.st_ino);
    if (named_journal)
      ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
    else
      ::setenv("JOURNAL_STREAM", "1:2", 1);
    relay_to_journal();
    const bool out = goes_to_journal(STDOUT_FILENO), err = goes_to_journal(STDERR_FILENO);
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    n = ::write(STDERR_FILENO, "sur l'erreur\r\n", 14);
    if (out != named_journal || err != named_journal)
      n = ::write(STDOUT_FILENO, "goes_to_journal wrong\n", 22);
    ::_exit(0);
  }
  ::close(sv[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(sv[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  ::close(sv[0]);
  ::waitpid(child, nullptr, 0);
  return got;
}

TEST(JournalRelay, TheJournalGetsLinesOfUtf8) {
  EXPECT_EQ(through_relay("Vidage termin\x82\r\n", true), "Vidage terminé\nsur l'erreur\n");
}

TEST(JournalRelay, AnotherStreamGetsTheBytesAsTheyAre) {
  EXPECT_EQ(through_relay("Vidage termin\x82\r\n", false), "Vidage termin\x82\r\nsur l'erreur\r\n");
}

}  // namespace
}  // namespace qiv
