#include "runtime/dump_texts.h"

#include <gtest/gtest.h>

namespace qiv {
namespace {

// The presence test, history's reader of the log and check's test of the
// interpreter all end a listing at this line.
TEST(SummaryLine, FichierInColumnsElevenToSeventeen) {
  struct Case {
    const char* line;
    bool summary;
  };
  const Case cases[] = {
      {"        2 fichier(s)            1 024 octets", true},
      {"       12 fichiers", true},
      {"        2 fichier", true},       // ends at column 17
      {"        2 fichie", false},       // too short
      {"       2 fichier(s)", false},    // one column early
      {"         2 fichier(s)", false},  // one column late
      {"R355A    OBS        1 024", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_summary_line(c.line), c.summary) << c.line;
}

}  // namespace
}  // namespace qiv
