/*
 * Lays out a borderless text table. SetHeader and Append can reformat and rewrap each text, grow
 * the per-column widths as texts arrive, and pack row cells into one string with end offsets.
 * render walks those offsets to rebuild each row's cells, and renderLine pads every column to its
 * width. Render() hands the text to command::Out in pieces of about 1 MiB. Widths only grow, so a
 * later, narrower header or row never shrinks a column.
 */
#include "cli/ctl/common/table/writer.h"

#include <algorithm>

#include <utf8proc.h>

#include "base/command/output.h"
#include "cli/ctl/common/table/table.h"

namespace ombrix::table {
namespace {

// Plain printable ASCII, the usual cell, is counted without decoding; the
// rest is measured as the own table measures it (colour sequences ignored).
std::size_t displayWidth(std::string_view text) {
  // Any byte outside 0x20 to 0x7E, whether char is signed or not, sends the whole text to
  // DisplayWidth. That covers a control byte, DEL and any part of a multi-byte character.
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return DisplayWidth(text);
  }
  return text.size();
}

// Width of the widest line of a cell.
std::size_t cellWidth(std::string_view cell) {
  std::size_t widest = 0;
  // The text after the last line feed counts as a line too: "l1\nlonger\n" measures 2, 6 and 0,
  // giving 6.
  for (;;) {
    std::size_t nl = cell.find('\n');
    widest = std::max(widest, displayWidth(cell.substr(0, nl)));
    if (nl == std::string_view::npos) return widest;
    cell.remove_prefix(nl + 1);
  }
}

void pad(std::string& out, std::string_view text, std::size_t textWidth, std::size_t width,
         Align align) {
  // A text as wide as the column or wider gets no fill and is not cut. Centring puts the odd blank
  // after the text: a fill of 3 gives one blank before and two after.
  std::size_t fill = width > textWidth ? width - textWidth : 0;
  std::size_t before = 0;
  if (align == Align::right) before = fill;
  if (align == Align::center) before = fill / 2;
  out.append(before, ' ');
  out.append(text);
  out.append(fill - before, ' ');
}

// Line `n` of a cell (empty past its last line).
std::string_view lineOf(std::string_view cell, std::size_t n) {
  // A cell with fewer lines than its row gives an empty view, which prints as a blank line.
  for (; n > 0; --n) {
    std::size_t nl = cell.find('\n');
    if (nl == std::string_view::npos) return {};
    cell.remove_prefix(nl + 1);
  }
  return cell.substr(0, cell.find('\n'));
}

std::size_t lineCount(std::string_view cell) {
  // A trailing line feed adds one empty line: "l1\nlonger\n" has three lines.
  return 1 + static_cast<std::size_t>(std::count(cell.begin(), cell.end(), '\n'));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string formatHeader(std::string_view text) {
  std::string s(text);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') s[i] = ' ';
    // A dot between digits belongs to a number ("1.5"); any other is a gap.
    if (s[i] == '.' && !(i > 0 && isDigit(s[i - 1]) && i + 1 < s.size() && isDigit(s[i + 1]))) {
      s[i] = ' ';
    }
  }
  // Trimming comes after the replacements, so " max_size " becomes "MAX SIZE". A text of only
  // blanks becomes empty.
  std::size_t b = s.find_first_not_of(" \t\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\n");
  s = s.substr(b, e - b + 1);
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = utf8proc_ssize_t(s.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // an invalid byte stays as it is
      out.push_back(char(*p));
      ++p;
      --left;
      continue;
    }
    utf8proc_uint8_t buf[4];
    // Each code point is upper-cased and re-encoded: "v1.5.x" ends as "V1.5 X", and CJK text is
    // left as it was.
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_toupper(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), std::size_t(m));
    p += n;
    left -= n;
  }
  return out;
}

// Splits the cell at blanks, tabs and line feeds, then refills lines greedily. "集群:c1\n端口:80\n"
// has a widest line of 7, so its two 7-wide words go on separate lines (7+1+7 > 7) and the
// trailing line feed is dropped. An empty cell stays empty.
std::string wrapCell(std::string_view cell) {
  constexpr std::size_t kLimit = 30;
  std::size_t widest = cellWidth(cell);
  std::vector<std::string_view> words;
  std::size_t widestWord = 0;
  for (std::size_t i = 0; i < cell.size();) {
    while (i < cell.size() && (cell[i] == ' ' || cell[i] == '\n' || cell[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < cell.size() && cell[j] != ' ' && cell[j] != '\n' && cell[j] != '\t') ++j;
    if (j > i) {
      words.push_back(cell.substr(i, j - i));
      widestWord = std::max(widestWord, displayWidth(words.back()));
    }
    i = j;
  }
  // The limit is raised to the widest word, so no word is ever split.
  std::size_t limit = std::max(std::min(kLimit, widest), widestWord);
  std::string out;
  std::size_t lineWidth = 0;
  bool first = true;
  for (std::string_view w : words) {
    std::size_t ww = displayWidth(w);
    if (first) {
      first = false;
    } else if (lineWidth + 1 + ww <= limit) {
      out.push_back(' ');
      lineWidth += 1;
    } else {
      out.push_back('\n');
      lineWidth = 0;
    }
    out.append(w);
    lineWidth += ww;
  }
  return out;
}

}  // namespace

// Formatting runs before wrapping. Widths already raised by earlier rows or headers stay as they
// are.
void Writer::SetHeader(std::vector<std::string> header) {
  for (auto& h : header) {
    if (settings_.autoFormatHeaders) h = formatHeader(h);
    if (settings_.autoWrapText) h = wrapCell(h);
  }
  if (widths_.size() < header.size()) widths_.resize(header.size(), 0);
  for (std::size_t i = 0; i < header.size(); ++i) {
    widths_[i] = std::max(widths_[i], cellWidth(header[i]));
  }
  header_ = std::move(header);
}

void Writer::Append(const std::vector<std::string>& given) {
  std::vector<std::string> wrapped;
  if (settings_.autoWrapText) {
    wrapped.reserve(given.size());
    for (const auto& c : given) wrapped.push_back(wrapCell(c));
  }
  const std::vector<std::string>& row = settings_.autoWrapText ? wrapped : given;
  if (widths_.size() < row.size()) widths_.resize(row.size(), 0);
  bool multiLine = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const std::string& text = row[i];
    bool lines = text.find('\n') != std::string::npos;
    widths_[i] = std::max(widths_[i], lines ? cellWidth(text) : displayWidth(text));
    text_.append(text);
    // Appending {"abc","1"} then {"a-longer-name","22"} to an empty Writer gives text_
    // "abc1a-longer-name22", cellEnd_ {3, 4, 17, 19} and rowEnd_ {2, 4}.
    cellEnd_.push_back(text_.size());
    multiLine = multiLine || lines;
  }
  rowEnd_.push_back(cellEnd_.size());
  rowMultiLine_.push_back(multiLine);
}

void Writer::Reserve(std::size_t rows, std::size_t cells) {
  rowEnd_.reserve(rows);
  rowMultiLine_.reserve(rows);
  cellEnd_.reserve(rows * cells);
  text_.reserve(rows * cells * 8);
}

void Writer::renderLine(std::string& out, std::span<const std::string_view> cells, Align align,
                        bool header, bool multiLine) const {
  std::size_t height = 1;
  if (multiLine) {
    for (auto c : cells) height = std::max(height, lineCount(c));
  }
  const std::size_t columns = widths_.size();
  for (std::size_t line = 0; line < height; ++line) {
    // Columns past this row's last cell still print as blanks, so short rows line up with full
    // ones.
    for (std::size_t i = 0; i < columns; ++i) {
      std::string_view text;
      if (i < cells.size()) text = multiLine ? lineOf(cells[i], line) : cells[i];
      pad(out, text, displayWidth(text), widths_[i], align);
      // Only the header's last column gets a single blank; row lines keep the gap after their last
      // column too.
      if (header && i + 1 == columns) {
        out.push_back(' ');
      } else {
        out.append(settings_.gap);
      }
    }
    out.push_back('\n');
  }
}

void Writer::render(std::string& out, void (*flush)(std::string&)) const {
  std::vector<std::string_view> views;
  if (!header_.empty()) {
    views.assign(header_.begin(), header_.end());
    bool multiLine = std::any_of(header_.begin(), header_.end(), [](const std::string& h) {
      return h.find('\n') != std::string::npos;
    });
    renderLine(out, views, settings_.headerAlignment, true, multiLine);
    if (settings_.headerLine) out.push_back('\n');
  }
  std::size_t cell = 0;
  std::size_t start = 0;
  for (std::size_t r = 0; r < rowEnd_.size(); ++r) {
    views.clear();
    // Each cell starts where the previous one ended, and start carries over from row to row.
    for (; cell < rowEnd_[r]; ++cell) {
      views.emplace_back(text_.data() + start, cellEnd_[cell] - start);
      start = cellEnd_[cell];
    }
    renderLine(out, views, settings_.alignment, false, rowMultiLine_[r]);
    // Flushing happens only between rows, so no row is split and a piece can run past the
    // threshold.
    if (flush) flush(out);
  }
}

void Writer::Render(std::string& out) const { render(out, nullptr); }

void Writer::Render() const {
  // Written in pieces so a large table is not held twice over in memory.
  constexpr std::size_t kChunk = 1 << 20;
  std::string out;
  out.reserve(kChunk + 4096);
  // The lambda captures nothing, so it converts to the function pointer that render takes. Text
  // reaching 1 MiB is written and cleared, and whatever remains goes out after the last row.
  render(out, [](std::string& text) {
    if (text.size() >= kChunk) {
      command::Out(text);
      text.clear();
    }
  });
  if (!out.empty()) command::Out(out);
}

}  // namespace ombrix::table
