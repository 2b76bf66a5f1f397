// Why a run ended, in words, for those who read it away from the screen
// (the service manager's status line, the journal).
#pragma once

#include <string>
#include <string_view>

#include "runtime/errors.h"

namespace qiv {

// A short French text (UTF-8) saying when a restart asked for comes:
// `after_session` 0 at the next moment of waiting that allows it, N after
// session N and its dump.
std::string restart_plan_text(int after_session);

// Writes "qiv1 : " and the stop's words (stop_words), as one line, to `fd`
// when `fd` is not a terminal (a terminal already shows the screen's own report). Never fails.
void report_stop_outside_terminal(const Stop& stop, int fd);

// Writes "qiv1 : " and `text`, as one line (control characters made
// blanks), to `fd` in one write. Never fails.
void report_line(int fd, std::string_view text);
// The same, only when `fd` is not a terminal.
void report_line_outside_terminal(std::string_view text, int fd);

// Writes "qiv1 : " and `message` (a start-up refusal, already written to
// standard output), as one line, to `fd` when `fd` is neither a terminal
// nor the file standard output goes to (a journal that takes both would
// show it twice). Never fails.
void report_refusal_outside_terminal(std::string_view message, int fd);

}  // namespace qiv
