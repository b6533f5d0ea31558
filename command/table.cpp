// tembrix table: text tables to and from the table layout, and the row
// selection by an expression.
//
//   tembrix table import FILE [--columns L1,L2,...] [--units U1,U2,...] -o TABLE
//   tembrix table export TABLE [-o FILE] [--selected]
//   tembrix table select TABLE EXPRESSION
//
// Notes:
// 1. An import reads and checks the whole file, line by line, before the
//    table is written, so a refused file leaves nothing; an export writes
//    its text under a temporary name and renames it into place.  Neither
//    writes over its own input.
// 2. select sets the selection through TCTOPN, TCSPUT and TCTCLO, which
//    keep everything else in the table as it was (other columns, header
//    cards, further extensions).  export and select take tables only: a
//    frame's descriptors would read as a table.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bridges/bridge_error.h"
#include "bridges/row_select.h"
#include "bridges/text_table.h"
#include "env/inspect.h"
#include "env/internal.h"
#include "command/launcher.h"
#include "env/tembrix.h"

namespace {

using tembrix::TableContents;
using tembrix_bridges::BridgeError;

std::vector<std::string> comma_list(const std::string& text) {
  std::vector<std::string> items;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type comma = text.find(',', start);
    items.push_back(tembrix_env::trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

std::string plural(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The first kLabelsListed labels, and how many more.
std::string labels_of(const TableContents& t) {
  const std::size_t kLabelsListed = 12;
  std::string s;
  for (std::size_t i = 0; i < t.columns.size() && i < kLabelsListed; ++i) s += (i > 0 ? ", " : "") + t.columns[i].label;
  if (t.columns.size() > kLabelsListed) s += ", ... " + std::to_string(t.columns.size() - kLabelsListed) + " more";
  return s;
}

// ", N selected" when the table keeps a selection.
std::string selection_of(const TableContents& t) {
  if (t.selected.empty()) return "";
  long long n = 0;
  for (bool s : t.selected) n += s ? 1 : 0;
  return ", " + std::to_string(n) + " selected";
}

int import_table(const std::vector<std::string>& args) {
  const std::string command = "table import";
  CallWords words;
  int status = 0;
  if (!split_words(args, {"-o", "--columns", "--units"}, {}, command, words, &status)) return status;
  if (words.operands.size() != 1 || !words.has("-o"))
    return complain(command + ": give one text file and -o TABLE");
  const std::string& file = words.operands[0];
  std::string target = tembrix_env::fits_path(words.value("-o"));
  if (same_existing_file(target, file))
    return complain(command + ": " + target + " is the text file itself; name another table");
  std::ifstream in;
  std::string why;
  if (!open_input(file, in, &why)) return complain(command + ": " + file + ": cannot read: " + why);
  tembrix_bridges::TextTableOptions options;
  if (words.has("--columns")) options.labels = comma_list(words.value("--columns"));
  if (words.has("--units")) options.units = comma_list(words.value("--units"));
  TableContents table;
  try {
    table = tembrix_bridges::read_text_table(in, file, options);
  } catch (const BridgeError& e) {
    return complain(command + ": " + e.what());
  }
  tembrix::write_table(target, table);
  std::printf("%s\n", visible(target + ": " + plural(static_cast<long long>(table.columns.size()), "column", "columns") +
                              " (" + labels_of(table) + "), " + plural(table.rows, "row", "rows") +
                              selection_of(table))
                          .c_str());
  return 0;
}

// A frame's descriptors would read as a table: export and select refuse
// one (status 2), and read the table otherwise.
bool read_a_table(const std::string& command, const std::string& name, TableContents& table, int* status) {
  if (tembrix::kind_of(name) == tembrix::FileKind::Frame) {
    *status = complain(command + ": " + tembrix_env::fits_path(name) + " is a frame, not a table");
    return false;
  }
  table = tembrix::read_table(name);
  return true;
}

// Writes text to path under a temporary name first, so that a failure
// leaves an earlier file of that name as it was.
bool write_text_file(const std::string& path, const std::string& text, std::string* why) {
  std::string temp;
  if (!tembrix_env::reserve_temporary(path, temp)) {
    *why = tembrix_env::errno_text();
    return false;
  }
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    *why = tembrix_env::errno_text();
    std::remove(temp.c_str());
    tembrix_env::forget_temporary(temp);
    return false;
  }
  tembrix_env::finish_output(temp, path);  // as the layer's own outputs: new-file permissions, then rename
  return true;
}

int export_table(const std::vector<std::string>& args) {
  const std::string command = "table export";
  CallWords words;
  int status = 0;
  if (!split_words(args, {"-o"}, {"--selected"}, command, words, &status)) return status;
  if (words.operands.size() != 1) return complain(command + ": give one table");
  TableContents table;
  if (!read_a_table(command, words.operands[0], table, &status)) return status;
  std::vector<std::string> left_out;
  std::string text = tembrix_bridges::format_text_table(table, words.has("--selected"), left_out);
  for (const std::string& label : left_out)
    complain(command + ": " + table.file + ": column " + label + " holds no numbers or texts and is left out");
  if (left_out.size() == table.columns.size())
    return complain(command + ": " + table.file + ": no column to export");
  if (!words.has("-o")) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : complain(command + ": cannot write to standard output");
  }
  if (same_existing_file(words.value("-o"), table.file))
    return complain(command + ": " + words.value("-o") + " is the table itself; name another file");
  std::string why;
  if (!write_text_file(words.value("-o"), text, &why))
    return complain(command + ": " + words.value("-o") + ": cannot write: " + why);
  return 0;
}

int select_table(const std::vector<std::string>& args) {
  const std::string command = "table select";
  if (args.size() < 2) return complain(command + ": give a table and an expression (all selects every row)");
  // The expression may come as several words: they are joined with blanks,
  // and positions count in the joined text.
  std::string expression;
  for (std::size_t i = 1; i < args.size(); ++i) expression += (i > 1 ? " " : "") + args[i];
  TableContents table;
  int status = 0;
  if (!read_a_table(command, args[0], table, &status)) return status;
  std::vector<bool> selected;
  try {
    selected = tembrix_bridges::select_rows(expression, table);
  } catch (const tembrix_bridges::BridgeError& e) {
    std::string what = e.what();
    if (!e.unknown_label.empty()) {
      std::vector<std::string> labels;
      for (const tembrix::TableColumn& c : table.columns) labels.push_back(c.label);
      std::string guess = nearest_name(e.unknown_label, labels);
      what += " in " + table.file + (guess.empty() ? "" : "; did you mean " + guess + "?");
    }
    return complain(command + ": position " + std::to_string(e.position) + ": " + what);
  }
  int tid = 0;
  TCTOPN(table.file.c_str(), 2, &tid);
  long long count = 0;
  for (std::size_t r = 0; r < selected.size(); ++r) {
    int flag = selected[r] ? 1 : 0;
    count += flag;
    TCSPUT(tid, static_cast<int>(r + 1), &flag);
  }
  TCTCLO(tid);
  std::printf("%s\n", visible(table.file + ": " + std::to_string(count) + " of " + plural(table.rows, "row", "rows") +
                              " selected")
                          .c_str());
  return 0;
}

}  // namespace

int table_command(const std::vector<std::string>& args) {
  if (args.empty()) return complain("table: import, export or select; tembrix --help tells how");
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "import") return import_table(rest);
  if (args[0] == "export") return export_table(rest);
  if (args[0] == "select") return select_table(rest);
  return complain("table: unknown subcommand " + args[0] + "; import, export or select");
}
