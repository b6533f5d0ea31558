// Keyword file parsing: values of every type, the optional INPUT* and DEBUG
// keywords, and each error with its message and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

using envtest::ScopedEnv;
using testsupport::TempDir;

// One keyword-file text and the read expected from it; `type` picks `SCKRDI`, `SCKRDR` or
// `SCKRDD`, `felem` is the 1-based first element returned and `count` the number of elements asked
// for.
struct NumberCase {
  const char* title;
  const char* file;
  const char* key;
  char type;  // 'I', 'R' or 'D'
  int felem;
  int count;
  std::vector<double> expected;  // as written in the file, exact in each type
};

// The `INPUTI`, `INPUTR`, `INPUTD` and `DEBUG` rows expect zeros for elements the file lacks, e.g.
// `"INPUTI = 5 6"` read with count 8 gives 5 6 then six zeros; a plain keyword with too few values
// is an error instead (see `"too few values"` below).
const NumberCase kNumberCases[] = {
    {"blanks", "NPIX = 4096 4000\n", "NPIX", 'I', 1, 2, {4096, 4000}},
    {"commas", "INPUTR = 1.5, 2.25,3\n", "INPUTR", 'R', 1, 3, {1.5, 2.25, 3}},
    {"comment after values", "START = 4000.5 1 # first wavelength\n", "START", 'D', 1, 2, {4000.5, 1}},
    {"first element", "INPUTI = 1 2 3 4 5 6 7 8\n", "INPUTI", 'I', 3, 2, {3, 4}},
    {"name in another case", "in_val = 7\n", "IN_VAL", 'I', 1, 1, {7}},
    {"asked in another case", "TOL = 0.25\n", "tol", 'D', 1, 1, {0.25}},
    {"INPUTI shorter than 8", "INPUTI = 5 6\n", "INPUTI", 'I', 1, 8, {5, 6, 0, 0, 0, 0, 0, 0}},
    {"INPUTD absent", "X = 1\n", "INPUTD", 'D', 1, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"INPUTR absent", "X = 1\n", "INPUTR", 'R', 1, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"DEBUG absent", "# nothing\n", "DEBUG", 'I', 1, 1, {0}},
    {"blank and comment lines", "\n# header\n   \n  NORDER = 12  \n", "NORDER", 'I', 1, 1, {12}},
    {"later line wins", "A = 1\nB = 2\na = 3\n", "A", 'I', 1, 1, {3}},
    {"exponent", "TOL = 1e-3\n", "TOL", 'D', 1, 1, {1e-3}},
    {"negative", "CENTER = -9999 -9999\n", "CENTER", 'I', 1, 2, {-9999, -9999}},
    {"int read as real", "W = 3\n", "W", 'D', 1, 1, {3}},
    {"byte order mark skipped", "\xEF\xBB\xBFNPIX = 4096 4000\n", "NPIX", 'I', 1, 2, {4096, 4000}},
    {"CR LF line ends", "A = 1\r\nNPIX = 7, 8\r\n", "NPIX", 'I', 1, 2, {7, 8}},
    {"blanks around commas", "INPUTD = 1 , 2 ,3\n", "INPUTD", 'D', 1, 3, {1, 2, 3}},
    {"empty optional", "INPUTI =\n", "INPUTI", 'I', 1, 2, {0, 0}},
};

class KeywordNumbers : public ::testing::TestWithParam<NumberCase> {};

// Writes the case's file, points `TEMBRIX_KEYWORDS` at it and reads the key with the reader its
// type names, then checks values, `actvals`, unit and null.
TEST_P(KeywordNumbers, ReadAsWritten) {
  const NumberCase& c = GetParam();
  TempDir dir;
  testsupport::write_text(dir.file("keys.txt"), c.file);
  ScopedEnv env("TEMBRIX_KEYWORDS", dir.file("keys.txt"));
  // `SCSPRO` comes after the variable is set, since the keyword file is read there
  // (`FileIsReadAgainAfterSCSPRO` shows a new `SCSPRO` reads it again).
  SCSPRO("envtest");
  // Starting at -1 shows the read really stored `actvals`, unit and null rather than leaving them
  // untouched.
  int actvals = -1, unit = -1, null = -1;
  // One slot more than `count`, filled with 77, so a write past the requested elements can be
  // seen.
  std::vector<int> ivals(c.count + 1, 77);
  std::vector<float> rvals(c.count + 1, 77.0f);
  std::vector<double> dvals(c.count + 1, 77.0);
  // Exactly one of these three reads runs for a case, chosen by its type.
  if (c.type == 'I') SCKRDI(c.key, c.felem, c.count, &actvals, ivals.data(), &unit, &null);
  if (c.type == 'R') SCKRDR(c.key, c.felem, c.count, &actvals, rvals.data(), &unit, &null);
  if (c.type == 'D') SCKRDD(c.key, c.felem, c.count, &actvals, dvals.data(), &unit, &null);
  // `actvals` equals `count` even when optional keywords were padded with zeros: `"INPUTD absent"`
  // reports 8.
  EXPECT_EQ(actvals, c.count);
  EXPECT_EQ(unit, 0);
  EXPECT_EQ(null, 0);
  for (int i = 0; i < c.count; ++i) {
    if (c.type == 'I') {
      // The expected values are stored as doubles; the integers used here convert exactly.
      EXPECT_EQ(ivals[i], static_cast<int>(c.expected[i])) << i;
    }
    // The float of the text, correctly rounded: the same as rounding the
    // exact double of these short decimals.
    if (c.type == 'R') {
      EXPECT_EQ(rvals[i], static_cast<float>(c.expected[i])) << i;
    }
    if (c.type == 'D') {
      // Exact equality holds because both sides are the correctly rounded double of the same
      // decimal, as with `1e-3`.
      EXPECT_EQ(dvals[i], c.expected[i]) << i;
    }
  }
  // Nothing written past the count asked for.
  if (c.type == 'I') {
      EXPECT_EQ(ivals[c.count], 77);
    }
  if (c.type == 'D') {
      EXPECT_EQ(dvals[c.count], 77.0);
    }
}

// One test per row of `kNumberCases`.
INSTANTIATE_TEST_SUITE_P(Cases, KeywordNumbers, ::testing::ValuesIn(kNumberCases),
                         testsupport::ParamName());

TEST(KeywordNumbers, SingleIsTheCorrectlyRoundedFloat) {
  // 0.1 rounded once to float, not through a double first (both agree for
  // 0.1; 1.00000005960464477539 is a halfway case: strtof rounds the exact
  // decimal, which lies just above the midpoint of 1 and 1 + 2^-23).
  TempDir dir;
  // The second value exceeds 1 + 2^-24 by about 1e-30, far below a double's spacing near 1, so a
  // double first gives exactly the midpoint and then ties to even at 1.0f; the correct float is 1
  // + 2^-23.
  testsupport::write_text(dir.file("keys.txt"), "G = 0.1 1.000000059604644775390625000001\n");
  ScopedEnv env("TEMBRIX_KEYWORDS", dir.file("keys.txt"));
  SCSPRO("envtest");
  float v[2];
  int n = 0;
  // Unit and null may be passed as `nullptr`, as all later reads here do.
  SCKRDR("G", 1, 2, &n, v, nullptr, nullptr);
  EXPECT_EQ(v[0], 0.1f);
  EXPECT_EQ(v[1], 1.0f + 0x1p-23f);
}

// One text read: `felem` is the 1-based first character returned and `maxvals` the most characters
// allowed.
struct TextCase {
  const char* title;
  const char* file;
  int felem;
  int maxvals;
  const char* expected;
};

// Unquoted values are trimmed and lose a `#` comment, quoted ones keep both; felem 3 on `abcdef`
// yields `cdef`, and maxvals 6 fits `abcdef` exactly, one more character being the `"too long"`
// error.
const TextCase kTextCases[] = {
    {"trimmed", "IN_S =   star_a.fits   \n", 1, 60, "star_a.fits"},
    {"quoted keeps blanks and hash", "IN_S = \"  ext col # 1 \"\n", 1, 60, "  ext col # 1 "},
    {"comment removed", "IN_S = name # a comment\n", 1, 60, "name"},
    {"first character", "IN_S = abcdef\n", 3, 60, "cdef"},
    {"exactly the limit", "IN_S = abcdef\n", 1, 6, "abcdef"},
    {"empty", "IN_S =\n", 1, 60, ""},
    {"path with folders", "IN_S = data/run 1/star.fits\n", 1, 60, "data/run 1/star.fits"},
};

class KeywordText : public ::testing::TestWithParam<TextCase> {};

TEST_P(KeywordText, ReadAsWritten) {
  const TextCase& c = GetParam();
  TempDir dir;
  testsupport::write_text(dir.file("keys.txt"), c.file);
  ScopedEnv env("TEMBRIX_KEYWORDS", dir.file("keys.txt"));
  SCSPRO("envtest");
  // 64 bytes holds the longest allowed value (60) plus its terminating NUL, which `EXPECT_STREQ`
  // relies on.
  char value[64];
  int actvals = -1;
  SCKGETC("IN_S", c.felem, c.maxvals, &actvals, value);
  EXPECT_STREQ(value, c.expected);
  // `actvals` is the number of characters returned, 0 for the empty value.
  EXPECT_EQ(actvals, static_cast<int>(std::string(c.expected).size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeywordText, ::testing::ValuesIn(kTextCases),
                         testsupport::ParamName());

// Rewriting the file between two `SCSPRO` calls changes the value read, so nothing is kept from
// the earlier start.
TEST(Keywords, FileIsReadAgainAfterSCSPRO) {
  TempDir dir;
  testsupport::write_text(dir.file("keys.txt"), "N = 1\n");
  ScopedEnv env("TEMBRIX_KEYWORDS", dir.file("keys.txt"));
  SCSPRO("envtest");
  int v = 0, n = 0;
  SCKRDI("N", 1, 1, &n, &v, nullptr, nullptr);
  EXPECT_EQ(v, 1);
  testsupport::write_text(dir.file("keys.txt"), "N = 2\n");
  SCSPRO("envtest");
  SCKRDI("N", 1, 1, &n, &v, nullptr, nullptr);
  EXPECT_EQ(v, 2);
}

// With `TEMBRIX_KEYWORDS` set to the empty string, `keywords.txt` in the working folder is read.
TEST(Keywords, DefaultFileInWorkingDirectory) {
  TempDir dir;
  testsupport::write_text(dir.file("keywords.txt"), "NORDER = 31\n");
  ScopedEnv env("TEMBRIX_KEYWORDS", "");
  envtest::ScopedCwd cwd(dir.path());
  SCSPRO("envtest");
  int v = 0, n = 0;
  SCKRDI("NORDER", 1, 1, &n, &v, nullptr, nullptr);
  EXPECT_EQ(v, 31);
}

// ---- errors ---------------------------------------------------------------

enum class Read { Text, Int, Real, Double };
enum class Source { File, None, Folder };  // what TEMBRIX_KEYWORDS names

// One failing read and the single stderr line expected before the process exits with status 2.
struct ErrorCase {
  const char* title;
  // A `std::string` built with an explicit length, so a NUL inside the file's bytes is kept.
  std::string file;  // the keyword file's bytes (NULs included)
  Read read;
  const char* key;
  int count;
  const char* message;   // after "envtest: "; FILE stands for the file's path
  const char* origin;    // TEMBRIX_KEYWORDS_ORIGIN, "" for none
  Source source;
};

// A file passed on by tembrix run: two lines from the user's file, then the
// command line.
const char kUserOrigin[] = "2:/home/obs/user.keys";

const ErrorCase kErrorCases[] = {
    {"missing", "A = 1\n", Read::Text, "IN_S", 60, "keyword IN_S: missing in FILE", "", Source::File},
    {"missing number", "A = 1\n", Read::Double, "START", 2, "keyword START: missing in FILE", "", Source::File},
    {"not an integer", "NPIX = 40.5 10\n", Read::Int, "NPIX", 2,
     "keyword NPIX: \"40.5\" is not an integer in FILE, line 1", "", Source::File},
    {"not a real", "INPUTR = 1 x 3\n", Read::Real, "INPUTR", 8,
     "keyword INPUTR: \"x\" is not a real number in FILE, line 1", "", Source::File},
    {"trailing garbage", "TOL = 1.5e\n", Read::Double, "TOL", 1,
     "keyword TOL: \"1.5e\" is not a real number in FILE, line 1", "", Source::File},
    {"not a number", "TOL = nan\n", Read::Double, "TOL", 1,
     "keyword TOL: \"nan\" is not a real number in FILE, line 1", "", Source::File},
    {"infinity", "INPUTR = 1 inf\n", Read::Real, "INPUTR", 8,
     "keyword INPUTR: \"inf\" is not a real number in FILE, line 1", "", Source::File},
    {"float overflow", "INPUTR = 1e39\n", Read::Real, "INPUTR", 8,
     "keyword INPUTR: \"1e39\" is not a real number in FILE, line 1", "", Source::File},
    {"integer overflow", "N = 3000000000\n", Read::Int, "N", 1,
     "keyword N: \"3000000000\" is not an integer in FILE, line 1", "", Source::File},
    {"too few values", "STEP = 0.5\n", Read::Double, "STEP", 2, "keyword STEP: 1 value, 2 needed in FILE, line 1",
     "", Source::File},
    {"too long", "OUT_T = abcdefg\n", Read::Text, "OUT_T", 6,
     "keyword OUT_T: value of 7 characters, at most 6 allowed in FILE, line 1", "", Source::File},
    {"line of the later one", "TOL = 1\n# a comment\nTOL = 1.5e\n", Read::Double, "TOL", 1,
     "keyword TOL: \"1.5e\" is not a real number in FILE, line 3", "", Source::File},
    {"line counted with CR LF", "A = 1\r\nTOL = x\r\n", Read::Double, "TOL", 1,
     "keyword TOL: \"x\" is not a real number in FILE, line 2", "", Source::File},
    {"line counted after a byte order mark", "\xEF\xBB\xBF" "A = 1\nTOL = x\n", Read::Double, "TOL", 1,
     "keyword TOL: \"x\" is not a real number in FILE, line 2", "", Source::File},
    // An empty element would shift the later ones into its place.
    {"empty element", "INPUTR = 1,,3\n", Read::Real, "INPUTR", 8,
     "keyword INPUTR: element 2 is empty in FILE, line 1", "", Source::File},
    {"empty element between blanks", "NPIX = 4096, ,4000\n", Read::Int, "NPIX", 2,
     "keyword NPIX: element 2 is empty in FILE, line 1", "", Source::File},
    {"leading comma", "START = , 1 2\n", Read::Double, "START", 2,
     "keyword START: element 1 is empty in FILE, line 1", "", Source::File},
    {"trailing comma", "INPUTI = 1 2,\n", Read::Int, "INPUTI", 8,
     "keyword INPUTI: element 3 is empty in FILE, line 1", "", Source::File},
    {"malformed line", "A = 1\njust text\n", Read::Int, "A", 1, "FILE: line 2: expected NAME = value", "",
     Source::File},
    // A C string would end at the NUL and the value be cut short unseen.
    {"NUL byte", std::string("A = 1\nIN_S = ab\0cd\n", 19), Read::Text, "A", 60,
     "FILE: line 2: contains a NUL byte", "", Source::File},
    {"no file", "", Read::Int, "A", 1, "FILE: cannot read the keyword file: No such file or directory", "",
     Source::None},
    {"a folder", "", Read::Int, "A", 1, "FILE: cannot read the keyword file: Is a directory", "", Source::Folder},
    // Passed on by tembrix run: the user's file and line, or the command line.
    {"user's file and line", "NAME = a\nTOL = x\nN = 1\n", Read::Double, "TOL", 1,
     "keyword TOL: \"x\" is not a real number in /home/obs/user.keys, line 2", kUserOrigin, Source::File},
    {"command line", "NAME = a\nN = 1\nTOL = x\n", Read::Double, "TOL", 1,
     "keyword TOL: \"x\" is not a real number on the command line", kUserOrigin, Source::File},
    {"command line replaces the file's line", "TOL = 1\nN = 1\nTOL = 2,\n", Read::Double, "TOL", 1,
     "keyword TOL: element 2 is empty on the command line", kUserOrigin, Source::File},
    {"missing in the user's file", "NAME = a\nN = 1\nTOL = 1\n", Read::Text, "IN_C", 60,
     "keyword IN_C: missing in /home/obs/user.keys", kUserOrigin, Source::File},
    {"no user's file", "TOL = 1\n", Read::Text, "IN_C", 60,
     "keyword IN_C: missing: no keyword file, and not given on the command line", "0:", Source::File},
    {"NUL in the user's file", std::string("N\0 = 1\n", 7), Read::Int, "N", 1,
     "/home/obs/user.keys: line 1: contains a NUL byte", kUserOrigin, Source::File},
    {"file name with a colon", "TOL = x\n", Read::Double, "TOL", 1,
     "keyword TOL: \"x\" is not a real number in /data/a:b.keys, line 1", "1:/data/a:b.keys", Source::File},
    // A malformed origin is not believed: the file names itself.
    {"malformed origin", "TOL = x\n", Read::Double, "TOL", 1, "keyword TOL: \"x\" is not a real number in FILE, line 1",
     "x:/home/obs/user.keys", Source::File},
    {"lines without a file", "TOL = x\n", Read::Double, "TOL", 1,
     "keyword TOL: \"x\" is not a real number in FILE, line 1", "3:", Source::File},
};

class KeywordErrors : public ::testing::TestWithParam<ErrorCase> {};

// Each failing read ends the process, so the reads run in a child whose exit status and output are
// then checked.
TEST_P(KeywordErrors, NameKeywordAndFileAndExitTwo) {
  const ErrorCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("keys.txt");
  // `Source::None` writes nothing, giving "No such file or directory"; `Source::Folder` makes a
  // directory at the path, giving "Is a directory".
  if (c.source == Source::File) testsupport::write_text(path, c.file);
  if (c.source == Source::Folder) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  }
  ScopedEnv env("TEMBRIX_KEYWORDS", path);
  // Cases without an origin set this variable to the empty string.
  ScopedEnv origin("TEMBRIX_KEYWORDS_ORIGIN", c.origin);
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    char text[64];
    int ivals[8];
    float rvals[8];
    double dvals[8];
    int n = 0;
    if (c.read == Read::Text) SCKGETC(c.key, 1, c.count, &n, text);
    if (c.read == Read::Int) SCKRDI(c.key, 1, c.count, &n, ivals, nullptr, nullptr);
    if (c.read == Read::Real) SCKRDR(c.key, 1, c.count, &n, rvals, nullptr, nullptr);
    if (c.read == Read::Double) SCKRDD(c.key, 1, c.count, &n, dvals, nullptr, nullptr);
    // Reached only if the read returned; status 0 then fails the check for 2.
    std::exit(0);
  });
  std::string expected = std::string("envtest: ") + c.message + "\n";
  // Only the first `FILE` is replaced; no expected message contains two.
  std::string::size_type at = expected.find("FILE");
  if (at != std::string::npos) expected.replace(at, 4, path);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), expected);
  // Errors go to stderr alone; nothing may reach stdout.
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, KeywordErrors, ::testing::ValuesIn(kErrorCases),
                         testsupport::ParamName());

// With no `TEMBRIX_KEYWORDS` and no `keywords.txt` in the working folder, the message names the
// default file by its full path.
TEST(KeywordErrors, DefaultFileIsNamedWithItsFolder) {
  TempDir dir;
  ScopedEnv env("TEMBRIX_KEYWORDS", "");
  envtest::ScopedCwd cwd(dir.path());
  testsupport::ChildResult r = testsupport::run_in_child([] {
    // The name passed to `SCSPRO` is the prefix of the error line.
    SCSPRO("fluxapply");
    char text[64];
    int n = 0;
    SCKGETC("IN_S", 1, 60, &n, text);
  });
  EXPECT_EQ(r.status, 2);
  // TempDir paths may pass through a symbolic link; getcwd names the real folder.
  char real[4096];
  // The expected path is resolved with `realpath` so it matches the folder name as the program
  // reports it.
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err),
            "fluxapply: " + std::string(real) + "/keywords.txt: cannot read the keyword file: No such file or directory\n");
}

}  // namespace
