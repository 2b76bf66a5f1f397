// The shipping ledger read back from what it wrote, whatever the names
// hold, and from damaged files: a line that is not a whole record never
// counts a file as shipped.
#include "qivstation/ship_ledger.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_digest.h"
#include "platform/file_system.h"
#include "testing/fakes.h"

namespace qiv::station_tool {
namespace {

// Has the form of a digest, 64 lowercase hex digits, which is all that parse_record asks.
const std::string kSha(64, 'a');

// Records made here differ in path and destination alone; the tests below count on the shared size
// of 1234 and the shared digest.
LedgerRecord record(const std::string& path, const std::string& where = "centre:stations/z") {
  LedgerRecord r;
  r.path = path;
  r.size = 1234;
  r.sha256 = kSha;
  r.mtime_ns = 1798977732757778725;
  r.inode = 42;
  r.where = where;
  r.when = 1798977732;
  r.check = "md5";
  return r;
}

TEST(ShipLedger, WritesAndReadsBackEveryName) {
  Ledger ledger;
  // The names hold what could upset the format: the escape character itself, a tab, control bytes,
  // bytes beyond ASCII and a backslash. The fourth literal is in two pieces because "\x7f"
  // followed directly by "c" would be read as one longer hex escape.
  const std::vector<std::string> names = {"r001.dat",
                                          "versions/r001.dat.20261224T000000Z",
                                          "r 50%\ttab",
                                          "r\x01\x7f"
                                          "ctl",
                                          "R-é;$(x)*",
                                          "r\\back"};
  for (const std::string& n : names) ledger.put(record(n));
  // The same path at a second destination must make a second record and not replace the first;
  // this destination needs escaping too.
  ledger.put(record("r001.dat", "/mnt/other centre\t%"));
  const Ledger back = Ledger::parse(ledger.text());
  EXPECT_EQ(back.unreadable_lines(), 0);
  ASSERT_EQ(back.size(), names.size() + 1);
  for (const std::string& n : names) {
    const LedgerRecord* r = back.find("centre:stations/z", n);
    ASSERT_NE(r, nullptr) << n;
    // Compares every field, through the defaulted operator== of LedgerRecord.
    EXPECT_EQ(*r, record(n));
  }
  EXPECT_NE(back.find("/mnt/other centre\t%", "r001.dat"), nullptr);
  // One line per record: no name can break a line.
  const std::string text = ledger.text();
  // Six names and the extra destination make seven records; with the heading that is eight line
  // ends.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), long(names.size()) + 2);
}

TEST(ShipLedger, LeavesOutWhatIsNotAWholeRecord) {
  // The text of an empty ledger supplies the heading, and r1 is the sound record that each bad
  // line must leave untouched.
  const std::string good =
      Ledger().text() + "r1\t5\t" + kSha + "\t10\t3\tc:x\t2027-01-03T12:00:00Z\tmd5\n";
  struct Case {
    const char* what;
    std::string line;
  } cases[] = {
      {"a field short", "r2\t5\t" + kSha + "\t10\t3\tc:x\t2027-01-03T12:00:00Z\n"},
      {"a field more", "r2\t5\t" + kSha + "\t10\t3\tc:x\t2027-01-03T12:00:00Z\tmd5\tx\n"},
      {"a size that is no number", "r2\t5x\t" + kSha + "\t10\t3\tc:x\t2027-01-03T12:00:00Z\tmd5\n"},
      {"a negative size", "r2\t-5\t" + kSha + "\t10\t3\tc:x\t2027-01-03T12:00:00Z\tmd5\n"},
      {"a short digest", "r2\t5\t" + kSha.substr(1) + "\t10\t3\tc:x\t2027-01-03T12:00:00Z\tmd5\n"},
      {"an upper-case digest",
       "r2\t5\t" + std::string(64, 'A') + "\t10\t3\tc:x\t2027-01-03T12:00:00Z\tmd5\n"},
      {"a date of another form", "r2\t5\t" + kSha + "\t10\t3\tc:x\t2027-01-03 12:00:00\tmd5\n"},
      {"an impossible date", "r2\t5\t" + kSha + "\t10\t3\tc:x\t2027-02-30T12:00:00Z\tmd5\n"},
      {"a bad escape", "r%G2\t5\t" + kSha + "\t10\t3\tc:x\t2027-01-03T12:00:00Z\tmd5\n"},
      {"a path that climbs", "../r2\t5\t" + kSha + "\t10\t3\tc:x\t2027-01-03T12:00:00Z\tmd5\n"},
      {"an absolute path", "/r2\t5\t" + kSha + "\t10\t3\tc:x\t2027-01-03T12:00:00Z\tmd5\n"},
      {"no destination", "r2\t5\t" + kSha + "\t10\t3\t\t2027-01-03T12:00:00Z\tmd5\n"},
      {"a check of another kind", "r2\t5\t" + kSha + "\t10\t3\tc:x\t2027-01-03T12:00:00Z\tMD 5\n"},
      {"a last line cut", "r2\t5\t" + kSha + "\t10\t3\tc:x\t2027-01-03T12:00:00Z\tmd5"},
  };
  for (const Case& c : cases) {
    // Each case spoils one thing in a line for r2. The last one holds all eight fields and lacks
    // just its line end, which shows that a cut line is refused for being cut and not for its
    // content.
    const Ledger l = Ledger::parse(good + c.line);
    EXPECT_EQ(l.size(), 1u) << c.what;
    // Counted once: neither the heading nor r1 adds to the unreadable lines.
    EXPECT_EQ(l.unreadable_lines(), 1) << c.what;
    EXPECT_EQ(l.find("c:x", "r2"), nullptr) << c.what;
    EXPECT_NE(l.find("c:x", "r1"), nullptr) << c.what;
  }
}

TEST(ShipLedger, AnswersWhetherAnArchivedFileReachedTheCentre) {
  Ledger l;
  l.put(record("r1"));
  l.put(record("versions/r1.20261224T000000Z", "/mnt/disk"));
  EXPECT_TRUE(l.verified("r1", 1234));
  EXPECT_TRUE(l.verified("r1", 1234, "centre:stations/z"));
  // r1 was recorded at the centre, so asking about another destination must fail even though path
  // and size match.
  EXPECT_FALSE(l.verified("r1", 1234, "/mnt/disk"));
  EXPECT_FALSE(l.verified("r1", 1235)) << "a file of another size is another file";
  EXPECT_FALSE(l.verified("R1", 1234)) << "names that differ in case are different files";
  EXPECT_TRUE(l.verified("versions/r1.20261224T000000Z", 1234));
  // Both records carry the same digest, but one of them is at /mnt/disk and must not be counted
  // here.
  EXPECT_EQ(l.with_sha256("centre:stations/z", kSha).size(), 1u);
  EXPECT_TRUE(l.erase("centre:stations/z", "r1"));
  // The record left has another path, so no destination answers for r1 any more.
  EXPECT_FALSE(l.verified("r1", 1234));
}

TEST(ShipLedger, FileIsReplacedWholeAndAMissingOneIsEmpty) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/registre.tsv";
  Ledger l;
  // A missing file is success with an empty ledger, as before a station's first shipment.
  ASSERT_EQ(read_ledger(path, &l), 0);
  EXPECT_EQ(l.size(), 0u);
  l.put(record("r1"));
  ASSERT_EQ(write_ledger(path, l), 0);
  Ledger back;
  ASSERT_EQ(read_ledger(path, &back), 0);
  // Equal texts mean equal records, as text() writes every field in a fixed order.
  EXPECT_EQ(back.text(), l.text());
  // Not a regular file under the name: not read as a ledger.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // The link's target exists, so the error expected below cannot be mistaken for a missing file,
  // which would return 0.
  ASSERT_EQ(::symlink("/etc/passwd", path.c_str()), 0);
  EXPECT_LT(read_ledger(path, &back), 0);
}

TEST(FileDigest, IsTheSha256OfTheBytes) {
  testing::TempDir dir;
  struct Case {
    std::string bytes, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(200000, 'x'), ""},
  };
  // The same file is written anew for each case.
  for (Case& c : cases) {
    const std::string path = dir.path() + "/f";
    testing::write_file(path, c.bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::lseek(fd, 7, SEEK_SET);  // read from the start whatever the position
    std::string hex;
    ASSERT_EQ(sha256_of(fd, &hex), 0);
    ::close(fd);
    EXPECT_TRUE(is_sha256_text(hex));
    // A case without a digest is checked for its form alone.
    if (!c.digest.empty()) {
      EXPECT_EQ(hex, c.digest);
    }
  }
}

}  // namespace
}  // namespace qiv::station_tool
