/*
 * Compares seven characters from column 11, case included; a line too short never matches.
 */
#include "runtime/dump_texts.h"

#include "runtime/value_format.h"

namespace qiv {
namespace {

constexpr std::string_view kSummaryWord = "fichier";

}  // namespace

bool is_summary_line(std::string_view line) {
  return middle_part(line, 11, int(kSummaryWord.size())) == kSummaryWord;
}

}  // namespace qiv
