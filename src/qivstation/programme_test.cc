// The programme as the tool reads it: one small file per defect, each with
// the warning it must give, and a sound programme that gives none.
#include "qivstation/programme.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "qivstation/plan.h"
#include "testing/fakes.h"
#include "testing/faulty_file_system.h"
#include "testing/line_end_cases.h"
#include "testing/rig.h"
#include "timeofday/session_table_file.h"

namespace qiv::station_tool {
namespace {

using testing::session_fields;
using testing::write_file;

// Defined before kSound on purpose: kSound is built from it at start-up, and globals of one source
// file are initialised in the order they are written.
const std::string kCRLF = "\r\n";
const std::string kSound =
    "Programme de la station (heures TU)\r\n" + session_fields("00:30:00", "02:30:00") + kCRLF +
    session_fields("08:30:00", "10:30:00", "sess_02") + kCRLF +
    session_fields("22:30:00", "00:15:00", "sess_03") + "   passe minuit\r\n";

// `ascii` as UTF-16, little-endian (each byte then 0) or big-endian.
std::string utf16(const std::string& ascii, bool little_endian) {
  // The zero bytes are appended as single characters: a std::string keeps them, whereas a C string
  // literal would stop at the first one. "s" becomes 73 00 in little-endian order and 00 73 in
  // big-endian order. The fixed zero is right for ASCII input only.
  std::string out;
  for (char c : ascii) {
    if (little_endian) {
      out += c;
      out += '\0';
    } else {
      out += '\0';
      out += c;
    }
  }
  return out;
}

// Takes a second of the day and is the inverse of the `seconds` lambda further down: 36300 gives
// 10 hours, 605 % 60 = 5 minutes and 0 seconds, "10:05:00". Hours are not wrapped, so callers
// reduce to one day first.
std::string hms_of(int second) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
  return text;
}

// Serves the failure messages: when a count is wrong, the whole list is needed to see which
// warning is missing or extra.
std::string all_warnings(const Programme& p) {
  std::string out;
  for (const Warning& w : p.warnings) out += warning_text(w) + "\n";
  return out;
}

// Each case is written to disk, read back through read_programme, and its warnings are compared in
// number and in order. The number must match exactly, so a case also fails on a remark nobody
// expected; an empty list demands silence.
TEST(Programme, EachDefectGivesItsWarning) {
  struct Case {
    const char* name;
    // A std::string rather than a char pointer, because the UTF-16 cases contain zero bytes that
    // must reach the file.
    std::string content;
    // A fragment must stand at the very start of the warning's text, so a short one checks the
    // line and the kind of remark, and a long one the figures too. The entry "ligne 0" is a
    // marker, not a text: it asks only that the warning concern the whole programme.
    std::vector<std::string> expected;  // one fragment per warning, in order
  };
  // Sessions of half an hour, two hours apart, from 00:00:00 to 20:00:00. With 90 minutes between
  // neighbours neither overlap nor dump is an issue, so the one expected warning is about the
  // eleventh line.
  std::string eleven;
  for (int i = 0; i < 11; ++i) {
    // Nine bytes hold the eight characters of "20:00:00" and the closing zero, with none to spare.
    char start[9];
    std::snprintf(start, sizeof start, "%02d:00:00", i * 2);
    char end[9];
    std::snprintf(end, sizeof end, "%02d:30:00", i * 2);
    eleven += session_fields(start, end) + kCRLF;
  }
  // Each session lasts 3 h 30 min and starts 2 h after the one before, so neighbours share 90
  // minutes. Session 1 ends at 03:30:00, before session 3 starts at 04:00:00, and session 10 ends
  // at 21:30:00, before midnight; hence nine overlapping pairs and no tenth.
  std::string chain;  // ten sessions, each overlapping the next
  for (int i = 0; i < 10; ++i) {
    char start[9], end[9];
    std::snprintf(start, sizeof start, "%02d:00:00", i * 2);
    std::snprintf(end, sizeof end, "%02d:30:00", (i * 2 + 3) % 24);
    chain += session_fields(start, end) + kCRLF;
  }
  // The pair of sessions i and i + 1 is reported on line i and sits at index i - 1, so index 1,
  // replaced by a full text below, is the pair 2 and 3. Its figures: session 2 ends at 05:30:00,
  // the dump adds 5 minutes, and session 3 starts at 05:35:00 instead of 04:00:00. After a start
  // from 05:30:00 on, session 2 is already over and session 3 opens at once.
  std::vector<std::string> chain_remarks;
  for (int i = 1; i <= 9; ++i) {
    chain_remarks.push_back("ligne " + std::to_string(i) + " : les sessions " + std::to_string(i) +
                            " (ligne " + std::to_string(i) + ") et " + std::to_string(i + 1) +
                            " (ligne " + std::to_string(i + 1) + ") se chevauchent");
  }
  // Each late start is told once, with the session it waits for.
  chain_remarks[1] =
      "ligne 2 : les sessions 2 (ligne 2) et 3 (ligne 3) se chevauchent de 04:00:00 à 05:30:00 ; "
      "le contrôleur "
      "n'en fait qu'une à la fois : si le vidage dure 5 min (plan --vidage), la session 3 commence "
      "à 05:35:00 au "
      "lieu de 04:00:00 ; un vidage plus court la fait commencer d'autant plus tôt ; juste après "
      "un démarrage "
      "entre 05:30:00 et 07:29:59, elle commence aussitôt\n";
  // Lines with shifted fields are spelled out by hand, the others come from session_fields. In
  // "field one column left", seven characters and eight blanks put 08:30:15 at column 16, so
  // columns 17-24 hold "8:30:15 ". The pairs of columns read as hours, minutes and seconds are
  // then "8:", "0:" and "5 ", which give 08:00:05. The end field suffers the same shift, yet "9:",
  // "0:" and "0" happen to give the right 09:00:00; the warning must still come.
  const Case cases[] = {
      {"sound", kSound, {}},
      {"a chain of overlaps", chain, chain_remarks},
      {"upper case mark",
       "titre\r\n" + session_fields("08:00:00", "09:00:00", "SESS_01") + kCRLF,
       {"ligne 0",
        "ligne 2 : ressemble à une session mais le contrôleur l'ignore : « SESS_ » : seul "
        "« sess_ » en minuscules est lu"}},
      {"leading blank",
       " " + session_fields("08:00:00", "09:00:00") + kCRLF,
       {"aucune session",
        "ligne 1 : ressemble à une session mais le contrôleur l'ignore : elle "
        "commence par un blanc"}},
      {"leading tab",
       session_fields("01:00:00", "02:00:00") + kCRLF + "\t" +
           session_fields("08:00:00", "09:00:00") + kCRLF,
       {"ligne 2 : ressemble à une session mais le contrôleur l'ignore : elle commence par une "
        "tabulation"}},
      {"no mark",
       session_fields("01:00:00", "02:00:00") + kCRLF +
           session_fields("08:00:00", "09:00:00", "session 2") + kCRLF,
       {"ligne 2 : ressemble à une session mais le contrôleur l'ignore : elle ne commence pas "
        "par"}},
      {"field one column left",
       "sess_01        08:30:15              09:00:00\r\n",
       {"ligne 1 : session 1 : début « 8:30:15  » (colonnes 17-24) n'a pas la forme HH:MM:SS : « "
        "08:30:15 » "
        "est écrit une colonne trop à gauche (colonnes 16-23) ; le contrôleur lit heures 8, "
        "minutes 0, "
        "secondes 5, soit 08:00:05 ; écrivez 08:30:15 en colonnes 17-24",
        "ligne 1 : session 1 : fin « 9:00:00 » (colonnes 39-46) n'a pas la forme HH:MM:SS (ligne "
        "trop "
        "courte) : « 09:00:00 » est écrit une colonne trop à gauche (colonnes 38-45) ; le "
        "contrôleur lit "
        "heures 9, minutes 0, secondes 0, soit 09:00:00, juste ici par hasard ; écrivez 09:00:00 "
        "en "
        "colonnes 39-46"}},
      {"one-digit hour",
       session_fields("8:30:15 ", "10:00:00") + kCRLF,
       {"ligne 1 : session 1 : début « 8:30:15  » (colonnes 17-24) n'a pas la forme HH:MM:SS : « "
        "8:30:15 » "
        "est écrit une colonne trop à gauche (colonnes 17-23) ; le contrôleur lit heures 8, "
        "minutes 0, "
        "secondes 5, soit 08:00:05 ; écrivez 08:30:15 en colonnes 17-24"}},
      // A blank-padded hour, as the controller's own time texts: read as written.
      {"blank-padded hour", session_fields(" 6:00:00", " 8:30: 0") + kCRLF, {}},
      {"tab-separated fields",
       "sess_01\t08:00:00\t09:00:00\r\n",
       {"ligne 1 : session 1 : début « ␉09:00:0 » (colonnes 17-24) n'a pas la forme HH:MM:SS : « "
        "08:00:00 » "
        "est écrit en colonnes 9-16 ; la ligne a avant lui une tabulation (colonne 8), que le "
        "contrôleur "
        "compte pour une seule colonne ; le contrôleur lit heures 0, minutes 0, secondes 0, soit "
        "00:00:00 ; "
        "écrivez 08:00:00 en colonnes 17-24, avec des blancs au lieu des tabulations",
        "ligne 1 : session 1 : fin «  » (colonnes 39-46) n'a pas la forme HH:MM:SS (ligne trop "
        "courte) : "
        "« 09:00:00 » est écrit en colonnes 18-25 ; la ligne a avant lui des tabulations (colonnes "
        "8 et "
        "17), que le contrôleur compte chacune pour une seule colonne ; le contrôleur lit heures "
        "0, "
        "minutes 0, secondes 0, soit 00:00:00 ; écrivez 09:00:00 en colonnes 39-46, avec des "
        "blancs au "
        "lieu des tabulations",
        "ligne 1 : session 1 : début égal à la fin (00:00:00)"}},
      // Aligned in an editor, but "é" takes two bytes.
      {"a character of two bytes",
       "sess_01 début   08:00:00              09:30:00\r\n",
       {"ligne 1 : session 1 : début «  08:00:0 » (colonnes 17-24) n'a pas la forme HH:MM:SS : « "
        "08:00:00 » "
        "est écrit une colonne trop à droite (colonnes 18-25) ; avant lui, « é » s'écrit en UTF-8 "
        "sur "
        "plusieurs octets, que le contrôleur compte chacun pour une colonne ; le contrôleur lit "
        "heures 0, "
        "minutes 0, secondes 0, soit 00:00:00 ; écrivez 08:00:00 en colonnes 17-24",
        "ligne 1 : session 1 : fin «  09:30:0 » (colonnes 39-46) n'a pas la forme HH:MM:SS : « "
        "09:30:00 » est "
        "écrit une colonne trop à droite (colonnes 40-47)",
        "ligne 1 : session 1 : début égal à la fin (00:00:00)"}},
      {"UTF-8 byte order mark",
       "\xEF\xBB\xBF" + session_fields("08:00:00", "09:00:00") + kCRLF +
           session_fields("12:00:00", "13:00:00", "sess_02") + kCRLF,
       {"ligne 1 : ressemble à une session mais le contrôleur l'ignore : le fichier commence par "
        "la marque "
        "UTF-8 EF BB BF (BOM), que le contrôleur lit comme trois caractères au début de la ligne ; "
        "enregistrez le fichier en UTF-8 sans BOM"}},
      // Before a heading, the mark changes nothing.
      {"UTF-8 byte order mark before a heading",
       "\xEF\xBB\xBFProgramme\r\n" + session_fields("08:00:00", "09:00:00") + kCRLF,
       {}},
      {"UTF-16 with its mark",
       "\xFF\xFE" + utf16(session_fields("08:00:00", "09:00:00") + kCRLF, true),
       {"le fichier est écrit en UTF-16 (LE, deux octets par caractère) : le contrôleur lit un "
        "octet par "
        "caractère, et aucune ligne n'y commence par « sess_ » ; enregistrez-le en ASCII ou en "
        "UTF-8 sans BOM",
        "aucune session"}},
      {"UTF-16 without a mark",
       utf16(session_fields("08:00:00", "09:00:00") + kCRLF, false),
       {"le fichier est écrit en UTF-16 (BE, deux octets par caractère)", "aucune session"}},
      {"eleventh session line",
       eleven,
       {"ligne 11 : session au-delà de la dixième : le tableau n'a que 10 places, le contrôleur "
        "ignore "
        "cette ligne"}},
      {"minutes 75",
       session_fields("10:75:00", "12:00:00") + kCRLF,
       {"ligne 1 : session 1 : début 10:75:00 : minutes 75 hors limites ; le contrôleur le lit "
        "comme "
        "11:15:00 ; écrivez 11:15:00"}},
      {"end beyond the day",
       session_fields("08:00:00", "24:00:00") + kCRLF,
       {"ligne 1 : session 1 : fin 24:00:00 : heures 24 hors limites ; le contrôleur le lit comme "
        "24:00:00 ; "
        "pour finir à minuit, écrivez 00:00:00",
        "ligne 1 : session 1 : la fin 24:00:00 n'est jamais atteinte par l'horloge : la session ne "
        "se "
        "termine pas"}},
      {"end past the day",
       session_fields("20:00:00", "25:30:00") + kCRLF,
       {"ligne 1 : session 1 : fin 25:30:00 : heures 25 hors limites ; le contrôleur le lit comme "
        "25:30:00 ; "
        "pour finir à 01:30:00 le lendemain, écrivez 01:30:00",
        "ligne 1 : session 1 : la fin 25:30:00 n'est jamais atteinte"}},
      {"start equal to end",
       session_fields("06:00:00", "07:00:00") + kCRLF + session_fields("10:00:00", "10:00:00") +
           kCRLF,
       {"ligne 2 : session 2 : début égal à la fin (10:00:00) : fenêtre vide ; choisie comme "
        "prochaine "
        "session, le contrôleur l'attend sans fin"}},
      {"overlap",
       session_fields("08:00:00", "10:00:00") + kCRLF + session_fields("09:30:00", "11:00:00") +
           kCRLF,
       {"ligne 1 : les sessions 1 (ligne 1) et 2 (ligne 2) se chevauchent de 09:30:00 à 10:00:00 ; "
        "le "
        "contrôleur n'en fait qu'une à la fois : si le vidage dure 5 min (plan --vidage), la "
        "session 2 "
        "commence à 10:05:00 au lieu de 09:30:00 ; un vidage plus court la fait commencer d'autant "
        "plus tôt ; "
        "juste après un démarrage entre 10:00:00 et 10:59:59, elle commence aussitôt"}},
      // The dump decides whether session 2 runs at all.
      {"overlap of a short session",
       session_fields("08:00:00", "10:00:00") + kCRLF + session_fields("09:30:00", "10:03:00") +
           kCRLF,
       {"ligne 1 : les sessions 1 (ligne 1) et 2 (ligne 2) se chevauchent de 09:30:00 à 10:00:00 ; "
        "le "
        "contrôleur n'en fait qu'une à la fois : si le vidage dure 5 min (plan --vidage), la "
        "session 2 n'est "
        "pas faite ; s'il dure moins de 3 min, elle commence en retard, à la fin du vidage ; juste "
        "après un "
        "démarrage entre 10:00:00 et 10:02:59, elle commence aussitôt"}},
      {"two long windows",
       session_fields("20:00:00", "10:00:00") + kCRLF + session_fields("08:00:00", "22:00:00") +
           kCRLF,
       {"ligne 1 : les sessions 1 (ligne 1) et 2 (ligne 2) se chevauchent de 08:00:00 à 10:00:00 "
        "et de "
        "20:00:00 à 22:00:00 ; le contrôleur n'en fait qu'une à la fois : si le vidage dure 5 min "
        "(plan "
        "--vidage), la session 1 commence à 22:05:00 au lieu de 20:00:00 ; un vidage plus court la "
        "fait "
        "commencer d'autant plus tôt ; juste après un démarrage entre 20:00:00 et 09:59:59, elle "
        "commence "
        "aussitôt ; si le vidage dure 5 min (plan --vidage), la session 2 commence à 10:05:00 au "
        "lieu de "
        "08:00:00 ; un vidage plus court la fait commencer d'autant plus tôt ; juste après un "
        "démarrage entre "
        "10:00:00 et 19:59:59, elle commence aussitôt"}},
      // Day after day the choice after the day's last session falls on
      // session 1, which takes the common start; session 2 is done only
      // right after a start before it.
      {"equal starts",
       session_fields("08:00:00", "09:00:00") + kCRLF + session_fields("08:00:00", "08:30:00") +
           kCRLF,
       {"ligne 1 : les sessions 1 (ligne 1) et 2 (ligne 2) se chevauchent de 08:00:00 à 08:30:00 ; "
        "le "
        "contrôleur n'en fait qu'une à la fois : la session 2 n'est pas faite ; juste après un "
        "démarrage "
        "entre 00:00:00 et 07:59:59, elle commence à l'heure"}},
      {"a line written twice",
       session_fields("08:00:00", "09:00:00") + kCRLF + session_fields("08:00:00", "09:00:00") +
           kCRLF,
       {"ligne 1 : les sessions 1 (ligne 1) et 2 (ligne 2) ont les mêmes heures (08:00:00 à "
        "09:00:00) ; le "
        "contrôleur n'en fait qu'une à la fois : la session 2 n'est pas faite ; juste après un "
        "démarrage "
        "entre 00:00:00 et 07:59:59, elle commence à l'heure"}},
      {"gap shorter than a dump",
       session_fields("08:00:00", "09:00:00") + kCRLF + session_fields("09:02:30", "10:00:00") +
           kCRLF,
       {"ligne 1 : session 1 : 2 min 30 s seulement entre sa fin (09:00:00) et le début de la "
        "session 2 "
        "(09:02:30), moins que le vidage qui suit une session : si le vidage dure 5 min (plan "
        "--vidage), la "
        "session 2 commence à 09:05:00 au lieu de 09:02:30 ; un vidage plus court la fait "
        "commencer d'autant "
        "plus tôt, et à l'heure s'il dure 2 min 30 s au plus ; juste après un démarrage entre "
        "09:00:00 et "
        "09:02:29, elle commence à l'heure ; entre 09:02:30 et 09:59:59, elle commence aussitôt"}},
      // The session ending at midnight ends at the first reading after it.
      {"no gap before the first of the day",
       session_fields("00:00:00", "06:00:00") + kCRLF + session_fields("20:00:00", "00:00:00") +
           kCRLF,
       {"ligne 2 : session 2 : aucun écart entre sa fin (00:00:00) et le début de la session 1 "
        "(00:00:00), "
        "moins que le vidage qui suit une session : si le vidage dure 5 min (plan --vidage), la "
        "session 1 "
        "commence à 00:05:01 au lieu de 00:00:00 ; un vidage plus court la fait commencer d'autant "
        "plus tôt ; "
        "juste après un démarrage entre 00:00:00 et 05:59:59, elle commence aussitôt"}},
      {"not in time order",
       session_fields("12:00:00", "13:00:00") + kCRLF + session_fields("06:00:00", "07:00:00") +
           kCRLF,
       {"ligne 2 : la session 2 n'est pas faite : les sessions ne sont pas dans l'ordre des "
        "heures, et une "
        "fois les sessions du jour passées le contrôleur attend la session 1 ; juste après un "
        "démarrage entre "
        "00:00:00 et 05:59:59, elle commence à l'heure ; entre 06:00:00 et 06:59:59, elle commence "
        "aussitôt"}},
      {"empty programme",
       "Programme vide\r\n",
       {"aucune session : le contrôleur attend sans fin la session 1 (0:00:00 à 0:00:00), qui ne "
        "s'ouvre "
        "jamais"}},
      {"after the end mark",
       session_fields("01:00:00", "02:00:00") + kCRLF + "\x1A" + kCRLF +
           session_fields("08:00:00", "09:00:00") + kCRLF,
       {"ligne 3 : ressemble à une session mais le contrôleur l'ignore : elle suit l'octet 1A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case and before the file is written, since writing and reading both use
    // the bare name "sessions.lst".
    testing::TempDir dir;
    write_file("sessions.lst", c.content);
    // The default options apply, which is why the expected texts speak of a dump of 5 min. In
    // "overlap", session 1 ends at 10:00:00, so session 2 starts at 10:05:00. In "overlap of a
    // short session", session 2 closes at 10:03:00, before that dump is over, and is missed; a
    // dump under 3 min would let it run.
    const Programme p = read_programme("sessions.lst");
    ASSERT_TRUE(p.readable) << p.why;
    const std::string all = all_warnings(p);
    // An ASSERT, not an EXPECT: the loop below indexes p.warnings by the length of the expected
    // list and would run past its end if warnings were missing. It leaves the whole test, so later
    // cases are not run after such a failure.
    ASSERT_EQ(p.warnings.size(), c.expected.size()) << all;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const std::string got =
          warning_text(p.warnings[i]) + "\n";  // a fragment ending "\n" is the whole
      // The line has to be read from the field, because warning_text writes no "ligne N : " for a
      // warning about the whole programme. The comparison of texts is then skipped, as the marker
      // does not occur in the text.
      if (c.expected[i] == "ligne 0") {
        EXPECT_EQ(p.warnings[i].line, 0) << got;
        continue;
      }
      // Position 0 means the fragment opens the text; a match further in, or none at all, fails
      // alike.
      EXPECT_EQ(got.find(c.expected[i]), 0u) << "got: " << got;
    }
  }
}

// The tool reads every kind of line end as the controller's loader does,
// and names the line each session stands on as an editor counts it.
TEST(Programme, LineEndsAreReadAsTheControllerReadsThem) {
  // Every case brings its own expected sessions, with times in seconds and line numbers, so the
  // tool is held both to the controller's loader and to figures written down independently of it.
  for (const testing::LineEndCase& c : testing::line_end_cases()) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    write_file("sessions.lst", c.content);
    const Programme p = read_programme("sessions.lst");
    ASSERT_TRUE(p.readable);
    testing::Rig rig;
    SessionTable loaded;
    // Called directly, without the tool in between, to give the reference table for the same file.
    load_session_table(rig.s, loaded);
    ASSERT_EQ(p.table.size(), loaded.size());
    // Stops the test before the loop indexes p.sessions with the expected count.
    ASSERT_EQ(p.sessions.size(), c.sessions.size());
    for (size_t k = 0; k < c.sessions.size(); ++k) {
      // The table counts sessions from 1 and the vectors from 0, hence k + 1. The values are
      // compared exactly, without a tolerance: the same loader on the same bytes must give the
      // same numbers.
      EXPECT_EQ(p.table.start[k + 1], loaded.start[k + 1]);
      EXPECT_EQ(p.table.end[k + 1], loaded.end[k + 1]);
      // Decimal hours cannot hold every second exactly, so the comparison goes through text
      // rounded to the whole second.
      EXPECT_EQ(normalised_time(p.table.start[k + 1]), hms_of(c.sessions[k].start));
      EXPECT_EQ(normalised_time(p.table.end[k + 1]), hms_of(c.sessions[k].end));
      EXPECT_EQ(p.sessions[k].line, c.sessions[k].line) << k;
    }
    // Works in both directions: a sound case must stay silent, and an unsound one must give at
    // least one warning.
    EXPECT_EQ(p.warnings.empty(), c.sound) << all_warnings(p);
  }
}

// What a remark says of a session, on the start day and on every day
// after, is what the timeline shows from a start at any time of the day.
TEST(Programme, RemarksAgreeWithTheTimelineFromAnyStart) {
  // Ten sessions, each overlapping the next.
  std::string chain;
  for (int i = 0; i < 10; ++i) {
    char start[9], end[9];
    std::snprintf(start, sizeof start, "%02d:00:00", i * 2);
    std::snprintf(end, sizeof end, "%02d:30:00", (i * 2 + 3) % 24);
    chain += session_fields(start, end) + kCRLF;
  }
  // Mostly the pairs of the first test whose remarks tell a session's fate. The count at the end
  // of this test expects at least one such fate per programme on average, so keep that in mind
  // when adding one.
  const std::vector<std::string> programmes = {
      session_fields("08:00:00", "10:00:00") + kCRLF + session_fields("09:30:00", "11:00:00") +
          kCRLF,
      session_fields("08:00:00", "10:00:00") + kCRLF + session_fields("09:30:00", "10:03:00") +
          kCRLF,
      session_fields("20:00:00", "10:00:00") + kCRLF + session_fields("08:00:00", "22:00:00") +
          kCRLF,
      session_fields("08:00:00", "09:00:00") + kCRLF + session_fields("08:00:00", "08:30:00") +
          kCRLF,
      session_fields("08:00:00", "09:00:00") + kCRLF + session_fields("08:00:00", "09:00:00") +
          kCRLF,
      session_fields("08:00:00", "09:00:00") + kCRLF + session_fields("09:02:30", "10:00:00") +
          kCRLF,
      session_fields("00:00:00", "06:00:00") + kCRLF + session_fields("20:00:00", "00:00:00") +
          kCRLF,
      session_fields("12:00:00", "13:00:00") + kCRLF + session_fields("06:00:00", "07:00:00") +
          kCRLF,
      chain,
  };
  // "la session J <fate>", then what follows a start in given ranges.
  const std::regex claim(
      "la session (\\d+) (commence à (\\d\\d:\\d\\d:\\d\\d) au lieu de [0-9:]+|n'est pas faite)");
  // Groups 2 and 3 hold the two ends of a range; group 4 holds the single time of the form "à
  // HH:MM:SS", a range of one second.
  const std::regex range(
      "(entre (\\d\\d:\\d\\d:\\d\\d) et (\\d\\d:\\d\\d:\\d\\d)|à (\\d\\d:\\d\\d:\\d\\d))");
  // Group 1 is the list of ranges, joined by " ou "; group 2 is what the session does, and group 3
  // the bare time when it starts at a stated one. The opening words are optional because a second
  // clause leaves them out. Sentences about a shorter dump have no range before "elle commence",
  // so they do not match and are not checked here.
  const std::regex clause(
      "(?:juste après un démarrage )?((?:(?:entre [0-9:]+ et [0-9:]+|à [0-9:]+)(?: ou )?)+), elle "
      "commence (aussitôt|à l'heure|à ([0-9:]+))");
  // Cuts at fixed positions and so needs two-digit hours: "10:05:00" gives 36000 + 300 + 0 =
  // 36300.
  auto seconds = [](const std::string& t) {
    return std::stoi(t.substr(0, 2)) * 3600 + std::stoi(t.substr(3, 2)) * 60 +
           std::stoi(t.substr(6, 2));
  };
  // A midnight, so that day + s is second s of that day, and a run's start modulo 86400 is its
  // time of day.
  Moment day = 0;
  ASSERT_TRUE(parse_moment("2026-12-24 00:00:00", &day));
  // Guards against a test that passes by checking nothing: if the wording of the remarks changed,
  // the patterns would no longer match and the loops below would be empty.
  int claims = 0;
  for (const std::string& content : programmes) {
    testing::TempDir dir;
    write_file("sessions.lst", content);
    const Programme p = read_programme("sessions.lst");
    for (const Warning& w : p.warnings) {
      SCOPED_TRACE(w.text);
      // One remark can tell the fate of two sessions, as for the two long windows. The matches
      // keep iterators into w.text, which lives in p and so outlasts them.
      std::vector<std::smatch> found(std::sregex_iterator(w.text.begin(), w.text.end(), claim),
                                     std::sregex_iterator());
      for (size_t k = 0; k < found.size(); ++k) {
        const std::smatch* m = &found[k];
        // A default-constructed iterator marks the end of any sequence of matches, so this one
        // closes both the clause loop and the range loop.
        const std::sregex_iterator end;
        ++claims;
        const int j = std::stoi((*m)[1]);
        // The time group takes part in the match only for "commence à"; for "n'est pas faite" it
        // stays unmatched, and the -1 below is then not used.
        const bool done = (*m)[3].matched;
        const int steady_at = done ? seconds((*m)[3]) : -1;
        const int written = seconds(normalised_time(p.table.start[j]));
        // Start seconds and what the first run of session j does after each.
        struct Exception {
          // Seconds of the day, both ends included. A range across midnight has first > last:
          // 20:00:00 to 09:59:59 is 72000 to 35999.
          int first, last;
          std::string how;
        };
        std::vector<Exception> exceptions;
        // What is said of it, up to the next session's fate.
        const size_t from = size_t(m->position(0) + m->length(0));
        // Positions count from the start of w.text for the second match too, so their difference
        // is a length. For the two long windows, the text for session 1 stops before "la session
        // 2"; otherwise the range 10:00:00 to 19:59:59, which belongs to session 2, would be
        // charged to session 1.
        const std::string rest =
            w.text.substr(from, k + 1 < found.size() ? size_t(found[k + 1].position(0)) - from
                                                     : std::string::npos);
        for (std::sregex_iterator c(rest.begin(), rest.end(), clause); c != end; ++c) {
          // Kept in a named string because the iterators of the inner loop point into it.
          const std::string ranges = (*c)[1];
          for (std::sregex_iterator r(ranges.begin(), ranges.end(), range); r != end; ++r) {
            // A single time fills group 4 only and serves as both ends.
            const int first = seconds((*r)[2].matched ? (*r)[2] : (*r)[4]);
            const int last = seconds((*r)[3].matched ? (*r)[3] : (*r)[4]);
            exceptions.push_back({first, last, (*c)[2]});
            // Drops the "à " in front of a stated time, so that it can be compared with the bare
            // text from hms_of.
            if ((*c)[3].matched) exceptions.back().how = (*c)[3];
          }
        }
        // Twelve starts two hours apart sample the whole day, and both sides of each range's edges
        // are added, where a limit wrong by one second would show. For 00:00:00 to 07:59:59 these
        // are -1, 0, 28799 and 28800; adding a day before the modulo turns -1 into 86399.
        std::vector<int> starts;
        for (int s = 0; s < 86400; s += 7200) starts.push_back(s);
        for (const Exception& e : exceptions) {
          for (int s : {e.first - 1, e.first, e.last, e.last + 1})
            starts.push_back((s + 86400) % 86400);
        }
        for (int s : starts) {
          SCOPED_TRACE(s);
          // The expected answer begins as the everyday fate, put in the words used for `seen`
          // below; a range that contains s then replaces it.
          std::string how =
              done ? (steady_at == written ? "à l'heure" : hms_of(steady_at)) : "pas faite";
          for (const Exception& e : exceptions) {
            // Across midnight the two conditions are joined by "or": with 72000 to 35999, a start
            // at 0 is inside since 0 <= 35999, while one at 40000 is outside.
            const bool in =
                e.first <= e.last ? (s >= e.first && s <= e.last) : (s >= e.first || s <= e.last);
            if (in) how = e.how;
          }
          // No dump length is passed, just as none was given to read_programme, so both sides use
          // their defaults. Two sessions ask for 7 runs and ten ask for 23, more than two rounds
          // of the table; a session absent from them counts as not done.
          const std::vector<SessionRun> runs = timeline(p.table, day + s, 2 * p.table.size() + 3);
          std::string seen = "pas faite";
          for (const SessionRun& r : runs) {
            // Only the first run of session j after the start matters, hence the break once it is
            // found.
            if (r.session != j) continue;
            const int began = int(r.start % 86400);
            // The test for an immediate start comes first: a start exactly at the written second
            // counts as "aussitôt", not "à l'heure". This agrees with the gap remark, where
            // 09:02:29 is the last second of "à l'heure" and 09:02:30 the first of "aussitôt".
            seen = r.start == day + s ? "aussitôt" : began == written ? "à l'heure" : hms_of(began);
            break;
          }
          EXPECT_EQ(seen, how);
        }
      }
    }
  }
  EXPECT_GE(claims, int(programmes.size()));
}

// Covers what the programme keeps besides the table: the line each session came from and its
// fields as written.
TEST(Programme, SessionsKeepTheirLinesAndFieldsAsWritten) {
  testing::TempDir dir;
  // Written under another case than the one asked for, so the test also covers how the name is
  // resolved.
  write_file("Sessions.LST", kSound);  // found as the controller finds it
  const Programme p = read_programme("sessions.lst");
  ASSERT_TRUE(p.readable);
  ASSERT_EQ(p.sessions.size(), 3u);
  EXPECT_EQ(p.sessions[0].line, 2);
  EXPECT_EQ(p.sessions[2].line, 4);
  EXPECT_EQ(p.sessions[2].start_field, "22:30:00");
  EXPECT_EQ(p.sessions[2].end_field, "00:15:00");
  // Session 2, since the table counts from 1. 08:30:00 is 8.5 hours, which a float holds exactly,
  // so plain equality is enough.
  EXPECT_EQ(p.table.start[2], 8.5f);
  // The end after midnight stays a time of day, a quarter of an hour, with no 24 hours added.
  EXPECT_EQ(normalised_time(p.table.end[3]), "00:15:00");
}

// Two ways to fail: the file is absent, then it is present with sound contents but reading it
// gives an error.
TEST(Programme, AFileThatCannotBeRead) {
  testing::TempDir dir;
  Programme p = read_programme("sessions.lst");
  EXPECT_FALSE(p.readable);
  EXPECT_EQ(p.why, "fichier introuvable");

  write_file("sessions.lst", kSound);
  testing::FaultyFileSystem faulty;
  faulty.fail(testing::FsOp::kRead, 1, EIO, true);
  // Takes effect after the file has been written, so the fault meets only the reading. Being
  // declared after `faulty`, it is destroyed first and does not outlive the object it points to.
  FileSystemOverride use(&faulty);
  p = read_programme("sessions.lst");
  EXPECT_FALSE(p.readable);
}

TEST(Plan, ExitStatusAndReport) {
  testing::TempDir dir;
  Moment from = 0;
  ASSERT_TRUE(parse_moment("2026-12-24 06:10:00", &from));
  std::string out, err;
  write_file("sessions.lst", kSound);
  // With no arguments the plan reads sessions.lst and starts at the moment passed in; a sound
  // programme must give the status for nothing to say.
  EXPECT_EQ(run_plan({}, from, &out, &err), kNothingToSay) << err;
  EXPECT_NE(out.find("Aucune remarque."), std::string::npos) << out;
  // The row shows the fields as written beside the times as read, blank-padded, then the window,
  // its length (22:30:00 to 00:15:00 is 1 h 45 min) and whether it passes midnight.
  EXPECT_NE(out.find("  3      4  [22:30:00]  [00:15:00]     [22:30: 0] [ 0:15: 0]      "
                     "22:30:00 - 00:15:00  01:45:00  oui\n"),
            std::string::npos)
      << out;
  // At 06:10:00 session 1, which ended at 02:30:00, is over for the day, so the first run is
  // session 2.
  EXPECT_NE(
      out.find("   1. session  2  2026-12-24 08:30:00 -> 2026-12-24 10:30:00\n"
               "   2. session  3  2026-12-24 22:30:00 -> 2026-12-25 00:15:00  (passe minuit)\n"),
      std::string::npos)
      << out;

  write_file("other.lst", session_fields("10:75:00", "12:00:00") + kCRLF);
  out.clear();
  // The moment passed in is 0 here, so the dates expected below can come only from --from, which
  // takes precedence.
  EXPECT_EQ(run_plan({"other.lst", "--count", "2", "--from", "2026-12-24 11:20:00"}, 0, &out, &err),
            kWarnings);
  EXPECT_NE(out.find("Remarques :\n  ligne 1 : session 1 : début 10:75:00"), std::string::npos)
      << out;
  // 10:75:00 is read as 11:15:00, so at 11:20:00 the window is already open and the first run
  // begins at the start moment itself; the next day it begins at 11:15:00.
  EXPECT_NE(
      out.find("   1. session  1  2026-12-24 11:20:00 -> 2026-12-24 12:00:00  (déjà ouverte au "
               "départ)\n   2. session  1  2026-12-25 11:15:00"),
      std::string::npos)
      << out;

  // The dump's length: a gap of 2 min 30 s is enough for a dump of 2 min.
  write_file("gap.lst", session_fields("08:00:00", "09:00:00") + kCRLF +
                            session_fields("09:02:30", "10:00:00", "sess_02") + kCRLF);
  // Session 1 ends at 09:00:00. A dump of 2 min is over at 09:02:00, before the written 09:02:30,
  // so nothing is said and session 2 is on time; one of 3 min lasts until 09:03:00 and makes it 30
  // s late.
  for (const auto& [dump, remark, second_run] :
       {std::tuple{"2", "Aucune remarque.",
                   "   2. session  2  2026-12-24 09:02:30 -> 2026-12-24 10:00:00\n"},
        std::tuple{"3", "si le vidage dure 3 min (plan --vidage), la session 2 commence à 09:03:00",
                   "   2. session  2  2026-12-24 09:03:00 -> 2026-12-24 10:00:00  (en retard, "
                   "écrite 09:02:30)\n"}}) {
    SCOPED_TRACE(dump);
    // Emptied so that the searches see the report of this run alone.
    out.clear();
    run_plan({"gap.lst", "--vidage", dump, "--count", "2", "--from", "2026-12-24 07:00:00"}, 0,
             &out, &err);
    EXPECT_NE(out.find(remark), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("(le vidage qui suit chaque session est compté ") + dump +
                       " min) :\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(second_run), std::string::npos) << out;
  }

  // Apart from the missing file, each list is wrong in its arguments: a value out of range,
  // malformed or absent, an unknown option, or two file names. The sound sessions.lst written
  // above is still there, so a missing programme cannot be what makes them fail.
  for (const Args& bad :
       {Args{"missing.lst"}, Args{"--count", "0"}, Args{"--from", "demain"}, Args{"--vidage", "0"},
        Args{"--vidage", "5min"}, Args{"--vidage"}, Args{"--bruit"}, Args{"a", "b"}}) {
    // Emptied each time; otherwise the message of an earlier bad call would satisfy the search
    // below.
    err.clear();
    EXPECT_EQ(run_plan(bad, from, &out, &err), kUnreadable) << bad[0];
    EXPECT_NE(err.find("qivstation plan : "), std::string::npos);
  }
}

}  // namespace
}  // namespace qiv::station_tool

namespace qiv::station_tool {
namespace {

// Runs the built program as a separate process, so its exit status and printed text are checked as
// a caller sees them, on the example programme kept with the sources.
TEST(PlanBinary, ExampleProgrammeThroughTheTool) {
  testing::TempDir dir;
  const std::string tool = testing::bin_dir() + "/qivstation";
  const std::string example = testing::source_dir() + "/station/sessions.lst.example";
  testing::ProcessResult r = testing::run_process(
      {tool, "plan", example, "--from", "2026-12-24 23:00:00", "--count", "2"}, dir.path(), {});
  EXPECT_EQ(r.status, 0) << r.output;
  // At 23:00:00 session 6 is already open, so its run starts there and ends at 00:15:00 the next
  // day; session 1 follows at its written 00:30:00, after the dump.
  EXPECT_NE(
      r.output.find(
          "   1. session  6  2026-12-24 23:00:00 -> 2026-12-25 00:15:00  (passe minuit, déjà "
          "ouverte au départ)\n   2. session  1  2026-12-25 00:30:00 -> 2026-12-25 02:30:00\n"),
      std::string::npos)
      << r.output;
  // Without a file name the tool looks for sessions.lst, which was not put in the new directory,
  // so it must name that file, give the reason and end with status 2.
  r = testing::run_process({tool, "plan"}, dir.path(), {});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("impossible de lire sessions.lst : fichier introuvable"),
            std::string::npos)
      << r.output;
}

}  // namespace
}  // namespace qiv::station_tool
