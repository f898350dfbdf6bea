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
    w.Append({c.cell});
    EXPECT_EQ(w.ColumnWidth(0), c.width) << c.what;
  }
}

TEST(WriterTest, WideCharactersArePaddedByDisplayColumns) {
  Writer w;
  w.SetHeader({"N", "X"});
  w.Append({"\xe5\x90\x8d", "1"});
  w.Append({"abc", "2"});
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
  EXPECT_EQ(render(w), "A  B \n1     \n");
}

TEST(WriterTest, AlignmentAndGapSettings) {
  Writer w;
  w.settings().alignment = Align::right;
  w.settings().headerAlignment = Align::center;
  w.settings().gap = " | ";
  w.SetHeader({"AB", "C"});
  w.Append({"1", "2222"});
  EXPECT_EQ(render(w),
            "AB |  C   \n"
            " 1 | 2222 | \n");
}

}  // namespace
}  // namespace ombrix::table
