// Every frame and table a run writes, and every table it changes, names
// the run in a HISTORY card: the program, the suite's version and where
// its keywords came from.  Files written outside a run carry none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "testsupport/child.h"

namespace {

using testsupport::TempDir;

std::vector<std::string> history_of_frame(const std::string& path) {
  std::vector<std::string> h;
  for (const std::string& card : tembrix::describe_frame(path).header_cards)
    if (card.compare(0, 8, "HISTORY ") == 0) h.push_back(card.substr(8));
  return h;
}

std::vector<std::string> history_of_table(const std::string& path) {
  // The table's header cards as the file holds them, through the frame
  // reader's view of a plain FITS header: a line of text per card.
  std::vector<std::string> h;
  const std::string bytes = testsupport::read_text(path);
  for (std::size_t at = 0; at + 80 <= bytes.size(); at += 80)
    if (bytes.compare(at, 8, "HISTORY ") == 0) {
      std::string text = bytes.substr(at + 8, 72);
      text.erase(text.find_last_not_of(' ') + 1);
      h.push_back(text);
    }
  return h;
}

// A run that writes a frame, creates a table and adds a column to a table
// it found; keywords from kfile.
void one_run(const std::string& dir, const std::string& kfile) {
  setenv("TEMBRIX_KEYWORDS", kfile.c_str(), 1);
  SCSPRO("histtest");
  char name[64];
  int n = 0, id = 0, tid = 0, col = 0;
  SCKGETC("NAME", 1, 60, &n, name);
  const float pixels[2] = {1.0f, 2.0f};
  SCFCRE((dir + "/" + name).c_str(), 10, 1, 1, 2, &id);
  SCFPUT(id, 1, 2, pixels);
  SCFCLO(id);
  TCTINI((dir + "/made").c_str(), 1, 1, 10, 1000, &tid);
  TCCINI(tid, 18, 1, "E18.8", "", "x", &col);
  const double x = 1.5;
  TCEWRD(tid, 1, col, &x);
  TCTCLO(tid);
  TCTOPN((dir + "/found").c_str(), 2, &tid);
  TCCINI(tid, 18, 1, "E18.8", "", std::string("y").append(name).c_str(), &col);
  TCEWRD(tid, 1, col, &x);
  TCTCLO(tid);
  SCSEPI();
}

TEST(History, EachRunNamesItselfInWhatItWrites) {
  TempDir dir;
  envtest::outside_a_run();
  tembrix::TableContents found;
  found.rows = 1;
  found.columns.push_back(tembrix::number_column("x", tembrix::ColumnType::Double, {1.0}, "", "E18.8"));
  tembrix::write_table(dir.file("found"), found);
  EXPECT_EQ(history_of_table(dir.file("found.fits")), std::vector<std::string>{}) << "outside a run";
  testsupport::write_text(dir.file("a.keys"), "NAME = first\n");
  testsupport::write_text(dir.file("b.keys"), "NAME = second\n");

  const std::string first = std::string("tembrix histtest ") + TEMBRIX_VERSION + ": keywords " + dir.file("a.keys");
  const std::string second = std::string("tembrix histtest ") + TEMBRIX_VERSION + ": keywords " + dir.file("b.keys");
  auto r = testsupport::run_in_child([&] { one_run(dir.path(), dir.file("a.keys")); });
  ASSERT_EQ(r.status, 0) << r.err;
  r = testsupport::run_in_child([&] { one_run(dir.path(), dir.file("b.keys")); });
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_EQ(history_of_frame(dir.file("first")), std::vector<std::string>{first});
  EXPECT_EQ(history_of_frame(dir.file("second")), std::vector<std::string>{second});
  EXPECT_EQ(history_of_table(dir.file("made.fits")), std::vector<std::string>{second});
  // A table two runs changed says so twice, in their order.
  EXPECT_EQ(history_of_table(dir.file("found.fits")), (std::vector<std::string>{first, second}));
}

// A keyword file with a long path goes on over several cards, and
// overrides from the command line are said.
TEST(History, LongSourcesGoOnOverSeveralCards) {
  TempDir dir;
  envtest::outside_a_run();
  const std::string sub = dir.file(std::string(70, 'k'));
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  const std::string keys = sub + "/night.keys";
  testsupport::write_text(keys, "NAME = one\n");
  auto r = testsupport::run_in_child([&] {
    setenv("TEMBRIX_KEYWORDS", keys.c_str(), 1);
    // The file's one line, then one override: as tembrix run hands it over.
    testsupport::write_text(keys, "NAME = two\nNAME = one\n");
    setenv("TEMBRIX_KEYWORDS_ORIGIN", ("1:" + keys).c_str(), 1);
    SCSPRO("histtest");
    char name[64];
    int n = 0, id = 0;
    SCKGETC("NAME", 1, 60, &n, name);
    const float pixel = 1.0f;
    SCFCRE(dir.file(name).c_str(), 10, 1, 1, 1, &id);
    SCFPUT(id, 1, 1, &pixel);
    SCFCLO(id);
    SCSEPI();
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::string joined;
  for (const std::string& piece : history_of_frame(dir.file("one"))) joined += piece;
  EXPECT_EQ(joined, std::string("tembrix histtest ") + TEMBRIX_VERSION + ": keywords " + keys +
                        " and the command line");
}

}  // namespace
