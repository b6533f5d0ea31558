// Row selection by an expression over column values (row_select.h).
//
// Notes:
// 1. A hand-written scanner and a recursive-descent parser, one function
//    per rule of the grammar; nothing is handed to a shell or an
//    interpreter.  The parser builds a tree, so that every label is
//    checked once, before the rows are visited.
// 2. Truth has three values; a null operand makes a comparison Unknown.
// 3. The recursion is bounded: "not" and "(" may nest kMostNesting deep,
//    and a chain "a and b and c ..." becomes one node of many parts, so
//    that neither the parser, nor the evaluation, nor the tree's release
//    goes deeper than the nesting however long the expression.
#include "bridges/row_select.h"

#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bridges/numbers.h"

namespace tembrix_bridges {
namespace {

using tembrix::ColumnType;
using tembrix::TableColumn;
using tembrix::TableContents;

// Parser::enter counts each "not" and "(" as one level and refuses the level after this one, so
// 100 nested "not" parse while a 101st is reported at its own position.
const int kMostNesting = 100;  // of "not" and "(" within one another

// Kind serves both tokens and tree nodes: And, Or, Not, All and Compare name a token and also the
// node built from it, while End only marks the closing token the scanner appends.
enum class Kind { Number, Label, Open, Close, Compare, And, Or, Not, All, End };
enum class Op { Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };

// A token's number is set only for a Number token and its op only for a Compare token; text feeds
// the fault messages.
struct Token {
  Kind kind = Kind::End;
  std::string text;   // as written (a quoted label without its quotes)
  // The End token gets the text length + 1, so "lambda > " (9 characters) reports its missing
  // operand at 10.
  std::size_t position = 0;  // from 1
  double number = 0;
  Op op = Op::Equal;
};

// Takes its argument by value and returns the lowered copy; the cast to unsigned char keeps
// tolower defined for bytes above 127.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ':' may only start a label, since label_char excludes it; word() keeps it in the text and
// column() strips it, so ":lambda" finds lambda.
bool label_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }
bool label_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
// Letters and points are taken too, so a word like "5x" or "1.2.3" reaches read_decimal whole and
// is refused as one number rather than split into tokens.
bool number_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_';
}

// ---- scanner --------------------------------------------------------------

class Scanner {
 public:
  // Keeps a reference to text, so the string must outlive the scanner; select_rows uses it within
  // one statement.
  explicit Scanner(const std::string& text) : text_(text) {}

  // Skips blanks before each token and always appends an End token, so an empty or blank
  // expression yields End alone, which Parser::whole reports as empty.
  std::vector<Token> tokens() {
    std::vector<Token> out;
    for (;;) {
      while (i_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[i_]))) ++i_;
      if (i_ == text_.size()) break;
      out.push_back(next());
    }
    Token end;
    end.position = text_.size() + 1;
    out.push_back(end);
    return out;
  }

 private:
  Token next() {
    Token t;
    t.position = i_ + 1;
    char c = text_[i_];
    // At the last character following is '\0', which is neither a digit, a point nor '='.
    char following = i_ + 1 < text_.size() ? text_[i_ + 1] : '\0';
    // A sign starts a number only when a digit or point follows, so "-5" is one Number token while
    // a lone '-' falls to comparison() and is refused as an unexpected character.
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' ||
        ((c == '-' || c == '+') && (std::isdigit(static_cast<unsigned char>(following)) || following == '.')))
      return number(t);
    if (label_start(c)) return word(t);
    if (c == '"') return quoted_label(t);
    if (c == '(' || c == ')') {
      t.kind = c == '(' ? Kind::Open : Kind::Close;
      t.text = std::string(1, c);
      ++i_;
      return t;
    }
    // Every other character reaches comparison(), which throws for any that starts no operator.
    return comparison(t, c, following);
  }

  Token number(Token t) {
    // The first character, possibly a sign, is consumed before the loop, so a later sign is taken
    // only right after e or E.
    std::size_t start = i_++;
    // The whole word, exponent signs included, so that "1.2.3" or "5x" is
    // reported as one malformed number.
    while (i_ < text_.size() && (number_char(text_[i_]) || ((text_[i_] == '+' || text_[i_] == '-') &&
                                                            (text_[i_ - 1] == 'e' || text_[i_ - 1] == 'E'))))
      ++i_;
    t.text = text_.substr(start, i_ - start);
    // read_decimal refuses both a malformed word and one beyond the range of doubles such as
    // 1e999; the fault carries the word's first position, 10 in "lambda > 1.2.3".
    if (!read_decimal(t.text, t.number)) throw BridgeError(t.text + " is not a number", t.position);
    t.kind = Kind::Number;
    return t;
  }

  Token word(Token t) {
    std::size_t start = i_++;
    while (i_ < text_.size() && label_char(text_[i_])) ++i_;
    t.text = text_.substr(start, i_ - start);
    // Keywords are matched in lower case, but t.text keeps the spelling as written for messages; a
    // label spelled like a keyword must be quoted, since quoted_label always yields a Label.
    std::string w = lower(t.text);
    t.kind = w == "and" ? Kind::And : w == "or" ? Kind::Or : w == "not" ? Kind::Not : w == "all" ? Kind::All : Kind::Label;
    return t;
  }

  Token quoted_label(Token t) {
    // There is no escape inside quotes: the label runs to the next '"', and an unclosed quote is
    // reported at the opening one.
    std::size_t close = text_.find('"', i_ + 1);
    if (close == std::string::npos) throw BridgeError("the quoted label is not closed", t.position);
    t.text = text_.substr(i_ + 1, close - i_ - 1);
    t.kind = Kind::Label;
    i_ = close + 1;
    return t;
  }

  Token comparison(Token t, char c, char following) {
    t.kind = Kind::Compare;
    // One character of look-ahead gives the two-character operators; '=' or '!' without a
    // following '=' is refused with a hint.
    bool equal_follows = following == '=';
    switch (c) {
      case '<': t.op = equal_follows ? Op::LessEqual : Op::Less; break;
      case '>': t.op = equal_follows ? Op::GreaterEqual : Op::Greater; break;
      case '=':
        if (!equal_follows) throw BridgeError("= alone is not an operator; == compares", t.position);
        t.op = Op::Equal;
        break;
      case '!':
        if (!equal_follows) throw BridgeError("! alone is not an operator; != compares, not negates", t.position);
        t.op = Op::NotEqual;
        break;
      default: throw BridgeError("unexpected character '" + std::string(1, c) + "'", t.position);
    }
    // The second character is consumed here as well, so "<=" leaves no '=' to be scanned again.
    std::size_t length = equal_follows ? 2 : 1;
    t.text = text_.substr(i_, length);
    i_ += length;
    return t;
  }

  const std::string& text_;
  std::size_t i_ = 0;
};

// ---- tree -----------------------------------------------------------------

enum class Truth { False, True, Unknown };

// A non-null column points into the table's columns vector, which must stay unchanged while the
// tree is evaluated, as it does within select_rows.
struct Operand {
  const TableColumn* column = nullptr;  // null: the number
  double number = 0;
};

// A default Node has kind All, so factor returns make_unique<Node>() as the node of "all"; parts
// holds the children of And, Or and Not, and left, op and right serve Compare only.
struct Node {
  Kind kind = Kind::All;  // All, Compare, And, Or (parts[0..]), Not (parts[0])
  Op op = Op::Equal;
  Operand left, right;
  std::vector<std::unique_ptr<Node>> parts;
};

std::string found(const Token& t) {
  return t.kind == Kind::End ? "the end of the expression" : "'" + t.text + "'";
}

// ---- parser ---------------------------------------------------------------

class Parser {
 public:
  // Holds references to the tokens and the table, both owned by select_rows for the parser's whole
  // life.
  Parser(const std::vector<Token>& tokens, const TableContents& table) : tokens_(tokens), table_(table) {}

  std::unique_ptr<Node> whole() {
    // The empty case is reported at position 1 whatever the blanks, so "  " yields 1 rather than
    // the End token's 3.
    if (peek().kind == Kind::End) throw BridgeError("the expression is empty; all selects every row", 1);
    std::unique_ptr<Node> n = expression();
    if (peek().kind != Kind::End)
      throw BridgeError("expected and, or or the end of the expression, found " + found(peek()), peek().position);
    return n;
  }

 private:
  // peek never indexes past the End token: the only path that takes End is operand(), which throws
  // right after.
  const Token& peek() const { return tokens_[k_]; }
  const Token& take() { return tokens_[k_++]; }

  // first, then every further part after the keyword kind: one node of
  // all the parts, or first alone.
  std::unique_ptr<Node> chain(Kind kind, std::unique_ptr<Node> (Parser::*part)()) {
    std::unique_ptr<Node> first = (this->*part)();
    if (peek().kind != kind) return first;
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->parts.push_back(std::move(first));
    // The loop adds siblings instead of nesting, so 20000 "and"s make one node of 20001 parts, one
    // level deep.
    while (peek().kind == kind) {
      take();
      n->parts.push_back((this->*part)());
    }
    return n;
  }

  // "or" binds more loosely than "and", because an expression is a chain of terms and a term a
  // chain of factors.
  std::unique_ptr<Node> expression() { return chain(Kind::Or, &Parser::term); }

  std::unique_ptr<Node> term() { return chain(Kind::And, &Parser::factor); }

  // One level deeper for a "not" or a "(" at t.
  void enter(const Token& t) {
    // depth_ is raised before the check and lowered by factor once the nested part is parsed;
    // after a throw it is not restored, since the parse is abandoned.
    if (++depth_ > kMostNesting)
      throw BridgeError("not and ( nested more than " + std::to_string(kMostNesting) +
                            " deep; write the expression with fewer levels",
                        t.position);
  }

  std::unique_ptr<Node> factor() {
    // t refers into tokens_, which is never modified while parsing, so it stays valid after
    // take().
    const Token& t = peek();
    if (t.kind == Kind::Not) {
      enter(take());
      auto n = std::make_unique<Node>();
      n->kind = Kind::Not;
      // "not" applies to one factor, so in "not a > 1 and b > 2" only the first comparison is
      // negated.
      n->parts.push_back(factor());
      --depth_;
      return n;
    }
    // Parentheses build no node; the inner expression's tree is returned as it is.
    if (t.kind == Kind::Open) {
      const Token& open = take();
      enter(open);
      std::unique_ptr<Node> n = expression();
      if (peek().kind != Kind::Close)
        throw BridgeError("expected ) to close the ( at position " + std::to_string(open.position) + ", found " +
                              found(peek()),
                          peek().position);
      take();
      --depth_;
      return n;
    }
    if (t.kind == Kind::All) {
      take();
      return std::make_unique<Node>();
    }
    return comparison();
  }

  std::unique_ptr<Node> comparison() {
    auto n = std::make_unique<Node>();
    n->kind = Kind::Compare;
    // The token is kept before operand() consumes it, so the message can name what the operator is
    // missing after.
    const Token& left = peek();
    n->left = operand();
    if (peek().kind != Kind::Compare)
      throw BridgeError("expected a comparison (< <= > >= == !=) after " + found(left) + ", found " + found(peek()),
                        peek().position);
    n->op = take().op;
    n->right = operand();
    return n;
  }

  Operand operand() {
    const Token& t = take();
    Operand o;
    if (t.kind == Kind::Number) {
      o.number = t.number;
    } else if (t.kind == Kind::Label) {
      o.column = column(t);
    } else {
      throw BridgeError("expected a number or a column label, found " + found(t), t.position);
    }
    return o;
  }

  const TableColumn* column(const Token& t) const {
    // A leading ':' is dropped and labels compared without regard to case; the first matching
    // column wins, and text or Other columns are refused here, so evaluation only meets number
    // columns.
    std::string wanted = lower(!t.text.empty() && t.text[0] == ':' ? t.text.substr(1) : t.text);
    for (const TableColumn& c : table_.columns) {
      if (lower(c.label) != wanted) continue;
      if (c.type == ColumnType::Text)
        throw BridgeError("column " + c.label + " holds texts, not numbers", t.position);
      if (c.type == ColumnType::Other)
        throw BridgeError("column " + c.label + " (" + c.fits_form + ") holds no numbers that can be compared",
                          t.position);
      return &c;
    }
    // The unknown label travels with the error as its third argument.
    throw BridgeError("no column " + t.text, t.position, t.text);
  }

  const std::vector<Token>& tokens_;
  const TableContents& table_;
  std::size_t k_ = 0;
  // Current nesting of "not" and "(", checked against kMostNesting by enter.
  int depth_ = 0;
};

// ---- evaluation -----------------------------------------------------------

bool value_of(const Operand& o, std::size_t row, double& v) {
  if (o.column == nullptr) {
    v = o.number;
    return true;
  }
  // An empty nulls vector means the column has no nulls; a NaN value counts as null too, and both
  // make the comparison Unknown.
  if (!o.column->nulls.empty() && o.column->nulls[row]) return false;
  v = o.column->numbers[row];
  return !std::isnan(v);
}

bool compare(Op op, double x, double y) {
  switch (op) {
    case Op::Less: return x < y;
    case Op::LessEqual: return x <= y;
    case Op::Greater: return x > y;
    case Op::GreaterEqual: return x >= y;
    case Op::Equal: return x == y;
    case Op::NotEqual: return x != y;
  }
  // Only reached for a value outside the enumeration.
  return false;
}

Truth truth(bool b) { return b ? Truth::True : Truth::False; }

// Recursion follows the tree, whose depth is bounded by the nesting limit, not by the length of a
// chain.
Truth evaluate(const Node& n, std::size_t row) {
  switch (n.kind) {
    case Kind::All: return Truth::True;
    case Kind::Compare: {
      double x, y;
      if (!value_of(n.left, row, x) || !value_of(n.right, row, y)) return Truth::Unknown;
      return truth(compare(n.op, x, y));
    }
    case Kind::Not: {
      Truth a = evaluate(*n.parts[0], row);
      // Not keeps Unknown and swaps True with False.
      return a == Truth::Unknown ? a : truth(a == Truth::False);
    }
    default: {
      // And: False decides, else any Unknown leaves it Unknown; Or the
      // same with True.
      Truth decisive = n.kind == Kind::And ? Truth::False : Truth::True;
      // result starts at the neutral value, True for And, False for Or; for row 2 of "flux > 0 or
      // order == 2" the first part is Unknown (null flux), the second True, so the Or is True.
      Truth result = n.kind == Kind::And ? Truth::True : Truth::False;
      for (const std::unique_ptr<Node>& part : n.parts) {
        Truth t = evaluate(*part, row);
        if (t == decisive) return t;
        if (t == Truth::Unknown) result = Truth::Unknown;
      }
      return result;
    }
  }
}

}  // namespace

// Scans and parses the whole expression, checking every label, before touching a row; only True
// selects, so Unknown counts as not selected, and a table of 0 rows gives an empty vector.
std::vector<bool> select_rows(const std::string& expression, const TableContents& table) {
  std::vector<Token> tokens = Scanner(expression).tokens();
  std::unique_ptr<Node> tree = Parser(tokens, table).whole();
  std::vector<bool> selected(static_cast<std::size_t>(table.rows));
  for (std::size_t r = 0; r < selected.size(); ++r) selected[r] = evaluate(*tree, r) == Truth::True;
  return selected;
}

}  // namespace tembrix_bridges
