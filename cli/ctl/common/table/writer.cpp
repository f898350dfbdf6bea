#include "cli/ctl/common/table/writer.h"

#include <algorithm>

#include "cli/command/output.h"
#include "cli/ctl/common/table/table.h"

namespace ombrix::table {
namespace {

// Plain printable ASCII, the usual cell, is counted without decoding; the
// rest is measured as the own table measures it (colour sequences ignored).
std::size_t displayWidth(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return DisplayWidth(text);
  }
  return text.size();
}

// Width of the widest line of a cell.
std::size_t cellWidth(std::string_view cell) {
  std::size_t widest = 0;
  for (;;) {
    std::size_t nl = cell.find('\n');
    widest = std::max(widest, displayWidth(cell.substr(0, nl)));
    if (nl == std::string_view::npos) return widest;
    cell.remove_prefix(nl + 1);
  }
}

void pad(std::string& out, std::string_view text, std::size_t width, Align align) {
  std::size_t w = displayWidth(text);
  std::size_t fill = width > w ? width - w : 0;
  std::size_t before = 0;
  if (align == Align::right) before = fill;
  if (align == Align::center) before = fill / 2;
  out.append(before, ' ');
  out.append(text);
  out.append(fill - before, ' ');
}

// Line `n` of a cell (empty past its last line).
std::string_view lineOf(std::string_view cell, std::size_t n) {
  for (; n > 0; --n) {
    std::size_t nl = cell.find('\n');
    if (nl == std::string_view::npos) return {};
    cell.remove_prefix(nl + 1);
  }
  return cell.substr(0, cell.find('\n'));
}

}  // namespace

void Writer::widen(const std::vector<std::string>& cells) {
  if (widths_.size() < cells.size()) widths_.resize(cells.size(), 0);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    widths_[i] = std::max(widths_[i], cellWidth(cells[i]));
  }
}

void Writer::SetHeader(std::vector<std::string> header) {
  widen(header);
  header_ = std::move(header);
}

void Writer::Append(std::vector<std::string> row) {
  widen(row);
  rows_.push_back(std::move(row));
}

void Writer::renderLine(std::string& out, const std::vector<std::string>& cells, Align align,
                        bool header) const {
  std::size_t height = 1;
  for (const auto& c : cells) {
    height = std::max(height, 1 + static_cast<std::size_t>(std::count(c.begin(), c.end(), '\n')));
  }
  const std::size_t columns = widths_.size();
  for (std::size_t line = 0; line < height; ++line) {
    for (std::size_t i = 0; i < columns; ++i) {
      std::string_view cell;
      if (i < cells.size())
        cell = height == 1 ? std::string_view(cells[i]) : lineOf(cells[i], line);
      pad(out, cell, widths_[i], align);
      if (header && i + 1 == columns) {
        out.push_back(' ');
      } else {
        out.append(settings_.gap);
      }
    }
    out.push_back('\n');
  }
}

void Writer::Render(std::string& out) const {
  if (!header_.empty()) renderLine(out, header_, settings_.headerAlignment, true);
  for (const auto& row : rows_) renderLine(out, row, settings_.alignment, false);
}

void Writer::Render() const {
  // Flush in pieces so a large table never sits in memory twice over.
  constexpr std::size_t kChunk = 1 << 20;
  std::string out;
  out.reserve(kChunk + 4096);
  if (!header_.empty()) renderLine(out, header_, settings_.headerAlignment, true);
  for (const auto& row : rows_) {
    renderLine(out, row, settings_.alignment, false);
    if (out.size() >= kChunk) {
      command::Out(out);
      out.clear();
    }
  }
  if (!out.empty()) command::Out(out);
}

}  // namespace ombrix::table
