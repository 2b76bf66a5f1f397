/*
 * Words an errno value in French by a linear search of kRows, and builds a text around the number
 * when no row matches. The ASCII form is derived from that finished text, so a change to a row
 * reaches both forms. The two functions share only constant tables.
 */
#include "platform/errno_text.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace qiv {
namespace {

struct Row {
  int errno_value;
  const char* words;
};

constexpr Row kRows[] = {
    {ENOENT, "n'existe pas"},
    {ENOTDIR, "un élément du chemin n'est pas un répertoire"},
    {EACCES, "accès refusé"},
    {EPERM, "accès refusé"},
    {EROFS, "système de fichiers en lecture seule"},
    {EISDIR, "c'est un répertoire"},
    {EEXIST, "existe déjà"},
    {ENOTEMPTY, "répertoire non vide"},
    {ELOOP, "trop de liens symboliques"},
    {ENAMETOOLONG, "nom trop long"},
    {ENXIO, "aucun lecteur ou périphérique absent"},
    {ENODEV, "périphérique absent"},
    {ENOTTY, "périphérique d'un autre type"},
    {EBUSY, "occupé"},
    {EAGAIN, "occupé pour l'instant"},
    {EIO, "erreur d'entrée-sortie"},
    {ENOSPC, "disque plein"},
    {EDQUOT, "quota du disque atteint"},
    {EFBIG, "fichier trop grand"},
    {EMFILE, "trop de fichiers ouverts"},
    {ENFILE, "trop de fichiers ouverts"},
    {ENOMEM, "mémoire insuffisante"},
    {ENOSYS, "non disponible sur cette machine"},
    {ENOEXEC, "n'est pas un programme"},
    {ETXTBSY, "programme occupé"},
    {EXDEV, "sur un autre système de fichiers"},
    {ECONNREFUSED, "connexion refusée"},
    {ETIMEDOUT, "délai dépassé"},
    {EINVAL, "valeur refusée"},
};

// The accented letters of the table, and their plain letters.
struct Fold {
  std::string_view accented;
  char plain;
};

// An accented letter used in kRows or in the fallback text needs an entry here, or its UTF-8 bytes
// reach the ASCII form unchanged.
constexpr Fold kFolds[] = {{"é", 'e'}, {"è", 'e'}, {"ê", 'e'}, {"à", 'a'}, {"ô", 'o'}, {"ç", 'c'}};

}  // namespace

std::string errno_text(int errno_value) {
  for (const Row& r : kRows)
    if (r.errno_value == errno_value) return r.words;
  // This GNU function returns null for a number it does not know, so 100000 gets no name in
  // parentheses.
  const char* name = ::strerrorname_np(errno_value);
  return "erreur système " + std::to_string(errno_value) +
         (name ? std::string(" (") + name + ")" : std::string());
}

std::string errno_text_ascii(int errno_value) {
  const std::string words = errno_text(errno_value);
  std::string out;
  for (size_t i = 0; i < words.size();) {
    bool folded = false;
    for (const Fold& f : kFolds) {
      // Compares whole UTF-8 sequences: è is two bytes, so i moves by two while out grows by one,
      // and the six bytes of accès become the five of acces.
      if (std::string_view(words).substr(i, f.accented.size()) == f.accented) {
        out += f.plain;
        i += f.accented.size();
        folded = true;
        break;
      }
    }
    if (!folded) out += words[i++];
  }
  return out;
}

}  // namespace qiv
