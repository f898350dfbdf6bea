// The own aligned text table: heading line to standard error, rows to
// standard output, each cell padded to its column's width (widest display
// width + 2) and followed by one blank.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::table {

// The cells of one row or heading: built from texts and text views alike.
struct Cells : std::vector<std::string> {
  Cells(std::initializer_list<std::string_view> cells) {
    reserve(cells.size());
    for (std::string_view c : cells) emplace_back(c);
  }
  Cells(std::vector<std::string> cells) : std::vector<std::string>(std::move(cells)) {}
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
  void Render() const;
  // The text Render writes to each stream (for tests).
  std::string HeaderText() const;
  std::string RowsText() const;

  std::size_t ColumnWidth(std::size_t column) const;

 private:
  void widen(std::size_t column, std::string_view text);
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> lines_;
  std::map<std::size_t, std::size_t> maxWidth_;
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
