// The interpreter's own texts, in code page 437 (é 0x82, è 0x8A, ê 0x88,
// à 0x85, É 0x90). Kept in one place so that every command words the same
// failure the same way.
#pragma once

namespace qiv::cmd::msg {

inline constexpr const char* kFileNotFound = "Fichier introuvable";
inline constexpr const char* kPathNotFound = "Chemin d'acc\x8as introuvable";
inline constexpr const char* kInvalidDirectory = "R\x82pertoire non valide";
inline constexpr const char* kUnknownCommand = "Commande ou programme inconnu";
inline constexpr const char* kDriveLetter =
    "Pas de lettre de lecteur ici : un seul arbre de fichiers, chemins relatifs avec \\";
inline constexpr const char* kInvalidSwitch = "Param\x8atre non valide";
inline constexpr const char* kSyntax = "Syntaxe incorrecte";
inline constexpr const char* kMissingArgument = "Param\x8atre manquant";
inline constexpr const char* kTooManyArguments = "Trop de param\x8atres";
inline constexpr const char* kPipes = "Les tubes (|) ne sont pas pris en charge";
inline constexpr const char* kSeveralOntoFile =
    "Plusieurs fichiers ne peuvent pas \x88tre copi\x82s vers un seul fichier, rien n'est copi\x82";
inline constexpr const char* kCopyOntoItself =
    "Un fichier ne peut pas \x88tre copi\x82 sur lui-m\x88me";
inline constexpr const char* kInputIsOutput =
    "Ignor\x82, le fichier lu serait aussi celui qui est \x82"
    "crit";
inline constexpr const char* kNulInName = "Nom non valide (octet nul)";
inline constexpr const char* kNotRegular = "Ignor\x82, ce n'est pas un fichier ordinaire";
inline constexpr const char* kIsDirectory = "Ignor\x82, c'est un r\x82pertoire";
inline constexpr const char* kDiskFull =
    "Disque plein, copie abandonn\x82"
    "e";
inline constexpr const char* kReadError = "Erreur de lecture";
inline constexpr const char* kWriteError =
    "Erreur d'\x82"
    "criture";
inline constexpr const char* kCopied = "fichier(s) copi\x82(s)";
inline constexpr const char* kAccessDenied = "Acc\x8as refus\x82";
inline constexpr const char* kDirectoryNotEmpty = "R\x82pertoire non vide";
inline constexpr const char* kAlreadyExists = "Ce nom existe d\x82j\x85";
inline constexpr const char* kCannotCreate =
    "Impossible de cr\x82"
    "er le fichier";
inline constexpr const char* kCannotCreateDirectory =
    "Impossible de cr\x82"
    "er le r\x82pertoire";
inline constexpr const char* kCannotRemoveDirectory = "Impossible de supprimer le r\x82pertoire";
inline constexpr const char* kCannotRename = "Impossible de renommer";
inline constexpr const char* kCannotDelete = "Impossible de supprimer";
inline constexpr const char* kNotArchived = "Gard\x82, pas de copie identique dans l'archive";
inline constexpr const char* kInUse = "Gard\x82, fichier ouvert par un autre programme";
inline constexpr const char* kDestinationKept = "Non copi\x82, la destination garde son contenu";
inline constexpr const char* kHeldForController = "Gard\x82 pour le contr\x93leur";
inline constexpr const char* kWildcardTarget = "Nom de destination non valide (pas de * ni de ?)";
inline constexpr const char* kSeveralMatches = "Plusieurs fichiers correspondent";
inline constexpr const char* kEchoOn = "ECHO est actif";
inline constexpr const char* kEchoOff = "ECHO est inactif";
inline constexpr const char* kLabelNotFound = "\x90tiquette introuvable";
inline constexpr const char* kBatchMissing = "Fichier de commandes introuvable";
inline constexpr const char* kBatchOnly =
    "Commande r\x82serv\x82"
    "e aux fichiers de commandes";
inline constexpr const char* kTooDeep =
    "Trop d'appels de fichiers de commandes imbriqu\x82s, tous s'arr\x88tent";
inline constexpr const char* kTooManyCalls =
    "Trop d'appels de fichiers de commandes pour une m\x88me ligne, tous s'arr\x88tent";
inline constexpr const char* kCannotStart = "Impossible de lancer le programme";
inline constexpr const char* kNotDefined =
    "Variable d'environnement non d\x82"
    "finie";
inline constexpr const char* kUsage = "Usage : qivcmd [/C ligne de commande]";

// Listing words.
inline constexpr const char* kDirectoryOf = " R\x82pertoire de ";
// The presence test looks for the first seven letters in columns 11 to 17 of a listing, so this
// text must go on starting with "fichier".
inline constexpr const char* kFiles = "fichier(s)";
// Stands in the same columns of the last line of a listing, so it must not start with "fichier".
inline constexpr const char* kDirectories = "r\x82pertoire(s)";
inline constexpr const char* kBytes = "octets";
inline constexpr const char* kBytesFree = "octets libres";

}  // namespace qiv::cmd::msg
