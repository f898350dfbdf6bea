/*
 * Checks Writer's layout by rendering into a string. The tests cover column widths equal to the
 * widest display text with no extra margin, one blank after the last header cell, the full gap
 * after every row cell, and the alignment, header-formatting and wrapping settings.
 */
#include "cli/ctl/common/table/writer.h"

#include <gtest/gtest.h>

namespace ombrix::table {
namespace {

std::string render(const Writer& w) {
  std::string out;
  w.Render(out);
  return out;
}

TEST(WriterTest, HeaderGapIsOneBlankAfterLastColumnRowsKeepTheFullGap) {
  Writer w;
  w.SetHeader({"NAME", "ID"});
  w.Append({"abc", "1"});
  w.Append({"a-longer-name", "22"});
  // The widths are 13 and 2. "NAME" is padded to 13, then come the gap, "ID" and one blank; the
  // rows end with their cell plus the two-blank gap.
  EXPECT_EQ(render(w),
            "NAME           ID \n"
            "abc            1   \n"
            "a-longer-name  22  \n");
  EXPECT_EQ(w.ColumnWidth(0), 13u);
  EXPECT_EQ(w.ColumnWidth(1), 2u);
}

TEST(WriterTest, ColumnIsAsWideAsItsHeaderWhenCellsAreNarrower) {
  Writer w;
  w.SetHeader({"NAME"});
  w.Append({"abc"});
  EXPECT_EQ(render(w), "NAME \nabc   \n");
}

TEST(WriterTest, HeaderOnlyAndEmptyTable) {
  Writer w;
  w.SetHeader({"MAC", "NAME"});
  EXPECT_EQ(render(w), "MAC  NAME \n");
  Writer none;
  // A Writer with neither a header nor rows renders nothing.
  EXPECT_EQ(render(none), "");
}

TEST(WriterTest, WidthsCountDisplayColumns) {
  struct Case {
    const char* what;
    std::string cell;
    std::size_t width;
  };
  const Case cases[] = {
      {"ascii", "abc", 3},
      {"two CJK ideographs", "\xe5\x90\x8d\xe7\xa7\xb0", 4},
      {"e and a combining acute", "e\xcc\x81", 1},
      {"full-width exclamation mark", "\xef\xbc\x81", 2},
      {"invalid UTF-8, one per byte", "\xff\xfe", 2},
      {"two-byte letter", "caf\xc3\xa9", 4},
      {"colour sequence counts nothing", "\x1b[0;0;33mab\x1b[0m", 2},
  };
  for (const auto& c : cases) {
    Writer w;
    // There is no header, so the single cell alone sets column 0's width.
    w.Append({c.cell});
    EXPECT_EQ(w.ColumnWidth(0), c.width) << c.what;
  }
}

TEST(WriterTest, WideCharactersArePaddedByDisplayColumns) {
  Writer w;
  w.SetHeader({"N", "X"});
  w.Append({"\xe5\x90\x8d", "1"});
  w.Append({"abc", "2"});
  // The ideograph is two columns wide in a three-column field, so it gets one blank of fill before
  // the two-blank gap.
  EXPECT_EQ(render(w),
            "N    X \n"
            "\xe5\x90\x8d"
            "   1  \n"
            "abc  2  \n");
}

TEST(WriterTest, MultiLineCellTakesExtraLinesOthersBlank) {
  Writer w;
  w.SetHeader({"A", "B", "C"});
  w.Append({"x", "l1\nlonger\n", "z"});
  // The widths are 1, 6 and 1. The middle cell's trailing line feed makes a third line of 14
  // blanks (1+2+6+2+1+2).
  EXPECT_EQ(render(w),
            "A  B       C \n"
            "x  l1      z  \n"
            "   longer     \n"
            "              \n");
}

TEST(WriterTest, ShortRowsPrintBlankCells) {
  Writer w;
  w.SetHeader({"A", "B"});
  w.Append({"1"});
  // The missing cell prints as one blank for column B, then the gap: "1" followed by five blanks.
  EXPECT_EQ(render(w), "A  B \n1     \n");
}

TEST(WriterTest, AlignmentAndGapSettings) {
  Writer w;
  w.settings().alignment = Align::right;
  w.settings().headerAlignment = Align::center;
  w.settings().gap = " | ";
  w.SetHeader({"AB", "C"});
  w.Append({"1", "2222"});
  // "C" is centred in the 4-wide column as one blank before and two after, then the header's
  // single blank. " 1" is right-aligned in width 2.
  EXPECT_EQ(render(w),
            "AB |  C   \n"
            " 1 | 2222 | \n");
}

TEST(WriterTest, HeaderFormattingAndTheLineUnderIt) {
  Writer w;
  w.settings().autoFormatHeaders = true;
  w.settings().headerLine = true;
  w.SetHeader({"Payload截断", " max_size ", "v1.5.x", "名称"});
  w.Append({"1", "2", "3", "4"});
  // "Payload截断" is 11 columns wide once upper-cased, so the row's "1" is padded to 11 before the
  // gap.
  EXPECT_EQ(render(w),
            "PAYLOAD截断  MAX SIZE  V1.5 X  名称 \n"
            "\n"
            "1            2         3       4     \n");
}

TEST(WriterTest, WrapsAtBlanksWithinThirtyColumns) {
  struct Case {
    std::string cell;
    std::string want;
  } cases[] = {
      // Joined, then broken again within the widest line it had.
      {"集群:c1\n端口:80\n", "集群:c1\n端口:80"},
      {"a b\nc d", "a b\nc d"},
      // Within 30 columns.
      {"aaaa bbbb cccc dddd eeee ffff gggg", "aaaa bbbb cccc dddd eeee ffff\ngggg"},
      // A word wider than the limit widens it.
      {std::string(35, 'x') + " y", std::string(35, 'x') + "\ny"},
      {"", ""},
  };
  for (auto& c : cases) {
    Writer w;
    w.settings().autoWrapText = true;
    w.Append({c.cell});
    Writer want;
    // The expected text is appended without wrapping, so both writers must agree on lines and
    // widths.
    want.Append({c.want});
    EXPECT_EQ(render(w), render(want)) << c.cell;
  }
}

}  // namespace
}  // namespace ombrix::table
