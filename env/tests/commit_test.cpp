// A run killed while SCSEPI moves its outputs into place: the outputs are
// renamed one after another, so the kill can fall between two renames.
// The commit journal the run wrote first lets the next reader or writer in
// the folder complete the set, or refuse it when it cannot; no reader ever
// gets the new file of one output beside the previous run's other.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "env/inspect.h"
#include "env/internal.h"
#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

// A namespace of its own: the sources of env_tests compile as one unit.
namespace commit {
namespace {

using testsupport::TempDir;

// ---- the runs -----------------------------------------------------------------

// The frame a (4 pixels of value) and the table b (one row, x = value): the
// outputs of one run.
void write_set(const std::string& a, const std::string& b, double value) {
  int id = 0, tid = 0, col = 0, unit = 0, npix = 4;
  std::vector<float> pixels(4, static_cast<float>(value));
  SCFCRE(a.c_str(), 10, 1, 1, 4, &id);
  SCDWRI(id, "NPIX", &npix, 1, 1, &unit);
  SCFPUT(id, 1, 4, pixels.data());
  SCFCLO(id);
  TCTINI(b.c_str(), 1, 1, 10, 1, &tid);
  TCCINI(tid, 18, 1, "E18.8", "", "x", &col);
  TCEWRD(tid, 1, col, &value);
  TCTCLO(tid);
}

int kill_at = 0;
void kill_at_step(int moved) {
  if (moved == kill_at) raise(SIGKILL);
}

void committed_set(const std::string& a, const std::string& b, double value) {
  testsupport::ChildResult run = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    write_set(a, b, value);
    SCSEPI();
  });
  ASSERT_EQ(run.status, 0) << run.err;
}

// The previous run's set (value 1), then a run of value 2 killed at step
// kill (set_commit_hook).
void previous_then_killed(const std::string& a, const std::string& b, int kill) {
  committed_set(a, b, 1.0);
  testsupport::ChildResult killed = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    write_set(a, b, 2.0);
    kill_at = kill;
    tembrix_env::set_commit_hook(kill_at_step);
    SCSEPI();
  });
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
}

// What a program reads of the frame and the table, as it reads them.
double frame_value(const std::string& a) {
  int id = 0, n = 0;
  float v = 0;
  SCFOPN(a.c_str(), 10, 0, 1, &id);
  SCFGET(id, 1, 1, &n, &v);
  SCFCLO(id);
  return v;
}

double table_value(const std::string& b) {
  int tid = 0, null = 0;
  double v = 0;
  TCTOPN(b.c_str(), 0, &tid);
  TCERDD(tid, 1, 1, &v, &null);
  TCTCLO(tid);
  return v;
}

// The first pixel's bytes of a frame file: the data start at the block
// after the END card.
std::string first_pixel_bytes(const std::string& path) {
  const std::string bytes = testsupport::read_text(path);
  std::string::size_type end = 0;
  while (end < bytes.size() && bytes.compare(end, 4, "END ") != 0) end += 80;
  const std::string::size_type data = (end / 2880 + 1) * 2880;
  return data + 4 <= bytes.size() ? bytes.substr(data, 4) : "";
}

std::vector<std::string> hidden_files(const std::string& dir) {
  std::vector<std::string> hidden;
  for (const std::string& n : testsupport::list_dir(dir))
    if (n[0] == '.') hidden.push_back(n);
  return hidden;
}

// ---- the next run finds the set half committed ---------------------------------

enum class Next { ReadsTheTable, ReadsTheFrame, ShowsTheTable, WritesAnotherFile };

struct KillCase {
  const char* name;
  int kill;          // the commit step at which the run is killed
  bool two_folders;  // b in a folder of its own
  bool next_in_b;    // the next run reads or writes in b's folder, else a's
  Next next;
};

const KillCase kKills[] = {
    {"between the renames, then a program reads the other output", 1, false, false, Next::ReadsTheTable},
    {"between the renames, then a program reads the renamed output", 1, false, false, Next::ReadsTheFrame},
    {"between the renames, then tembrix show", 1, false, false, Next::ShowsTheTable},
    {"between the renames, then a run writes beside them", 1, false, false, Next::WritesAnotherFile},
    {"before the first rename", 0, false, false, Next::ReadsTheTable},
    {"after the last rename", 2, false, false, Next::ReadsTheTable},
    {"between the renames in two folders, then a reader in the other", 1, true, true, Next::ReadsTheTable},
    {"before the first rename in two folders, then a reader in the first", 0, true, false, Next::ReadsTheFrame},
    {"before the first rename in two folders, then a writer in the other", 0, true, true, Next::WritesAnotherFile},
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledInTheCommit : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledInTheCommit, NextRunCompletesTheSet) {
  envtest::outside_a_run();  // children inherit no run of an earlier test
  const KillCase& c = GetParam();
  TempDir dir_a, dir_b_own;
  const TempDir& dir_b = c.two_folders ? dir_b_own : dir_a;
  const std::string a = dir_a.file("a"), b = dir_b.file("b");
  previous_then_killed(a, b, c.kill);
  // The journal that says what the run was doing (looked at without the
  // layer, which would complete it).
  EXPECT_EQ(hidden_files(dir_a.path()).back().compare(0, 16, ".tembrix-commit."), 0);
  if (c.kill == 1) {
    // Half committed: the new frame (pixels 2.0, big-endian 0x40000000)
    // beside the previous run's table.
    EXPECT_EQ(first_pixel_bytes(a + ".fits"), std::string("\x40\0\0\0", 4));
  }
  const std::string folder = c.next_in_b ? dir_b.path() : dir_a.path();
  testsupport::ChildResult next = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    switch (c.next) {
      case Next::ReadsTheTable: std::printf("b %g\n", table_value(b)); break;
      case Next::ReadsTheFrame: std::printf("a %g\n", frame_value(a)); break;
      case Next::ShowsTheTable: std::printf("b %g\n", tembrix::read_table(b).columns[0].numbers[0]); break;
      case Next::WritesAnotherFile: tembrix::write_table(folder + "/c", envtest::line_table()); break;
    }
    SCSEPI();
  });
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out, c.next == Next::ReadsTheFrame ? "a 2\n" : c.next == Next::WritesAnotherFile ? "" : "b 2\n");
  // The whole new set, and nothing of the commit left.
  testsupport::ChildResult after = testsupport::run_in_child([&] {
    std::printf("%g %g\n", frame_value(a), table_value(b));
  });
  EXPECT_EQ(after.out, "2 2\n") << after.err;
  EXPECT_EQ(hidden_files(dir_a.path()), std::vector<std::string>{});
  EXPECT_EQ(hidden_files(dir_b.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledInTheCommit, ::testing::ValuesIn(kKills), testsupport::ParamName());

// Killed after the pointer in the second folder was written, before the
// journal was in place: nothing was decided, nothing renamed.  The pointer
// goes, and so do the temporaries, when a run writes in the folders.
TEST(KilledInTheCommit, BeforeTheJournalNothingChanges) {
  envtest::outside_a_run();  // children inherit no run of an earlier test
  TempDir dir_a, dir_b;
  const std::string a = dir_a.file("a"), b = dir_b.file("b");
  previous_then_killed(a, b, -1);
  EXPECT_FALSE(hidden_files(dir_b.path()).empty());
  testsupport::ChildResult next = testsupport::run_in_child([&] {
    std::printf("%g %g\n", frame_value(a), table_value(b));
    tembrix::write_table(dir_a.file("c"), envtest::line_table());
    tembrix::write_table(dir_b.file("c"), envtest::line_table());
  });
  EXPECT_EQ(next.out, "1 1\n") << next.err;
  EXPECT_EQ(hidden_files(dir_a.path()), std::vector<std::string>{});
  EXPECT_EQ(hidden_files(dir_b.path()), std::vector<std::string>{});
}

// A commit that cannot be completed -- the previous table has become a
// folder, which no file can replace -- is refused for every file it names,
// to readers and writers alike, and its temporaries are kept for a run
// that can complete it.  Other files of the folder read and write as ever.
TEST(KilledInTheCommit, ACommitThatCannotBeCompletedIsRefused) {
  envtest::outside_a_run();  // children inherit no run of an earlier test
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
  previous_then_killed(a, b, 1);
  ASSERT_EQ(unlink(dir.file("b.fits").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("b.fits").c_str(), 0755), 0);
  envtest::outside_a_run();
  tembrix::write_table(dir.file("c"), envtest::line_table());
  const std::vector<std::string> left = hidden_files(dir.path());
  ASSERT_EQ(left.size(), 2u);  // the journal and the table's temporary
  const std::string journal = dir.path() + "/" + (left[0].find(".tmp") == std::string::npos ? left[0] : left[1]);
  const std::string temp = dir.path() + "/" + (left[0].find(".tmp") == std::string::npos ? left[1] : left[0]);

  for (auto use : {+[](const std::string& x) { frame_value(x); },
                   +[](const std::string& x) { tembrix::write_table(x, envtest::line_table()); }}) {
    testsupport::ChildResult r = testsupport::run_in_child([&] { use(a); });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "envtest: " + a + ".fits: an unfinished commit (" + journal + ") holds it: cannot move " +
                         temp + " into place: Is a directory\n");
  }
  testsupport::ChildResult other = testsupport::run_in_child([&] {
    std::printf("%lld rows\n", tembrix::read_table(dir.file("c")).rows);
    tembrix::write_table(dir.file("d"), envtest::line_table());
  });
  EXPECT_EQ(other.out, "3 rows\n") << other.err;
  EXPECT_EQ(hidden_files(dir.path()), left);
}

// A commit still in progress in a living process is waited for: a reader
// that comes while the committing run is stopped between two renames gets
// the whole new set once the run goes on.
TEST(KilledInTheCommit, AReaderWaitsForACommitInProgress) {
  envtest::outside_a_run();  // children inherit no run of an earlier test
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
  committed_set(a, b, 2.0);
  std::fflush(nullptr);
  pid_t committer = fork();
  if (committer == 0) {
    SCSPRO("envtest");
    write_set(a, b, 3.0);
    tembrix_env::set_commit_hook(+[](int moved) {
      if (moved == 1) raise(SIGSTOP);
    });
    SCSEPI();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(committer, &status, WUNTRACED), committer);
  ASSERT_TRUE(WIFSTOPPED(status));
  std::thread resume([committer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(committer, SIGCONT);
  });
  testsupport::ChildResult reader = testsupport::run_in_child([&] { std::printf("%g\n", table_value(b)); });
  resume.join();
  ASSERT_EQ(waitpid(committer, &status, 0), committer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(reader.out, "3\n") << reader.err;
}

}  // namespace
}  // namespace commit
