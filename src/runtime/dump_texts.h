// The texts of a dump that more than one program knows: the listing the
// presence test reads and the rule of its summary line, the command that
// clears local, the separator of the summary files. The controller
// (retrieval) writes and runs them; qivstation's readers of the log and
// its check of the interpreter read them from here.
#pragma once

#include <string_view>

namespace qiv {

// The listing of local the presence test writes and reads (in local).
inline constexpr std::string_view kListingFile = "f_dir";
inline constexpr std::string_view kListingCommand = "dir > f_dir";

// The command line that removes the received files of local: before each
// dump (what the archive holds) and after the filing.
inline constexpr std::string_view kClearCommand = "del r*.*";

// The line that ends each dump's record in the summary files.
inline constexpr std::string_view kSummarySeparator =
    "**********************************************************************";

// Whether `line`, read from its start, is the listing's summary line: its
// columns 11 to 17 read "fichier" (the count of files stands before them).
bool is_summary_line(std::string_view line);

}  // namespace qiv
