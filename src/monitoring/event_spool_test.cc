// The spool's files: an event read back as it was written, whatever its
// bytes; a damaged file refused, never half read; the manifest's digests
// and sizes as the archive holds the files; the spool's bounds.
#include "monitoring/event_spool.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/fakes.h"

namespace qiv::monitoring {
namespace {

using testing::read_file;
using testing::write_file;

// Fixed rather than read from the clock, so that the ids, times and version names expected below
// can be written out as literals.
constexpr std::time_t kDec24 = 1798093510;  // 2026-12-24 06:25:10 UTC

// An event with each field filled, which the tests change where they need to. Its retry comes 90 s
// after the event, so 06:25:10 gives a next of 06:26:40 and the two times cannot be mixed up
// unnoticed.
SpooledEvent sample() {
  SpooledEvent e;
  e.id = event_id(kDec24, 812, 3);
  e.name = "dump-ok";
  e.detail =
      "session 1 : vidage réussi en 1 essai(s) à 06:25:10 TU, 5 fichier(s) listé(s), 3 archivé(s)";
  e.when = kDec24;
  e.tries = 2;
  e.next = kDec24 + 90;
  // One file at the top of the archive and one under versions/, the two forms a path may take.
  e.files = {{"r355a.obs", 5088, "r355a.obs"},
             {"r355a.nav", 17, "versions/r355a.nav.20261224T062510Z"}};
  return e;
}

TEST(EventSpoolTest, AnEventReadsBackAsItWasWritten) {
  EXPECT_EQ(event_id(kDec24, 812, 3), "20261224T062510Z-812-000003");
  SpooledEvent odd = sample();
  // Bytes that would break a line or a field, and code page 437 ones.
  odd.detail = "tab\there, line\nend, 100% \x7f";
  // The names and paths carry a tab and a line end, which would split a field or a line if written
  // raw, the escape sign % itself, and the byte 0x82, which is not valid UTF-8 here. The sizes are
  // 0 and 2^40, the latter too large for 32 bits.
  odd.files = {{"r\t1\n.obs", 0, "r\t1\n.obs"},
               {"r\x82sum%.dat", 1LL << 40, "versions/r\x82sum%.dat.20261224T062510Z-2"}};
  for (const SpooledEvent& e : {sample(), odd}) {
    const std::string text = event_text(e);
    // Seven lines stand whatever the files: the heading, id, time, event, detail, tries and next.
    // With two files the count is 9, and a line end left raw in a field would raise it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7 + long(e.files.size())) << text;
    const std::optional<SpooledEvent> back = parse_event(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, e);
  }
  // The layout is pinned byte for byte as well, since a round trip alone would still pass if
  // writer and reader changed together and could no longer read events already on disk.
  EXPECT_EQ(event_text(sample()),
            "# qiv1 evenement 1\n"
            "id\t20261224T062510Z-812-000003\n"
            "time\t2026-12-24T06:25:10Z\n"
            "event\tdump-ok\n"
            "detail\tsession 1 : vidage réussi en 1 essai(s) à 06:25:10 TU, 5 fichier(s) listé(s), "
            "3 archivé(s)\n"
            "tries\t2\n"
            "next\t2026-12-24T06:26:40Z\n"
            "file\tr355a.obs\t5088\tr355a.obs\n"
            "file\tr355a.nav\t17\tversions/r355a.nav.20261224T062510Z\n");
}

TEST(EventSpoolTest, ADamagedEventFileIsRefusedWhole) {
  const std::string good = event_text(sample());
  // Changes the first occurrence only. The text `from` must be in the sample: otherwise find()
  // gives npos and replace() throws, so a case that has gone stale fails instead of testing an
  // undamaged file.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"another layout", with("evenement 1", "evenement 2")},
      {"cut in its last line", good.substr(0, good.size() - 3)},
      {"an id that is a path", with("20261224T062510Z-812-000003", "../../etc/passwd")},
      {"no event name", with("event\tdump-ok", "event\t")},
      {"tries not a number", with("tries\t2", "tries\tdeux")},
      {"tries below 0", with("tries\t2", "tries\t-1")},
      {"a time that is none", with("2026-12-24T06:26:40Z", "2026-13-24T06:26:40Z")},
      {"a file's path out of the archive", with("\tversions/r355a.nav", "\t../r355a.nav")},
      {"a file's size not a number", with("\t5088\t", "\t5O88\t")},
      {"a file line short of a field", with("\t5088\tr355a.obs", "\t5088")},
      {"a bad escape", with("vidage", "vid%4ge")},
      {"a tab in a field", with("event\tdump-ok", "event\tdump\t-ok")},
      {"no next", with("next\t2026-12-24T06:26:40Z\n", "")},
  };
  // Each case damages one thing in a text that otherwise parses, so a refusal can be put down to
  // that damage.
  for (const auto& c : cases) EXPECT_FALSE(parse_event(c.bytes)) << c.what;
  // A field of a later layout is passed over.
  EXPECT_TRUE(parse_event(good + "priority\thigh\n"));
}

// The files are made by relative paths but read through dir.path(), so the test relies on TempDir
// making its folder the current directory.
TEST(EventSpoolTest, TheManifestHashesWhatTheArchiveHolds) {
  testing::TempDir dir;
  ::mkdir("DATA", 0755);
  ::mkdir("DATA/versions", 0755);
  write_file("DATA/r355a.obs", "abc");
  write_file("DATA/versions/r355a.obs.20261224T062510Z", "");
  const std::vector<ArchivedFile> files = {
      {"r355a.obs", 3, "r355a.obs"},
      {"r355a.obs", 0, "versions/r355a.obs.20261224T062510Z"},
      // Grown since it was recorded: the size of the bytes hashed.
      {"r\t2.obs", 1, "r\t2.obs"},
      // Gone since: its recorded size, no digest.
      {"r355b.obs", 42, "r355b.obs"},
  };
  // Six bytes against a recorded size of 1: the manifest must say 6, the length its digest covers.
  write_file("DATA/r\t2.obs", "abcabc");
  EXPECT_EQ(
      manifest_text(dir.path() + "/DATA", files),
      "# qiv1 manifeste 1 : nom, taille, sha256, chemin sous DATA\n"
      "r355a.obs\t3\tba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\tr355a.obs\n"
      "r355a.obs\t0\te3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\t"
      "versions/r355a.obs.20261224T062510Z\n"
      "r%092.obs\t6\tbbb59da3af939f7af5f360f2ceb80a496e3bae1cd87dde426db0ae40677e1c2c\tr%092.obs\n"
      "r355b.obs\t42\t-\tr355b.obs\n");
}

// Writes 70 events for a bound of 64, so the first six (ids[0] to ids[5]) must go. All have the
// same time and pid, which leaves the zero-padded count at the end of the id to settle their
// order.
TEST(EventSpoolTest, TheSpoolKeepsItsBoundOldestFirst) {
  testing::TempDir dir;
  Spool spool(dir.path() + "/evenements");
  std::vector<std::string> ids;
  for (unsigned long k = 1; k <= kSpoolEvents + 6; ++k) {
    SpooledEvent e = sample();
    e.id = event_id(kDec24, 812, k);
    ids.push_back(e.id);
    ASSERT_EQ(spool.keep(e), 0);
    ASSERT_EQ(spool.keep_manifest(e.id, "# qiv1 manifeste 1\n"), 0);
    EXPECT_TRUE(spool.has_manifest(e.id));
  }
  std::vector<std::string> unreadable;
  const std::vector<SpooledEvent> kept = spool.read_all(&unreadable);
  ASSERT_EQ(kept.size(), kSpoolEvents);
  EXPECT_EQ(kept.front().id, ids[6]) << "the six oldest went";
  EXPECT_EQ(kept.back().id, ids.back());
  EXPECT_FALSE(spool.has_manifest(ids[5])) << "with their manifests";
  EXPECT_TRUE(unreadable.empty());

  // A file that does not read as an event is named and left where it is.
  write_file(spool.event_path("20261224T062510Z-1-000001"), "bonjour\n");
  // A name that does not end in .evenement is no event file: it is neither read nor reported, so
  // `unreadable` gets one entry and not two.
  write_file(dir.path() + "/evenements/notes.txt", "bonjour\n");
  EXPECT_EQ(spool.read_all(&unreadable).size(), kSpoolEvents);
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0], spool.event_path("20261224T062510Z-1-000001"));
  EXPECT_TRUE(testing::file_exists(unreadable[0]));

  spool.remove(ids.back());
  EXPECT_FALSE(testing::file_exists(spool.event_path(ids.back())));
  EXPECT_FALSE(spool.has_manifest(ids.back()));
}

TEST(EventSpoolTest, AnEventLargerThanTheBytesBoundStillGoesIn) {
  testing::TempDir dir;
  Spool spool(dir.path() + "/evenements");
  SpooledEvent small = sample();
  ASSERT_EQ(spool.keep(small), 0);
  SpooledEvent big = sample();
  // One second later than the small event, so that the small one sorts first and is the oldest.
  big.id = event_id(kDec24 + 1, 812, 4);
  // The detail alone fills the 16 MiB bound and the other fields push the file past it. Dropping
  // older events cannot bring the spool under the bound, yet the event just written has to stay.
  big.detail.assign(size_t(kSpoolBytes), 'x');
  ASSERT_EQ(spool.keep(big), 0);
  // A caller that does not want the unreadable names may pass null.
  const std::vector<SpooledEvent> kept = spool.read_all(nullptr);
  ASSERT_EQ(kept.size(), 1u) << "the older one made room";
  EXPECT_EQ(kept[0].id, big.id);
  // The big event is on the disk whole, not cut to fit.
  EXPECT_EQ(read_file(spool.event_path(big.id)).size(), event_text(big).size());
}

}  // namespace
}  // namespace qiv::monitoring
