// The borderless table writer: columns as wide as their widest line in
// display columns, separated by a gap of blanks, with no borders and no
// separator characters.
//
// Interface
//   Writer::Settings  how the table is laid out (alignment, gap).
//   Writer::SetHeader the header texts, printed as given.
//   Writer::Append    one row; widths are measured as rows come in, so
//                     rendering needs no second measuring pass.
//   Writer::Render    writes the table to standard output (buffered), or
//                     appends it to a text.
//
// Layout: the header line holds every header cell padded to its column's
// width, each but the last followed by the gap and the last by one blank;
// every row line holds every cell padded and followed by the gap (the last
// one too). A cell holding line feeds takes one line per line; the other
// cells of the row are blank on its extra lines. Lines end with a line feed.
//
// Widths are display columns, measured as DisplayWidth of table.h does
// (East-Asian wide characters count two, colour sequences none).
//
// A Writer owns copies of its texts; it is movable, not copyable.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::table {

enum class Align { left, center, right };

class Writer {
 public:
  struct Settings {
    Align headerAlignment = Align::left;
    Align alignment = Align::left;
    std::string gap = "  ";
    // Header texts: "_" and dots outside numbers become blanks, then the
    // text is trimmed and put in upper case.
    bool autoFormatHeaders = false;
    // Every cell's lines are joined with blanks and broken again at blanks
    // into lines no wider than min(30, the widest line before), raised to
    // the widest word.
    bool autoWrapText = false;
    // An empty line under the header.
    bool headerLine = false;
  };

  Writer() = default;
  explicit Writer(Settings settings) : settings_(std::move(settings)) {}
  Writer(Writer&&) = default;
  Writer& operator=(Writer&&) = default;

  Settings& settings() { return settings_; }

  // Settings apply to texts given after they are set.
  // Replaces the header texts.
  void SetHeader(std::vector<std::string> header);
  // Adds one row after the rows already there; a row may have fewer or more
  // cells than the header (missing cells print blank). The texts are copied.
  void Append(const std::vector<std::string>& row);
  // Reserves room for `rows` rows of `cells` cells.
  void Reserve(std::size_t rows, std::size_t cells);

  std::size_t Rows() const { return rowEnd_.size(); }
  // Width of column `i` in display columns (0 past the last column).
  std::size_t ColumnWidth(std::size_t i) const { return i < widths_.size() ? widths_[i] : 0; }

  // Appends the whole table to `out`.
  void Render(std::string& out) const;
  // Writes the whole table to standard output.
  void Render() const;

 private:
  // The lines of one row (or of the header).
  void renderLine(std::string& out, std::span<const std::string_view> cells, Align align,
                  bool header, bool multiLine) const;
  // Renders into `out`; `flush`, when given, runs after each row.
  void render(std::string& out, void (*flush)(std::string&)) const;

  Settings settings_;
  std::vector<std::string> header_;
  // Rows are kept in one text (a large table would otherwise cost one
  // allocation per cell): cellEnd_[c] is where cell c ends in text_, and
  // rowEnd_[r] the index in cellEnd_ after row r's last cell.
  std::string text_;
  std::vector<std::size_t> cellEnd_;
  std::vector<std::size_t> rowEnd_;
  std::vector<bool> rowMultiLine_;
  std::vector<std::size_t> widths_;
};

}  // namespace ombrix::table
