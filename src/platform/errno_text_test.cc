#include "platform/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qiv {
namespace {

TEST(ErrnoText, FrenchWordsAndTheirPlainForm) {
  struct Case {
    int errno_value;
    const char* words;
    const char* ascii;
  };
  const Case cases[] = {
      {ENOENT, "n'existe pas", "n'existe pas"},
      {EACCES, "accès refusé", "acces refuse"},
      {EISDIR, "c'est un répertoire", "c'est un repertoire"},
      {ENOSPC, "disque plein", "disque plein"},
      // One the table lacks keeps its number and its name.
      {EHOSTDOWN, "erreur système 112 (EHOSTDOWN)", "erreur systeme 112 (EHOSTDOWN)"},
      {100000, "erreur système 100000", "erreur systeme 100000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errno_text(c.errno_value), c.words);
    EXPECT_EQ(errno_text_ascii(c.errno_value), c.ascii);
  }
}

// Every row's plain form is ASCII: no accented letter is left unfolded.
TEST(ErrnoText, ThePlainFormIsAscii) {
  for (int e = 1; e < 134; ++e)
    for (const char c : errno_text_ascii(e)) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << e;
}

}  // namespace
}  // namespace qiv
