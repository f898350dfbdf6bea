/*
 * Measures how many terminal columns text takes and lays cells out in aligned columns. Widths skip
 * ANSI colour sequences and count wide characters as 2, and ambiguous ones as 2 under an East
 * Asian locale. Table keeps every appended cell in one string with end offsets, widens each
 * column's maxWidth_ as cells arrive, and Render writes the rows in bounded pieces after the
 * heading goes to standard error. RenderRows keeps no cells: it calls `make` twice per row, once
 * to measure and record one-byte widths, and once to stream padded cells through Row::Out. next_
 * runs over all rows, so both passes must add identical cells in the same order.
 */
#include "cli/ctl/common/table/table.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "base/command/output.h"

namespace ombrix::table {
namespace {

// Length of the ANSI sequence starting at `i` (ESC already seen), or 0.
// Same language as ESC \[(?:[0-9]{1,3}(?:;[0-9]{1,3})*)?[m|K].
std::size_t ansiLength(std::string_view s, std::size_t i) {
  // Example: "\x1b[1;31m" at i = 0 reads "1", then ";31", stops on 'm' and returns 7; "\x1b[1234m"
  // stops after three digits on '4' and returns 0.
  std::size_t j = i + 1;
  if (j >= s.size() || s[j] != '[') return 0;
  ++j;
  auto digits = [&](std::size_t at) {
    std::size_t k = 0;
    while (k < 3 && at + k < s.size() && s[at + k] >= '0' && s[at + k] <= '9') ++k;
    return k;
  };
  if (std::size_t d = digits(j); d > 0) {
    j += d;
    // A ';' with no digits after it leaves j on the ';', so the end check fails and nothing is
    // matched.
    while (j + 1 < s.size() && s[j] == ';') {
      std::size_t e = digits(j + 1);
      if (e == 0) break;
      j += 1 + e;
    }
  }
  if (j < s.size() && (s[j] == 'm' || s[j] == '|' || s[j] == 'K')) return j + 1 - i;
  return 0;
}

}  // namespace

std::string StripANSI(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // An ESC that starts no recognised sequence is kept as an ordinary byte.
    if (text[i] == '\x1b') {
      if (std::size_t n = ansiLength(text, i); n > 0) {
        i += n;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

namespace {

struct Range {
  char32_t first, last;
};
constexpr Range kAmbiguous[] = {
#include "east_asian_ambiguous.inc"
};

bool isAmbiguous(char32_t c) {
  const Range* end = std::end(kAmbiguous);
  // upper_bound gives the first range starting after c, so only the range before it can hold c;
  // kAmbiguous must be sorted by `first`.
  const Range* it = std::upper_bound(std::begin(kAmbiguous), end, c,
                                     [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kAmbiguous) && c <= (it - 1)->last;
}

}  // namespace

bool EastAsianLocale(const char* lcAll, const char* lcCtype, const char* lang) {
  const char* pick = nullptr;
  for (const char* v : {lcAll, lcCtype, lang}) {
    // An empty variable counts as unset, so the next one decides.
    if (v != nullptr && *v != '\0') {
      pick = v;
      break;
    }
  }
  if (pick == nullptr) return false;
  std::string_view name(pick);
  // With no '_', '.' or '@', find gives npos and the whole name is kept: "C" stays "C" and yields
  // false.
  name = name.substr(0, name.find_first_of("_.@"));
  return name == "zh" || name == "ja" || name == "ko";
}

bool AmbiguousIsWide() {
  // Read on the first call only; later changes to the environment are not seen.
  static const bool wide =
      EastAsianLocale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  return wide;
}

namespace {

// Most cells are printable ASCII (0x20 to 0x7E): one column per byte, no
// sequences. Eight bytes are checked at a time.
bool printableASCII(std::string_view text) {
  constexpr uint64_t kHigh = 0x8080808080808080ull, kLow = 0x7F7F7F7F7F7F7F7Full;
  const char* p = text.data();
  std::size_t n = text.size();
  uint64_t bad = 0;
  // Example: byte 0x1F gives 0x1F + 0x60 = 0x7F with bit 7 clear, so it is flagged; 0x41 gives
  // 0xA1 and 0x42, so it is not.
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    uint64_t low = x & kLow;
    // Per byte, without carries: bit 7 of low + 0x60 is set from 0x20 up,
    // bit 7 of low + 0x01 only for 0x7F.
    bad |= (x & kHigh) | (~(low + 0x6060606060606060ull) & kHigh) | ((low + 0x0101010101010101ull) & kHigh);
  }
  for (; n > 0; ++p, --n) {
    auto c = static_cast<unsigned char>(*p);
    bad |= (c < 0x20) | (c >= 0x7F);
  }
  return bad == 0;
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
  // On this path bytes are columns, and empty text gives 0.
  if (printableASCII(text)) return text.size();
  std::string plain = StripANSI(text);
  std::size_t width = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(plain.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(plain.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    if (n <= 0) {  // an invalid byte takes one column, like a replacement mark
      ++width;
      ++p;
      --left;
      continue;
    }
    int w = utf8proc_charwidth(c);
    // The locale is checked before the range search, so the search runs only under an East Asian
    // locale.
    if (w == 1 && AmbiguousIsWide() && isAmbiguous(static_cast<char32_t>(c))) w = 2;
    width += static_cast<std::size_t>(w);
    p += n;
    left -= n;
  }
  return width;
}

std::string PadDisplay(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t w = DisplayWidth(text);
  // Text already at or past `width` comes back unchanged, not cut.
  if (w < width) out.append(width - w, ' ');
  return out;
}

void Table::widen(std::size_t column, std::size_t width) {
  if (column >= maxWidth_.size()) maxWidth_.resize(column + 1, 0);
  // Example: a cell 5 columns wide makes the column at least 7; columns beyond the heading start
  // at 0.
  maxWidth_[column] = std::max(maxWidth_[column], width + 2);
}

void Table::SetHeader(Cells headers) {
  for (std::string_view h : headers) {
    // The column index is the heading count so far, so another SetHeader continues after the
    // existing headings.
    widen(headers_.size(), DisplayWidth(h));
    headers_.emplace_back(h);
  }
}

void Table::Append(Cells row) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    widen(i, DisplayWidth(row[i]));
    text_.append(row[i]);
    cellEnd_.push_back(text_.size());
  }
  // rowEnd_ holds the cell count so far; a row with no cells repeats the previous count.
  rowEnd_.push_back(cellEnd_.size());
}

std::size_t Table::ColumnWidth(std::size_t column) const {
  return column < maxWidth_.size() ? maxWidth_[column] : 0;
}

std::string Table::HeaderText() const {
  std::string out;
  if (headers_.empty()) return out;
  static const std::string kEmpty;
  // Every measured column gets a heading cell, a blank one past the given headings.
  for (std::size_t i = 0; i < maxWidth_.size(); ++i) {
    out += PadDisplay(i < headers_.size() ? headers_[i] : kEmpty, ColumnWidth(i));
    out += ' ';
  }
  out += '\n';
  return out;
}

void Table::rowsText(std::string& out, std::size_t first, std::size_t last) const {
  // Finds where row `first` starts. Example: with rowEnd_ {2, 5} and first 1, c = 2 and start =
  // cellEnd_[1].
  std::size_t c = first == 0 ? 0 : rowEnd_[first - 1];
  std::size_t start = c == 0 ? 0 : cellEnd_[c - 1];
  for (std::size_t r = first; r < last; ++r) {
    for (std::size_t i = 0; c < rowEnd_[r]; ++c, ++i) {
      std::string_view cell(text_.data() + start, cellEnd_[c] - start);
      start = cellEnd_[c];
      out.append(cell);
      // Example: with a widest cell of 5 (maxWidth_ 7), "abc" gets 7 - 3 + 1 = 5 blanks.
      std::size_t w = DisplayWidth(cell);
      // The cell's own blank follows its padding.
      out.append(maxWidth_[i] > w ? maxWidth_[i] - w + 1 : 1, ' ');
    }
    out += '\n';
  }
}

std::string Table::RowsText() const {
  std::string out;
  rowsText(out, 0, rowEnd_.size());
  return out;
}

void Row::Out::flush() {
  if (used) command::Out(std::string_view(buf.get(), used));
  used = 0;
}

void Row::Out::put(std::string_view text) {
  if (text.empty()) return;  // an empty cell may have no data pointer at all
  if (used + text.size() > kPiece) {
    flush();
    // Flushing first keeps the output in order when the oversized cell bypasses the buffer.
    if (text.size() > kPiece) {  // a cell larger than a piece goes out alone
      command::Out(text);
      return;
    }
  }
  std::memcpy(buf.get() + used, text.data(), text.size());
  used += text.size();
}

void Row::Out::blanks(std::size_t n) {
  // Most paddings are short: one fixed-size copy, the buffer has the slack.
  static constexpr char k32[33] = "                                ";
  // 32 blanks are copied but used advances by n only; the bytes past used are overwritten or never
  // sent. The check keeps the copy inside the buffer.
  if (n <= 32 && used + 32 <= kPiece) {
    std::memcpy(buf.get() + used, k32, 32);
    used += n;
    return;
  }
  // Longer runs fill the buffer in chunks and flush it whenever it is full.
  while (n > 0) {
    if (used == kPiece) flush();
    std::size_t k = std::min(n, kPiece - used);
    std::memset(buf.get() + used, ' ', k);
    used += k;
    n -= k;
  }
}

void Row::Add(std::string_view cell) {
  std::size_t column = column_++;
  if (measuring_) {
    std::size_t w = DisplayWidth(cell);
    table_.widen(column, w);
    // The column is widened by the full width; the stored byte is clamped, so a 300-column cell
    // stores 255 and is measured again as it prints.
    widths_.push_back(static_cast<uint8_t>(std::min<std::size_t>(w, Table::kMeasureAgain)));
    return;
  }
  // A cell beyond those measured is measured now.
  std::size_t w = next_ < widths_.size() ? widths_[next_++] : Table::kMeasureAgain;
  if (w == Table::kMeasureAgain) w = DisplayWidth(cell);
  const auto& widest = table_.maxWidth_;
  // A column never measured pads to a single blank.
  std::size_t width = column < widest.size() ? widest[column] : 0;
  // The cell's own blank follows its padding.
  out_.put(cell);
  out_.blanks(width > w ? width - w + 1 : 1);
}

void Table::RenderRows(std::size_t rows, const std::function<void(std::size_t, Row&)>& make) {
  std::vector<uint8_t> widths;
  Row::Out out;
  Row row(*this, widths, out);
  for (std::size_t r = 0; r < rows; ++r) {
    row.column_ = 0;
    make(r, row);
  }
  // The heading goes out only after measuring, so its widths include every row.
  if (!headers_.empty()) command::Err(HeaderText());
  if (rows == 0) return;
  // The buffer is made only for printing; the measuring pass never writes to it.
  out.buf = std::make_unique_for_overwrite<char[]>(Row::Out::kPiece);
  row.measuring_ = false;
  for (std::size_t r = 0; r < rows; ++r) {
    row.column_ = 0;
    make(r, row);
    out.put("\n");
  }
  out.flush();
}

void Table::Render() const {
  if (!headers_.empty()) command::Err(HeaderText());
  // Rows go out in pieces of about 256 KiB, so a long listing is never held
  // twice.
  constexpr std::size_t kPiece = 256 << 10;
  std::size_t line = 1;
  // A row line is its columns' widths, a blank after each and the newline: an upper bound, since
  // rows with fewer cells are shorter. Example: a 100-byte line gives 262144 / 100 = 2621 rows a
  // piece.
  for (std::size_t w : maxWidth_) line += w + 1;
  const std::size_t rowsPerPiece = std::max<std::size_t>(1, kPiece / line);
  std::string out;
  out.reserve(std::min(rowEnd_.size(), rowsPerPiece) * line + 64);
  for (std::size_t r = 0; r < rowEnd_.size(); r += rowsPerPiece) {
    out.clear();
    rowsText(out, r, std::min(rowEnd_.size(), r + rowsPerPiece));
    command::Out(out);
  }
}

}  // namespace ombrix::table
