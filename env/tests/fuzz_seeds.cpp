// Writes the seed corpora of the fuzz targets (fuzz/corpus/): small valid
// files, made by the environment and, for the layouts of other tools, by
// plain CFITSIO (foreign_files.h).  Run once after a change of the file
// layout:  build/bin/env_fuzz_seeds fuzz/corpus  (from the source folder).
//
//   frame/reference.fits  5 x 3 frame, descriptors of every type in DESCR
//   frame/line.fits       7 pixels, no descriptors
//   frame/foreign.fits    16-bit scaled pixels, metadata cards, DESCR with
//                         fixed-width strings (write_foreign_frame)
//   table/lines.fits      int, float, double and text columns, a selection
//   table/program.fits    a table as the programs write it, with nulls
//   table/foreign.fits    write_foreign_table
//   table/variable.fits   write_variable_table
#include <cstdio>
#include <cstdlib>
#include <string>

#include "env/inspect.h"
#include "env/tembrix.h"
#include "env/tests/foreign_files.h"

namespace {

void reference_frame(const std::string& name) {
  int id = 0, unit = 0, npix[2] = {5, 3}, nptot[3] = {5, 4, 3};
  double start[2] = {4000.25, 1.0}, step[2] = {0.05, 1.0}, wstart[3] = {4000.25, 4100.125, 4200.0625};
  float lhcuts[2] = {0.0f, 0.0f}, pixels[15];
  for (int i = 0; i < 15; ++i) pixels[i] = 0.5f * static_cast<float>(i) - 2.0f;
  SCFCRE(name.c_str(), 10, 1, 1, 15, &id);
  SCDWRI(id, "NPIX", npix, 1, 2, &unit);
  SCDWRD(id, "START", start, 1, 2, &unit);
  SCDWRD(id, "STEP", step, 1, 2, &unit);
  SCDWRC(id, "IDENT", 1, "seed", 1, 4, &unit);
  SCDWRD(id, "WSTART", wstart, 1, 3, &unit);
  SCDWRI(id, "NPTOT", nptot, 1, 3, &unit);
  SCDWRR(id, "LHCUTS", lhcuts, 1, 2, &unit);
  SCDWRC(id, "CUNIT", 1, "FLUX WAVELENGTH", 1, 15, &unit);
  SCFPUT(id, 1, 15, pixels);
  SCFCLO(id);
}

void line_frame(const std::string& name) {
  int id = 0;
  float pixels[7] = {1, 2, 3, 4, 5, 6, 7};
  SCFCRE(name.c_str(), 10, 1, 1, 7, &id);
  SCFPUT(id, 1, 7, pixels);
  SCFCLO(id);
}

void lines_table(const std::string& name) {
  tembrix::TableContents t;
  t.rows = 3;
  t.columns.push_back(tembrix::number_column("order", tembrix::ColumnType::Int, {101, 102, 103}, "order", "I4"));
  t.columns.push_back(tembrix::number_column("X", tembrix::ColumnType::Float, {10.5, 200.25, 3000}, "pxl", "F8.2"));
  t.columns.push_back(tembrix::number_column("lambda", tembrix::ColumnType::Double, {4000.125, 4010.5, 4020.25},
                                             "Angstroem", "E18.8"));
  t.columns.push_back(tembrix::text_column("ion", {"Th I", "Ar II", ""}));
  t.selected = {true, false, true};
  tembrix::write_table(name, t);
}

void program_table(const std::string& name) {
  int tid = 0, cw = 0, co = 0;
  TCTINI(name.c_str(), 1, 1, 10, 1000, &tid);
  TCCINI(tid, 18, 1, "E18.8", "Angstroem", ":WAVE", &cw);
  TCCINI(tid, 4, 1, "I2", "", "REJECT", &co);
  double waves[3] = {4000.5, -1.7976931348623157e308, 4020.0};
  int rejects[3] = {0, 1, -2147483647 - 1};
  for (int r = 1; r <= 3; ++r) {
    TCEWRD(tid, r, cw, &waves[r - 1]);
    TCEWRI(tid, r, co, &rejects[r - 1]);
  }
  TCTCLO(tid);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: env_fuzz_seeds CORPUS_FOLDER\n");
    return 2;
  }
  std::string corpus = argv[1];
  reference_frame(corpus + "/frame/reference");
  line_frame(corpus + "/frame/line");
  envtest::write_foreign_frame(corpus + "/frame/foreign.fits");
  lines_table(corpus + "/table/lines");
  program_table(corpus + "/table/program");
  envtest::write_foreign_table(corpus + "/table/foreign.fits");
  envtest::write_variable_table(corpus + "/table/variable.fits");
  return 0;
}
