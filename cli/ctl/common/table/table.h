// The own aligned text table: heading line to standard error, rows to
// standard output, each cell padded to its column's width (widest display
// width + 2) and followed by one blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::table {

// The cells of one row or heading, as views of texts that outlive the call
// they are passed to (a braced list of temporaries lives until the end of
// the statement). The table copies them.
struct Cells : std::vector<std::string_view> {
  Cells(std::initializer_list<std::string_view> cells) : std::vector<std::string_view>(cells) {}
  Cells(const std::vector<std::string>& cells) {
    reserve(cells.size());
    for (const auto& c : cells) emplace_back(c);
  }
};

class Table;

// Where Table::RenderRows has a row's cells added: while it measures, each
// cell widens its column; while it prints, each cell goes straight to the
// output, padded. Texts need only live until Add returns.
class Row {
 public:
  void Add(std::string_view cell);

 private:
  friend class Table;
  // Printed rows collect here and go out in pieces of about kPiece bytes.
  struct Out {
    static constexpr std::size_t kPiece = 256 << 10;
    std::unique_ptr<char[]> buf;
    std::size_t used = 0;
    void put(std::string_view text);
    void blanks(std::size_t n);
    void flush();
  };
  Row(Table& table, std::vector<uint8_t>& widths, Out& out) : table_(table), widths_(widths), out_(out) {}
  Table& table_;
  std::vector<uint8_t>& widths_;  // each cell's width, one byte a cell
  Out& out_;
  bool measuring_ = true;
  std::size_t column_ = 0;
  std::size_t next_ = 0;  // the next width to read while printing
};

class Table {
 public:
  Table() = default;

  // Adds heading cells after the ones already there and widens columns.
  void SetHeader(Cells headers);
  // Adds one row and widens columns by its cells.
  void Append(Cells row);
  // Prints the heading line (when there is a heading) and every row; the
  // heading is flushed before the rows so a terminal shows them in order.
  // The rows are written in pieces of a bounded buffer.
  void Render() const;
  // Prints the heading and `rows` rows that are made instead of kept, as
  // Render would print them after Append of each: `make(r, row)` adds the
  // cells of row r, once while widths are measured and once while the row
  // is printed, and must add the same cells both times. A long listing is
  // then never copied: its cells stay in the reply they come from.
  void RenderRows(std::size_t rows, const std::function<void(std::size_t, Row&)>& make);
  // The text Render writes to each stream (for tests).
  std::string HeaderText() const;
  std::string RowsText() const;

  std::size_t ColumnWidth(std::size_t column) const;

 private:
  void widen(std::size_t column, std::size_t width);
  // Appends rows [first, last) to `out`.
  void rowsText(std::string& out, std::size_t first, std::size_t last) const;
  friend class Row;
  // A stored width of this or more is measured again as the cell prints.
  static constexpr uint8_t kMeasureAgain = 255;
  std::vector<std::string> headers_;
  // Every row's cells in one text (a large listing would otherwise cost an
  // allocation per cell): cell c ends at cellEnd_[c] in text_, and row r's
  // cells end before index rowEnd_[r]. Widths are measured again as rows
  // print (printable ASCII is one scan), which keeps 8 bytes per cell.
  std::string text_;
  std::vector<std::size_t> cellEnd_;
  std::vector<std::size_t> rowEnd_;
  std::vector<std::size_t> maxWidth_;  // widest cell + 2, per column
};

// `text` without ANSI colour sequences (ESC "[" numbers, then m, | or K).
std::string StripANSI(std::string_view text);
// Terminal columns of `text` after StripANSI: East Asian wide and full-width
// characters 2, combining and zero-width 0, others 1 (ambiguous ones 2 only
// under an East Asian locale).
std::size_t DisplayWidth(std::string_view text);
// True when the first set of LC_ALL, LC_CTYPE and LANG names the language
// zh, ja or ko ("ja_JP.UTF-8"): ambiguous-width characters then count 2.
bool EastAsianLocale(const char* lcAll, const char* lcCtype, const char* lang);
// EastAsianLocale of this process's environment, read once.
bool AmbiguousIsWide();
// `text` with blanks added up to `width` display columns.
std::string PadDisplay(std::string_view text, std::size_t width);

}  // namespace ombrix::table
