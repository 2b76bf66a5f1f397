#include "qivcmd/interpreter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qivcmd/listing.h"
#include "qivcmd/messages.h"
#include "testing/fakes.h"

// POSIX leaves this declaration to the program; the interpreters under test start from the test
// process's own environment.
extern char** environ;

namespace qiv::cmd {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::write_file;

// Writes a shell script and sets its execute bit. The program's exit status is that of the last
// command in `body`, or the number given to its "exit".
void make_program(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

// `from` must not be empty: an empty text matches at every position and the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a `to` that itself contains `from` is not
  // replaced again.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

class InterpreterTest : public ::testing::Test {
 protected:
  // Empties both sinks first, so the assertions after a call see that line's output alone.
  // Everything else in the interpreter stays as the previous line left it.
  int run(const std::string& line) {
    out_.bytes.clear();
    err_.bytes.clear();
    return shell_.run_line(line);
  }
  // What the batch echo shows before a line.
  std::string prompt() const { return display_name(current_directory()) + ">"; }

  // Declared first, so the directory is there before the interpreter is built and outlives it:
  // members are destroyed in reverse order.
  testing::TempDir dir_;
  // These must come before `shell_`, which keeps hold of both sinks for its whole life.
  StringOutput out_, err_;
  Interpreter shell_{out_, err_, Environment::from(environ)};
};

// The command table checks a line's arguments before its command runs, in
// each command's own order: CD and DIR meet a name too many where
// it stands and look at drive letters last; the others look at every word
// (switch, drive letter) first and count the names afterwards.
TEST_F(InterpreterTest, CommandTableChecksArgumentsFirst) {
  // Builds the whole expected line: "b" as subject gives the message, " - b" and CR LF; without a
  // subject the line ends right after the message.
  auto said = [](const char* message, const std::string& subject = "") {
    return std::string(message) + (subject.empty() ? "" : " - " + subject) + "\r\n";
  };
  struct Case {
    const char* line;
    std::string err;
  };
  // Rows with two faults show which one wins. "cd a b /x" reports b and never reaches /x, while
  // "ren a b c /x" reports /x although c is also one name too many. "chdir c: d:" complains of the
  // count, not of the drive letter. "copy /y" has a valid switch but no name, so it counts as a
  // missing argument. Subjects are quoted as typed, in their own case.
  const Case cases[] = {
      {"cd a b /x", said(msg::kTooManyArguments, "b")},
      {"chdir c: d:", said(msg::kTooManyArguments, "d:")},
      {"cd c:\\x", said(msg::kDriveLetter, "c:\\x")},
      {"CD /x", said(msg::kInvalidSwitch, "/x")},
      {"dir /w /P a b", said(msg::kTooManyArguments, "b")},
      {"dir /s", said(msg::kInvalidSwitch, "/s")},
      {"dir a:", said(msg::kDriveLetter, "a:")},
      {"copy c:x /Z", said(msg::kDriveLetter, "c:x")},
      {"copy x /y /-Y /v /b /Z", said(msg::kInvalidSwitch, "/Z")},
      {"copy /y", said(msg::kMissingArgument)},
      {"del", said(msg::kMissingArgument)},
      {"erase /q /f", said(msg::kMissingArgument)},
      {"del x /y", said(msg::kInvalidSwitch, "/y")},
      {"ren a b c /x", said(msg::kInvalidSwitch, "/x")},
      {"rename a b c", said(msg::kTooManyArguments, "c")},
      {"ren a", said(msg::kMissingArgument)},
      {"ren a:x b", said(msg::kDriveLetter, "a:x")},
      {"md", said(msg::kMissingArgument)},
      {"mkdir c:x", said(msg::kDriveLetter, "c:x")},
      {"rd /s x", said(msg::kInvalidSwitch, "/s")},
      {"rmdir", said(msg::kMissingArgument)},
      {"type", said(msg::kMissingArgument)},
      {"type x /p", said(msg::kInvalidSwitch, "/p")},
      {"goto fin", said(msg::kBatchOnly, "GOTO")},
      {"shift", said(msg::kBatchOnly, "SHIFT")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), 1);
    // Comparing the whole text also proves that one fault alone is reported for each line.
    EXPECT_EQ(err_.bytes, c.err);
    EXPECT_EQ(out_.bytes, "") << "nothing ran";
  }
}

TEST_F(InterpreterTest, Echo) {
  struct Case {
    const char* line;
    const char* out;
  };
  // The rows run in order on one interpreter: the two state queries in the middle and at the end
  // depend on the OFF and On rows before them. One character after the name is dropped, so "echo
  // deux blancs " keeps its second blank and its trailing one, and "ECHO.OFF" prints OFF. A tail
  // of blanks alone asks for the state, as no tail does.
  const Case cases[] = {
      {"ECHO bonjour", "bonjour\r\n"},
      {"echo  deux blancs ", " deux blancs \r\n"},
      {"ECHO.", "\r\n"},
      {"echo.suite", "suite\r\n"},
      {"@echo a", "a\r\n"},
      {"ECHO", "ECHO est actif\r\n"},
      {"ECHO   ", "ECHO est actif\r\n"},
      {"ECHO OFF", ""},
      {"echo", "ECHO est inactif\r\n"},
      {"ECHO.OFF", "OFF\r\n"},  // shown, not obeyed
      {"Echo On", ""},
      {"ECHO", "ECHO est actif\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), 0);
    EXPECT_EQ(out_.bytes, c.out);
  }
}

TEST_F(InterpreterTest, ListingRedirectedIntoItsDirectoryCountsItsOwnFile) {
  write_file("r1.obs", "12345");
  write_file("remote.sum", "x");
  ::mkdir("sub", 0755);
  // The redirection creates f_dir before the listing is made, so the command meets its own output
  // file in the directory.
  EXPECT_EQ(run("dir > f_dir"), 0);
  EXPECT_EQ(out_.bytes, "") << "all of it went to the file";
  const std::string listing = read_file("f_dir");
  // In UTF-8 the accented letter would take two bytes; the single \x82 shows that no conversion
  // took place on the way to the file.
  EXPECT_EQ(listing.rfind(" R\x82pertoire de ", 0), 0u) << "code page 437 in a file";
  // Three files: r1.obs with 5 bytes, remote.sum with 1 and f_dir with 0, which makes 6. The
  // directory "sub" is not counted.
  EXPECT_NE(listing.find("        3 fichier(s)              6 octets\r\n"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find(" 0 f_dir\r\n"), std::string::npos) << "listed, empty, while written";

  EXPECT_EQ(run("DIR>>f_dir"), 0);
  const std::string twice = read_file("f_dir");
  // The first listing must still be there byte for byte as the start of the file: ">>" appends and
  // does not truncate.
  EXPECT_EQ(twice.substr(0, listing.size()), listing);
  // The search starts where the first listing ends, so only the appended one can satisfy it.
  EXPECT_NE(twice.find("fichier(s)", listing.size()), std::string::npos);
}

TEST_F(InterpreterTest, RedirectionFilesAndTheirFailures) {
  // The blank before ">" belongs to the echoed text, hence the blank before CR LF below; "ajout>>"
  // has none and its line ends at once.
  EXPECT_EQ(run("echo caf\x82 > sortie.txt"), 0);
  EXPECT_EQ(read_file("sortie.txt"), "caf\x82 \r\n");
  // The existing sortie.txt must be the one that grows, which the next check reads under its own
  // name; a second file named in capitals would leave it unchanged.
  EXPECT_EQ(run("echo ajout>>SORTIE.TXT"), 0) << "found without regard to case";
  EXPECT_EQ(read_file("sortie.txt"), "caf\x82 \r\najout\r\n");
  EXPECT_EQ(run("echo x > NUL"), 0);

  // The status is TYPE's own failure: the redirection itself succeeded and leaves its file behind.
  EXPECT_EQ(run("type absent.txt > vide.txt"), 1);
  EXPECT_TRUE(file_exists("vide.txt")) << "created before the command ran";

  ::mkfifo("tube", 0644);
  // Opening a FIFO for writing normally blocks until a reader opens it, so a plain open would stop
  // the test here.
  EXPECT_EQ(run("dir > tube"), 1) << "a FIFO nobody reads must not hang the interpreter";

  struct Case {
    const char* line;
    const char* message;
  };
  // "type < absent.txt" also lacks a name for TYPE, yet the missing input file is what gets
  // reported: redirections are put in place before the command's arguments are checked.
  const Case cases[] = {
      {"echo x > nowhere\\f", "Chemin d'acc\x8as introuvable - nowhere\\f"},
      {"type < absent.txt", "Fichier introuvable - absent.txt"},
      {"echo x > C:\\f", "lecteur"},
      {"echo x >", "Syntaxe incorrecte"},
      {"dir | more", "tubes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), 1);
    EXPECT_NE(err_.bytes.find(c.message), std::string::npos) << err_.bytes;
  }
}

// Output redirections write only a regular file of one name: a link (to an
// archived file, say), a FIFO or a directory under the name is refused and
// left as it is, and the command does not run.
TEST_F(InterpreterTest, RedirectionsNeverWriteThroughALink) {
  ::mkdir("DATA", 0755);
  // The content is compared at the end; the symbolic link f_dir and the hard link "hard" both lead
  // to this file.
  write_file("DATA/r1.obs", "archived");
  ::symlink("DATA/r1.obs", "f_dir");
  ::symlink("DATA/absent", "dangling");
  ::link("DATA/r1.obs", "hard");
  ::mkdir("rep", 0755);
  // Each kind of name needs its own refusal. "hard" is a regular file and can be told from an
  // ordinary one only by its link count. "dangling" points at nothing, so an open that creates
  // files would make DATA/absent through it.
  for (const char* line : {"dir > f_dir", "echo x >> f_dir", "echo x > dangling", "dir > hard",
                           "echo x >> hard", "echo x > rep"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run(line), 1);
    // Either message will do, "Ignoré" or "Accès refusé": which one appears depends on the kind of
    // file met.
    EXPECT_TRUE(err_.bytes.find("Ignor\x82") != std::string::npos ||
                err_.bytes.find("Acc\x8as refus\x82") != std::string::npos)
        << err_.bytes;
  }
  EXPECT_EQ(read_file("DATA/r1.obs"), "archived");
  // Proves that "echo x > dangling" did not create the link's target.
  EXPECT_FALSE(file_exists("DATA/absent"));
}

TEST_F(InterpreterTest, ChangeDirectory) {
  for (const char* d : {"pgm", "local"}) ::mkdir(d, 0755);
  const std::string root = current_directory();
  struct Case {
    const char* line;
    int status;
    const char* now_in;  // relative to the root
  };
  const Case cases[] = {
      {"cd pgm", 0, "/pgm"}, {"cd ..\\LOCAL", 0, "/local"},  // found without regard to case
      {"cd..", 0, ""},       {"chdir local", 0, "/local"},
      {"CD\\", 0, nullptr},  // the root of the tree
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), c.status);
    EXPECT_EQ(current_directory(), c.now_in ? root + c.now_in : std::string("/"));
  }
  ::chdir((root + "/local").c_str());
  EXPECT_EQ(run("cd"), 0);
  EXPECT_EQ(out_.bytes, display_name(root + "/local") + "\r\n");
  EXPECT_EQ(run("cd ..\\absent"), 1);
  EXPECT_NE(err_.bytes.find("R\x82pertoire non valide - ..\\absent"), std::string::npos);
  EXPECT_EQ(run("cd C:\\pgm"), 1);
  EXPECT_NE(err_.bytes.find("lecteur"), std::string::npos);
  EXPECT_EQ(current_directory(), root + "/local") << "a failed CD stays where it was";
}

TEST_F(InterpreterTest, ProgramsStatusErrorlevelAndMissing) {
  ::mkdir("pgm", 0755);
  ::mkdir("local", 0755);
  // The script records the number of its arguments and then the arguments, to show how the line
  // was split into words.
  make_program("pgm/remote", "echo \"$# $*\" > dump.txt; exit 2");
  ::chdir("local");
  // The program is found through a path with backslashes but runs in the current directory, so
  // dump.txt appears in local and not in pgm. "-c 0 -d 7.0 -g 24.0 -s" makes 7 words.
  EXPECT_EQ(run("..\\pgm\\remote -c 0 -d 7.0 -g 24.0 -s"), 2);
  EXPECT_EQ(read_file("dump.txt"), "7 -c 0 -d 7.0 -g 24.0 -s\n");
  EXPECT_EQ(shell_.errorlevel(), 2);
  EXPECT_EQ(run("echo x"), 0);
  EXPECT_EQ(shell_.errorlevel(), 2) << "internal commands leave ERRORLEVEL alone";

  EXPECT_EQ(run("heure"), 1);
  EXPECT_EQ(err_.bytes, "Commande ou programme inconnu - heure\r\n");
  EXPECT_EQ(run("..\\pgm\\absent"), 1);
  // Two programs were not found since ERRORLEVEL became 2. Each gave status 1, but only a program
  // that really ran changes ERRORLEVEL.
  EXPECT_EQ(shell_.errorlevel(), 2);

  make_program("bavard", "echo sortie; echo erreur >&2");
  EXPECT_EQ(run("bavard > out.txt"), 0);
  // Only standard output follows ">": the line written to standard error is absent. A program's
  // bytes pass unchanged, so the line ends in LF alone where ECHO would write CR LF.
  EXPECT_EQ(read_file("out.txt"), "sortie\n");
  // A program that succeeds does reset ERRORLEVEL, from 2 to 0.
  EXPECT_EQ(shell_.errorlevel(), 0);
}

TEST_F(InterpreterTest, SetAndEnvironmentOfPrograms) {
  EXPECT_EQ(run("SET qiv_essai=un deux"), 0);
  EXPECT_EQ(shell_.environment().get("QIV_ESSAI").value_or(""), "un deux");
  EXPECT_EQ(run("set QIV_ESS"), 0);
  EXPECT_EQ(out_.bytes, "QIV_ESSAI=un deux\r\n");
  make_program("montre", "echo \"$QIV_ESSAI\" > env.txt");
  EXPECT_EQ(run("montre"), 0);
  EXPECT_EQ(read_file("env.txt"), "un deux\n");
  EXPECT_EQ(run("set QIV_ESSAI="), 0);
  EXPECT_EQ(run("set qiv_essai"), 1);
  EXPECT_NE(err_.bytes.find("non d\x82"
                            "finie"),
            std::string::npos);
  EXPECT_EQ(run("set =x"), 1);
}

TEST_F(InterpreterTest, UnknownAndBatchOnlyCommands) {
  EXPECT_EQ(run("frobnicate /x"), 1);
  EXPECT_EQ(err_.bytes, "Commande ou programme inconnu - frobnicate\r\n");
  EXPECT_EQ(run("GOTO fin"), 1);
  EXPECT_EQ(run("SHIFT"), 1);
  EXPECT_EQ(run("REM rien > rem.txt"), 0);
  // Labels and blank lines keep the previous status, so the two zeros here and below come from the
  // REM line. Placed right after SHIFT, they would return 1.
  EXPECT_EQ(run(":label"), 0);
  EXPECT_EQ(run("   "), 0);
  EXPECT_EQ(run("CLS"), 0);
  EXPECT_EQ(out_.bytes, "") << "CLS writes nothing into a file";
}

TEST_F(InterpreterTest, InteractiveUntilExit) {
  // Mixes CR LF and LF line ends, a blank line and a failing CD; none of them may stop the reading
  // before "exit 4".
  std::istringstream in("echo a\r\n\ncd nowhere\nexit 4\necho b\n");
  EXPECT_EQ(shell_.run_interactive(in, false, false), 4);
  EXPECT_EQ(out_.bytes, "a\r\n");
  EXPECT_TRUE(shell_.exited());
  std::istringstream more("echo c\n");
  // The line is not run, and the status EXIT set is returned again.
  EXPECT_EQ(shell_.run_line("echo c"), 4) << "nothing runs after EXIT";
}

TEST_F(InterpreterTest, InteractivePromptAndEndOfInput) {
  std::istringstream in("echo off\necho x\n");
  EXPECT_EQ(shell_.run_interactive(in, true, false), 0);
  // The prompt appears once, before "echo off", with no line break of its own. By the time "echo
  // x" is read, ECHO is off.
  EXPECT_EQ(out_.bytes, prompt() + "x\r\n") << "no prompt once ECHO is off";
  EXPECT_FALSE(shell_.exited());
}

// `out` is compared in full and `err` only by a part, but an empty `err` demands that there was no
// message at all. A file whose content starts with "#!" is made executable.
struct BatchCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  const char* line;
  const char* out;  // "$P" stands for the prompt
  const char* err;  // a part of the messages, "" for none
  int status;
};

// Lines that would read their own output, act on a name cut at a NUL byte
// or make a file of the NUL device: each leaves the files as they were (or
// as the sound part of the line made them) and says why.
TEST_F(InterpreterTest, HostileLinesLeaveTheFilesSound) {
  using Files = std::vector<std::pair<std::string, std::string>>;  // "<dir>" for a directory
  struct Case {
    const char* name;
    Files batch;       // extra files made first (a batch file, ...)
    std::string line;  // run with run_line
    Files after;       // names and contents afterwards ("" content: absent)
    const char* err;   // in the error output
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"TYPE appending to its input",
       {},
       "type A.TXT >> A.TXT",
       {{"A.TXT", "abc\r\n"}},
       "le fichier lu serait aussi"},
      {"TYPE into its input: not even emptied",
       {},
       "type f_dir > f_dir",
       {{"f_dir", "liste\r\n"}},
       "f_dir"},
      {"the same file under another case",
       {},
       "type a.txt >> A.txt",
       {{"A.TXT", "abc\r\n"}},
       "le fichier lu serait aussi"},
      {"a pattern meets the file the line created",
       {},
       "type *.txt > out.txt",
       {{"out.txt", "abc\r\n"}, {"A.TXT", "abc\r\n"}},
       "out.txt"},
      {"input and output redirections on one file",
       {},
       "echo x < A.TXT > A.TXT",
       {{"A.TXT", "abc\r\n"}},
       "A.TXT"},
      {"COPY's listing into a file it copies",
       {},
       "copy *.txt DATA > list.txt",
       {{"DATA/A.TXT", "abc\r\n"}, {"DATA/list.txt", ""}},
       "list.txt"},
      {"COPY onto itself", {}, "copy A.TXT a.txt", {{"A.TXT", "abc\r\n"}}, "lui-m"},
      {"a batch appending a file to itself",
       {{"t.bat", "@type A.TXT >> A.TXT\r\n"}},
       "t",
       {{"A.TXT", "abc\r\n"}},
       "le fichier lu serait aussi"},
      {"NUL inside names of a batch",
       {{"t.bat", "@md new" + nul + "x\r\n@rd DATA" + nul + "y\r\n@del A.TXT" + nul +
                      "z\r\n@echo hi > out" + nul + "put\r\n@if exist A.TXT" + nul +
                      "q del A.TXT\r\n"}},
       "t",
       {{"A.TXT", "abc\r\n"}, {"DATA", "<dir>"}, {"new", ""}, {"out", ""}},
       "octet nul"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    write_file("A.TXT", "abc\r\n");
    write_file("f_dir", "liste\r\n");
    ::mkdir("DATA", 0755);
    for (const auto& [name, content] : c.batch) write_file(name, content);
    run(c.line);
    for (const auto& [name, content] : c.after) {
      if (content == "<dir>") {
        EXPECT_TRUE(std::filesystem::is_directory(name)) << name;
      } else if (content.empty()) {
        EXPECT_FALSE(file_exists(name)) << name;
      } else {
        EXPECT_EQ(read_file(name), content) << name;
      }
    }
    EXPECT_NE(err_.bytes.find(c.err), std::string::npos) << err_.bytes;
  }
}

// NUL as COPY's destination takes the copy and keeps nothing.
TEST_F(InterpreterTest, CopyToNulDiscards) {
  write_file("A.TXT", "abc\r\n");
  for (const char* line : {"copy A.TXT NUL", "copy a.txt nul", "COPY A.TXT Nul.txt"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run(line), 0) << err_.bytes;
    // The listing shows the name as it is on disk, also when the line says a.txt. "Nul.txt" counts
    // as the device in spite of its extension.
    EXPECT_EQ(out_.bytes, "A.TXT\r\n1 fichier(s) copi\x82(s)\r\n");
    EXPECT_EQ(std::filesystem::directory_iterator(".")->path().filename(), "A.TXT");
    // Together with the check above: A.TXT is the one entry, so no file called NUL or Nul.txt was
    // made.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              1);
  }
}

TEST_F(InterpreterTest, BatchFiles) {
  const BatchCase cases[] = {
      {"parameters and SHIFT",
       {{"t.bat", "@ECHO OFF\r\nECHO %0 %1 %2 [%3]\r\nSHIFT\r\nECHO %0 %1\r\n"}},
       "t.bat un deux",
       "t.bat un deux []\r\nun deux\r\n",
       "",
       0},
      {"found without .BAT and in any case",
       {{"Conv.Bat", "@echo %0\n"}},
       "CONV x",
       "CONV\r\n",
       "",
       0},
      {"echo on shows each line after the prompt, @ hides it",
       {{"t.bat", "ECHO a\n@ECHO b\nECHO OFF\nECHO c\n"}},
       "t.bat",
       "$PECHO a\r\na\r\nb\r\n$PECHO OFF\r\nc\r\n",
       "",
       0},
      {"GOTO forward and labels",
       {{"t.bat", "@ECHO OFF\nGOTO :Fin\nECHO jamais\n:fin\nECHO oui\n"}},
       "t.bat",
       "oui\r\n",
       "",
       0},
      {"GOTO backward with IF EXIST and DEL",
       {{"t.bat",
         "@ECHO OFF\r\n:boucle\r\nIF NOT EXIST a*.tmp GOTO fin\r\nDEL a1.tmp\r\nECHO tour\r\n"
         "IF EXIST a2.tmp REN a2.tmp a1.tmp\r\nGOTO boucle\r\n:fin\r\nECHO fini\r\n"},
        {"a1.tmp", ""},
        {"a2.tmp", ""}},
       "t.bat",
       "tour\r\ntour\r\nfini\r\n",
       "",
       0},
      {"IF ERRORLEVEL reads the last program only",
       {{"t.bat",
         "@ECHO OFF\nsort2\nIF ERRORLEVEL 3 ECHO trois\nIF ERRORLEVEL 2 ECHO deux\n"
         "IF NOT ERRORLEVEL 2 ECHO non\nECHO apres\nIF ERRORLEVEL 2 ECHO toujours\n"},
        {"sort2", "#!/bin/sh\nexit 2\n"}},
       "t.bat",
       "deux\r\napres\r\ntoujours\r\n",
       "",
       0},
      {"IF a==b",
       {{"t.bat",
         "@ECHO OFF\nIF \"%1\"==\"\" ECHO vide\nIF %1==x ECHO x\n"
         "IF NOT %1==y ECHO pas-y\nIF %1 == X ECHO casse\n"}},
       "t.bat x",
       "x\r\npas-y\r\n",
       "",
       0},
      {"IF with an empty parameter",
       {{"t.bat", "@ECHO OFF\nIF \"%1\"==\"\" ECHO vide\n"}},
       "t.bat",
       "vide\r\n",
       "",
       0},
      {"CALL returns, a bare batch name does not",
       {{"a.bat", "@ECHO OFF\nCALL b.bat un\nECHO retour\nb.bat deux\nECHO jamais\n"},
        {"b.bat", "@ECHO b %1\n"}},
       "a.bat",
       "b un\r\nretour\r\nb deux\r\n",
       "",
       0},
      {"SET and %NAME%",
       {{"t.bat", "@ECHO OFF\nSET DEST=..\\DATA\nECHO %dest%\nSET DEST=\nECHO [%DEST%] 100%%\n"}},
       "t.bat",
       "..\\DATA\r\n[] 100%\r\n",
       "",
       0},
      {"REM, blank lines, end mark",
       {{"t.bat",
         "@ECHO OFF\r\nREM ECHO non\r\n\r\n   \r\nECHO ok\r\n\x1a"
         "ECHO apres\r\n"}},
       "t.bat",
       "ok\r\n",
       "",
       0},
      {"failures are reported and the batch goes on",
       {{"t.bat", "@ECHO OFF\nDEL absent.txt\nnosuchprog\nGOTO nulle\nIF x ECHO y\nECHO suite\n"}},
       "t.bat",
       "suite\r\n",
       "\x90tiquette introuvable - nulle",
       0},
      {"the status is the last command's",
       {{"t.bat", "@ECHO OFF\nECHO a\nDEL absent.txt\n"}},
       "t.bat",
       "a\r\n",
       "introuvable",
       1},
      {"EXIT ends everything",
       {{"a.bat", "@ECHO OFF\nCALL b.bat\nECHO jamais\n"},
        {"b.bat", "@ECHO b\n@EXIT 5\nECHO jamais\n"}},
       "a.bat",
       "b\r\n",
       "",
       5},
      {"a batch calling itself for ever is stopped",
       {{"t.bat", "@CALL t.bat\n"}},
       "t.bat",
       "",
       "imbriqu\x82s",
       1},
      {"output of a whole batch redirected",
       {{"t.bat", "@ECHO OFF\nECHO dans\nsort2\n"}, {"sort2", "#!/bin/sh\necho prog\n"}},
       "CALL t.bat > sortie.txt",
       "",
       "",
       0},
  };
  const std::string root = current_directory();
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir d;
    for (const auto& [name, content] : c.files) {
      write_file(name, content);
      if (content.rfind("#!", 0) == 0) ::chmod(name.c_str(), 0755);
    }
    StringOutput out, err;
    Interpreter shell(out, err, Environment::from(environ));
    EXPECT_EQ(shell.run_line(c.line), c.status);
    EXPECT_EQ(out.bytes, replace_all(c.out, "$P", prompt()));
    if (*c.err) {
      EXPECT_NE(err.bytes.find(c.err), std::string::npos) << err.bytes;
    } else {
      EXPECT_EQ(err.bytes, "");
    }
    EXPECT_EQ(shell.echo(), !shell.exited()) << "ECHO is back on after the batch";
    if (std::string(c.line) == "CALL t.bat > sortie.txt") {
      EXPECT_EQ(read_file("sortie.txt"), "dans\r\nprog\n");
    }
  }
}

// A batch file that calls itself twice, with %1 growing by one "x" a level
// and the tree's leaves at `depth` levels: 2^(depth+1) - 1 batch files run.
std::string call_tree(int depth) {
  // A leaf jumps over ECHO., so only inner batch files print a blank line: 2^depth - 1 of them.
  // With depth 2, the first run has an empty %1, two have "x" and four have "xx": 7 batch files
  // and 3 blank lines.
  return "@ECHO OFF\r\nIF \"%1\"==\"" + std::string(size_t(depth), 'x') +
         "\" GOTO fin\r\nCALL tree.bat x%1\r\nCALL tree.bat x%1\r\nECHO.\r\n:fin\r\n";
}

// CALLs are bounded in depth (memory) and in number for one command line
// (time): past either bound, every batch file of the line ends with one
// message, and the next line starts afresh.
TEST_F(InterpreterTest, CallTreesEndWithOneMessage) {
  struct Case {
    const char* what;
    std::string batch;
    int status;
    std::string err;          // the whole of it
    std::size_t blank_lines;  // ECHO. lines: how far the tree went
  };
  const std::string too_deep = std::string(msg::kTooDeep) + " - tree.bat\r\n";
  const std::string too_many = std::string(msg::kTooManyCalls) + " - tree.bat\r\n";
  const Case cases[] = {
      {"calling itself once", "@CALL tree.bat\r\n", 1, too_deep, 0},
      {"calling itself twice", "@CALL tree.bat\r\n@CALL tree.bat\r\n", 1, too_deep, 0},
      {"a tree within both bounds", call_tree(8), 0, "", (1u << 8) - 1},
      // 32767 batch files within the depth: the count ends it.
      {"a tree too wide", call_tree(14), 1, too_many, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("tree.bat", c.batch);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(run("tree.bat"), c.status);
      EXPECT_EQ(err_.bytes, c.err);
      if (c.blank_lines > 0) {
        std::string expected;
        for (std::size_t k = 0; k < c.blank_lines; ++k) expected += "\r\n";
        EXPECT_EQ(out_.bytes, expected);
      } else {
        EXPECT_LT(out_.bytes.size(), 10000u * 2);
      }
    }
  }
}

// A bound on batch lines ends a GOTO loop, a chain of batch files handing
// over to each other and nested CALLs alike, as EXIT would: the lines run
// before it are exactly the bound.
TEST_F(InterpreterTest, BatchLineLimitEndsEveryLoop) {
  struct Case {
    const char* what;
    const char* file;
    const char* content;
    std::size_t limit;
    std::string out;
  };
  // The hand-over row with bound 8 runs OFF, y, t.bat, OFF, y, t.bat, OFF, y: three times y, and
  // the ninth line ends it. The CALL row with bound 5 runs z, CALL, z, CALL, z.
  const Case cases[] = {
      {"GOTO loop", "t.bat", "@ECHO OFF\n:a\nECHO x\nGOTO a\n", 7, "x\r\nx\r\nx\r\n"},
      {"hand-over to itself", "t.bat", "@ECHO OFF\nECHO y\nt.bat\n", 8, "y\r\ny\r\ny\r\n"},
      {"CALL of itself", "t.bat", "@ECHO z\n@CALL t.bat\n", 5, "z\r\nz\r\nz\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir d;
    write_file(c.file, c.content);
    StringOutput out, err;
    Interpreter shell(out, err, Environment::from(environ));
    // The bound belongs to the interpreter and is not renewed by a new command line, so each case
    // needs its own.
    shell.limit_batch_lines(c.limit);
    shell.run_line(c.file);
    EXPECT_TRUE(shell.exited());
    EXPECT_EQ(out.bytes, c.out);
    // Unlike the bounds on depth and number of CALLs, this one ends the run without a message.
    EXPECT_EQ(err.bytes, "");
    shell.run_line("ECHO after");
    EXPECT_EQ(out.bytes, c.out) << "nothing runs after the bound";
  }
}

// The built executable, as COMSPEC names it.
class Binary : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test's body, so qivcmd() below can
  // use QIV_BIN without testing it for null.
  void SetUp() override {
    if (!std::getenv("QIV_BIN")) FAIL() << "QIV_BIN must name the build's bin directory";
  }
  // Runs the executable in the current directory. The result's `output` holds error messages as
  // well as normal output, which the tests below rely on.
  testing::ProcessResult qivcmd(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(std::getenv("QIV_BIN")) + "/qivcmd"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_process(argv, current_directory(), {});
  }
  testing::TempDir dir_;
};

TEST_F(Binary, OneCommandLineAndItsStatus) {
  make_program("sortie7", "echo ici; exit 7");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* output;
  };
  // Covers "/C" in either case and with the command attached to it, as in "/Cecho x". Statuses 7
  // and 3 must come out as the process's own exit status, and an unknown switch gives the usage
  // line and status 1.
  const Case cases[] = {
      {{"/C", "echo bonjour"}, 0, "bonjour\r\n"},
      {{"/c", "echo", "a", "b"}, 0, "a b\r\n"},  // the words after /C are joined
      {{"/Cecho x"}, 0, "x\r\n"},
      {{"/C", "sortie7"}, 7, "ici\n"},
      {{"/C", "exit 3"}, 3, ""},
      {{"/C", "absent"}, 1, "Commande ou programme inconnu - absent\r\n"},
      {{"/X"}, 1, "Usage : qivcmd [/C ligne de commande]\r\n"},
      {{}, 0, ""},  // interactive on an empty standard input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args.front());
    const testing::ProcessResult r = qivcmd(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST_F(Binary, ABatchFileCallingItselfTwiceEndsWithOneMessage) {
  write_file("t.bat", "@CALL t.bat\r\n@CALL t.bat\r\n");
  const testing::ProcessResult r = qivcmd({"/C", "t.bat"});
  EXPECT_EQ(r.status, 1);
  // Comparing the whole output shows that the second CALLs add no message of their own.
  EXPECT_EQ(r.output, std::string(msg::kTooDeep) + " - t.bat\r\n");
}

TEST_F(Binary, ListingOnAPipeIsCodePage437) {
  const testing::ProcessResult r = qivcmd({"/C", "dir"});
  EXPECT_EQ(r.status, 0);
  // The output goes to a pipe and not to a terminal, so the accented letter must arrive as the
  // single byte \x82.
  EXPECT_EQ(r.output.rfind(" R\x82pertoire de ", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("        0 fichier(s) "), std::string::npos);
}

TEST_F(Binary, StationConversionBatch) {
  // The source tree: QIV_SOURCE, else two levels above this file.
  const char* env_source = std::getenv("QIV_SOURCE");
  // From src/qivcmd/interpreter_test.cc the three steps give src/qivcmd, src and then the source
  // tree. If the compiler was given a relative path, __FILE__ is relative too and would be looked
  // up in the temporary directory; QIV_SOURCE is needed then.
  const std::filesystem::path source =
      env_source ? std::filesystem::path(env_source)
                 : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  for (const char* d : {"pgm", "local", "DATA", "sum"}) ::mkdir(d, 0755);
  // The batch file is run from inside pgm because it reaches its data through "..\DATA", a sibling
  // directory.
  std::filesystem::copy_file(source / "station" / "r2rin_iq.bat", "pgm/r2rin_iq.bat");
  ::chdir("pgm");
  testing::ProcessResult r = qivcmd({"/C", "r2rin_iq.bat"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Archive ..\\DATA encore vide"), std::string::npos) << r.output;
  // With DATA empty, the branch that lists the archive must not run.
  EXPECT_EQ(r.output.find("Contenu"), std::string::npos);

  // One file in DATA is enough to turn the batch file to its other branch: the notice of an empty
  // archive disappears and the listing counts 1 file.
  write_file("../DATA/remote.sum", "x");
  r = qivcmd({"/C", "r2rin_iq.bat"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.find("encore vide"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("        1 fichier(s) "), std::string::npos) << r.output;
}

}  // namespace
}  // namespace qiv::cmd
