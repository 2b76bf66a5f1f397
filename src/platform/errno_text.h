// The system's refusals (errno values) in French: the one table every
// program words a refusal by, the controller's start-up refusals, its
// reports and qivstation's lines alike. The interpreter's own messages,
// which depend on the command that failed, are its table of
// qivcmd/errno_messages.cc.
#pragma once

#include <string>

namespace qiv {

// The words for `errno_value` (UTF-8): "n'existe pas", "accès refusé",
// "disque plein", ...; one the table lacks is "erreur système N (ENAME)".
std::string errno_text(int errno_value);

// The same words without accents, for the texts that are plain ASCII (the
// port's and the lock's refusals, which the status files keep, and
// monitoring's reports): "acces refuse".
std::string errno_text_ascii(int errno_value);

}  // namespace qiv
