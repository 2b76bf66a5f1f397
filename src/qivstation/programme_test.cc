// The programme as the tool reads it: one small file per defect, each with
// the warning it must give, and a sound programme that gives none.
#include "qivstation/programme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qivstation/plan.h"
#include "testing/fakes.h"
#include "testing/faulty_file_system.h"
#include "testing/rig.h"

namespace qiv::station_tool {
namespace {

using testing::session_fields;
using testing::write_file;


const std::string kCRLF = "\r\n";
const std::string kSound = "Programme de la station (heures TU)\r\n" + session_fields("00:30:00", "02:30:00") +
                           kCRLF + session_fields("08:30:00", "10:30:00", "sess_02") + kCRLF +
                           session_fields("22:30:00", "00:15:00", "sess_03") + "   passe minuit\r\n";

std::string all_warnings(const Programme& p) {
  std::string out;
  for (const Warning& w : p.warnings) out += warning_text(w) + "\n";
  return out;
}

TEST(Programme, EachDefectGivesItsWarning) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> expected;  // one fragment per warning, in order
  };
  std::string eleven;
  for (int i = 0; i < 11; ++i) {
    char start[9];
    std::snprintf(start, sizeof start, "%02d:00:00", i * 2);
    char end[9];
    std::snprintf(end, sizeof end, "%02d:30:00", i * 2);
    eleven += session_fields(start, end) + kCRLF;
  }
  const Case cases[] = {
      {"sound", kSound, {}},
      {"upper case mark", "titre\r\n" + session_fields("08:00:00", "09:00:00", "SESS_01") + kCRLF,
       {"ligne 0", "ligne 2 : ressemble à une session mais le contrôleur l'ignore : « SESS_ » : seul "
        "« sess_ » en minuscules est lu"}},
      {"leading blank", " " + session_fields("08:00:00", "09:00:00") + kCRLF,
       {"aucune session", "ligne 1 : ressemble à une session mais le contrôleur l'ignore : elle "
        "commence par un blanc"}},
      {"leading tab", session_fields("01:00:00", "02:00:00") + kCRLF + "\t" + session_fields("08:00:00", "09:00:00") + kCRLF,
       {"ligne 2 : ressemble à une session mais le contrôleur l'ignore : elle commence par une tabulation"}},
      {"no mark", session_fields("01:00:00", "02:00:00") + kCRLF + session_fields("08:00:00", "09:00:00", "session 2") + kCRLF,
       {"ligne 2 : ressemble à une session mais le contrôleur l'ignore : elle ne commence pas par"}},
      {"field one column left", "sess_01        08:00:00              09:00:00\r\n",
       {"ligne 1 : session 1 : début « 8:00:00  » (colonnes 17-24) n'a pas la forme HH:MM:SS ; le "
        "contrôleur lit heures 8, minutes 0, secondes 0, soit 08:00:00",
        "ligne 1 : session 1 : fin « 9:00:00 » (colonnes 39-46) n'a pas la forme HH:MM:SS (ligne trop "
        "courte) ; le contrôleur lit heures 9, minutes 0, secondes 0, soit 09:00:00"}},
      {"eleventh session line", eleven,
       {"ligne 11 : session au-delà de la dixième : le tableau n'a que 10 places, le contrôleur ignore "
        "cette ligne"}},
      {"minutes 75", session_fields("10:75:00", "12:00:00") + kCRLF,
       {"ligne 1 : session 1 : début 10:75:00 : minutes 75 hors limites ; le contrôleur le lit comme "
        "11:15:00"}},
      {"end beyond the day", session_fields("08:00:00", "24:00:00") + kCRLF,
       {"ligne 1 : session 1 : fin 24:00:00 : heures 24 hors limites ; le contrôleur le lit comme 24:00:00",
        "ligne 1 : session 1 : la fin 24:00:00 n'est jamais atteinte par l'horloge : la session ne se "
        "termine pas"}},
      {"start equal to end", session_fields("06:00:00", "07:00:00") + kCRLF + session_fields("10:00:00", "10:00:00") + kCRLF,
       {"ligne 2 : session 2 : début égal à la fin (10:00:00) : fenêtre vide ; choisie comme prochaine "
        "session, le contrôleur l'attend sans fin"}},
      {"overlap", session_fields("08:00:00", "10:00:00") + kCRLF + session_fields("09:30:00", "11:00:00") + kCRLF,
       {"ligne 1 : les sessions 1 (ligne 1) et 2 (ligne 2) se chevauchent de 09:30:00 à 10:00:00 ; le "
        "contrôleur n'en fait qu'une à la fois : la session 2 commence à 10:05:00 au lieu de 09:30:00"}},
      // Day after day the choice after the day's last session falls on
      // session 1, which takes the common start; session 2 is never done.
      {"equal starts", session_fields("08:00:00", "09:00:00") + kCRLF + session_fields("08:00:00", "08:30:00") + kCRLF,
       {"ligne 1 : les sessions 1 (ligne 1) et 2 (ligne 2) se chevauchent de 08:00:00 à 08:30:00 ; le "
        "contrôleur n'en fait qu'une à la fois : la session 2 n'est pas faite"}},
      {"gap shorter than a dump", session_fields("08:00:00", "09:00:00") + kCRLF + session_fields("09:02:30", "10:00:00") + kCRLF,
       {"ligne 1 : session 1 : 2 min 30 s seulement entre sa fin (09:00:00) et le début de la session 2 "
        "(09:02:30) ; le vidage qui suit une session dure environ 5 min : la session 2 commence à 09:05:00 "
        "au lieu de 09:02:30"}},
      {"no gap before the first of the day", session_fields("00:00:00", "06:00:00") + kCRLF +
                                                  session_fields("20:00:00", "00:00:00") + kCRLF,
       {"ligne 2 : session 2 : aucun écart entre sa fin (00:00:00) et le début de la session 1 (00:00:00)"}},
      {"not in time order", session_fields("12:00:00", "13:00:00") + kCRLF + session_fields("06:00:00", "07:00:00") + kCRLF,
       {"ligne 2 : la session 2 n'est pas faite : les sessions ne sont pas dans l'ordre des heures"}},
      {"empty programme", "Programme vide\r\n",
       {"aucune session : le contrôleur attend sans fin la session 1 (0:00:00 à 0:00:00), qui ne s'ouvre "
        "jamais"}},
      {"LF line ends", session_fields("01:00:00", "02:00:00") + "\n" + session_fields("08:00:00", "09:00:00") + "\n",
       {"ligne 2 : ressemble à une session mais le contrôleur l'ignore : la ligne 1 finit par LF sans CR"}},
      {"LF inside the fields", "sess_01         01:00:00\n" + session_fields("08:00:00", "09:00:00") + "\r\n",
       {"ligne 1 : la ligne finit par LF sans CR : le contrôleur lit la ligne suivante comme la suite de "
        "celle-ci et y prend des champs de la session 1",
        "ligne 1 : session 1 : fin « ",
        "ligne 2 : ressemble à une session mais le contrôleur l'ignore : la ligne 1 finit par LF sans CR"}},
      // The second line begins where the reader cuts the first piece.
      {"LF line ends at a piece's end", std::string(254, '#') + "\n" + session_fields("08:00:00", "09:00:00") + "\n",
       {"aucune session", "ligne 2 : ressemble à une session mais le contrôleur l'ignore : la ligne 1 finit par LF sans CR"}},
      {"after the end mark", session_fields("01:00:00", "02:00:00") + kCRLF + "\x1A" + kCRLF +
                                 session_fields("08:00:00", "09:00:00") + kCRLF,
       {"ligne 3 : ressemble à une session mais le contrôleur l'ignore : elle suit l'octet 1A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    write_file("sessions.lst", c.content);
    const Programme p = read_programme("sessions.lst");
    ASSERT_TRUE(p.readable) << p.why;
    const std::string all = all_warnings(p);
    ASSERT_EQ(p.warnings.size(), c.expected.size()) << all;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const std::string got = warning_text(p.warnings[i]);
      if (c.expected[i] == "ligne 0") {
        EXPECT_EQ(p.warnings[i].line, 0) << got;
        continue;
      }
      EXPECT_EQ(got.find(c.expected[i]), 0u) << "got: " << got;
    }
  }
}

TEST(Programme, SessionsKeepTheirLinesAndFieldsAsWritten) {
  testing::TempDir dir;
  write_file("Sessions.LST", kSound);  // found as the controller finds it
  const Programme p = read_programme("sessions.lst");
  ASSERT_TRUE(p.readable);
  ASSERT_EQ(p.sessions.size(), 3u);
  EXPECT_EQ(p.sessions[0].line, 2);
  EXPECT_EQ(p.sessions[2].line, 4);
  EXPECT_EQ(p.sessions[2].start_field, "22:30:00");
  EXPECT_EQ(p.sessions[2].end_field, "00:15:00");
  EXPECT_EQ(p.table.start[2], 8.5f);
  EXPECT_EQ(normalised_time(p.table.end[3]), "00:15:00");
}

TEST(Programme, AFileThatCannotBeRead) {
  testing::TempDir dir;
  Programme p = read_programme("sessions.lst");
  EXPECT_FALSE(p.readable);
  EXPECT_EQ(p.why, "fichier introuvable");

  write_file("sessions.lst", kSound);
  testing::FaultyFileSystem faulty;
  faulty.fail(testing::FsOp::kRead, 1, EIO, true);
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
  EXPECT_EQ(run_plan({}, from, &out, &err), kNothingToSay) << err;
  EXPECT_NE(out.find("Aucune remarque."), std::string::npos) << out;
  EXPECT_NE(out.find("  3      4  [22:30:00]  [00:15:00]     [22:30: 0] [ 0:15: 0]      "
                     "22:30:00 - 00:15:00  01:45:00  oui\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("   1. session  2  2026-12-24 08:30:00 -> 2026-12-24 10:30:00\n"
                     "   2. session  3  2026-12-24 22:30:00 -> 2026-12-25 00:15:00  (passe minuit)\n"),
            std::string::npos)
      << out;

  write_file("other.lst", session_fields("10:75:00", "12:00:00") + kCRLF);
  out.clear();
  EXPECT_EQ(run_plan({"other.lst", "--count", "2", "--from", "2026-12-24 11:20:00"}, 0, &out, &err),
            kWarnings);
  EXPECT_NE(out.find("Remarques :\n  ligne 1 : session 1 : début 10:75:00"), std::string::npos) << out;
  EXPECT_NE(out.find("   1. session  1  2026-12-24 11:20:00 -> 2026-12-24 12:00:00  (déjà ouverte au "
                     "départ)\n   2. session  1  2026-12-25 11:15:00"),
            std::string::npos)
      << out;

  for (const Args& bad : {Args{"missing.lst"}, Args{"--count", "0"}, Args{"--from", "demain"},
                          Args{"--bruit"}, Args{"a", "b"}}) {
    err.clear();
    EXPECT_EQ(run_plan(bad, from, &out, &err), kUnreadable) << bad[0];
    EXPECT_NE(err.find("qivstation plan : "), std::string::npos);
  }
}

}  // namespace
}  // namespace qiv::station_tool

namespace qiv::station_tool {
namespace {

TEST(PlanBinary, ExampleProgrammeThroughTheTool) {
  testing::TempDir dir;
  const std::string tool = testing::bin_dir() + "/qivstation";
  const std::string example = testing::source_dir() + "/station/sessions.lst.example";
  testing::ProcessResult r =
      testing::run_process({tool, "plan", example, "--from", "2026-12-24 23:00:00", "--count", "2"}, dir.path(), {});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("   1. session  6  2026-12-24 23:00:00 -> 2026-12-25 00:15:00  (passe minuit, déjà "
                          "ouverte au départ)\n   2. session  1  2026-12-25 00:30:00 -> 2026-12-25 02:30:00\n"),
            std::string::npos)
      << r.output;
  r = testing::run_process({tool, "plan"}, dir.path(), {});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("impossible de lire sessions.lst : fichier introuvable"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace qiv::station_tool
