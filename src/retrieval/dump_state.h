// The variables of the receiver dump.
#pragma once

#include <string>
#include <vector>

#include "runtime/observer.h"
#include "runtime/value_format.h"

namespace qiv {

struct DumpState {
  Number attempts = 0;       // attempts made so far, 0 to kDumpAttempts
  Number test_result = 0;    // result of the latest presence test, 0 or 1
  Number data_back = 0;      // 1 once a presence test has passed: the data came back
  Number column9 = 0;        // value of column 9 of the summary line
  Number column10 = 0;       // value of column 10 of the summary line
  std::string outcome;       // the outcome message
  std::string summary_line;  // the line the latest presence test found
  // Kept for those who watch the station (never written to the log):
  long listed = 0;                       // the whole count the last presence test read
  int archived = 0;                      // received files this dump put in the archive
  int held = 0;                          // received files left unarchived after this dump
  int set_aside = 0;                     // entries of local this dump moved into the holding
                                         // folder that are not received files
  std::vector<ArchivedFile> filed = {};  // the `archived` files, where they stand
};

}  // namespace qiv
