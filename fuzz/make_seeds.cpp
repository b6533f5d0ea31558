// Writes the seed corpora of the fuzz targets: small valid files, made
// through the environment itself.  Run once after a change of the file
// layout:  fuzz_make_seeds fuzz/corpus  (from the source folder).
//
//   frame/reference.fits  5 x 3 frame, descriptors of every type in DESCR
//   frame/line.fits       7 pixels, no descriptors
//   frame/foreign.fits    line.fits turned into 16-bit pixels with BSCALE,
//                         BZERO, BLANK and a reference pixel of 2, as
//                         another tool writes them
//   table/lines.fits      int, float, double and text columns, a selection
//   table/program.fits    a table as the programs write it, with nulls
#include <cstdio>
#include <cstdlib>
#include <string>

#include "env/inspect.h"
#include "env/tembrix.h"
#include "testsupport/child.h"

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

// Replaces the card whose keyword is key (or the first blank card when
// there is none) in the primary header.
void set_card(std::string& bytes, const std::string& key, const std::string& card) {
  std::string field = key + std::string(8 - key.size(), ' ');
  std::size_t at = std::string::npos;
  for (std::size_t p = 0; p < 2880 && at == std::string::npos; p += 80)
    if (bytes.compare(p, 8, field) == 0) at = p;
  for (std::size_t p = 0; p < 2880 && at == std::string::npos; p += 80)
    if (bytes.compare(p, 80, std::string(80, ' ')) == 0) at = p;
  if (at == std::string::npos) std::abort();
  bytes.replace(at, 80, card + std::string(80 - card.size(), ' '));
}

void foreign_frame(const std::string& line_path, const std::string& path) {
  std::string b = testsupport::read_text(line_path);
  set_card(b, "BITPIX", "BITPIX  =                   16");
  set_card(b, "NAXIS1", "NAXIS1  =                   14");
  set_card(b, "BSCALE", "BSCALE  =                  0.5");
  set_card(b, "BZERO", "BZERO   =                100.0");
  set_card(b, "BLANK", "BLANK   =               -32768");
  set_card(b, "CRPIX1", "CRPIX1  =                  2.0");
  set_card(b, "CDELT1", "CDELT1  =                0.125");
  testsupport::write_text(path, b);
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
    std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_FOLDER\n");
    return 2;
  }
  std::string corpus = argv[1];
  reference_frame(corpus + "/frame/reference");
  line_frame(corpus + "/frame/line");
  foreign_frame(corpus + "/frame/line.fits", corpus + "/frame/foreign.fits");
  lines_table(corpus + "/table/lines");
  program_table(corpus + "/table/program");
  return 0;
}
