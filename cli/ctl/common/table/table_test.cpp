#include "cli/ctl/common/table/table.h"

#include <gtest/gtest.h>

#include "base/command/output.h"
#include "cli/ctl/common/printutil/printutil.h"

namespace ombrix::table {
namespace {

TEST(Table, WidthsAreWidestPlusTwoAndEveryCellEndsWithABlank) {
  Table t;
  t.SetHeader({"NAME", "ID"});
  t.Append({"abc", "1"});
  t.Append({"a-longer-name", "22"});
  EXPECT_EQ(t.ColumnWidth(0), 15u);
  EXPECT_EQ(t.ColumnWidth(1), 4u);
  EXPECT_EQ(t.HeaderText(), "NAME" + std::string(11, ' ') + " ID   \n");
  EXPECT_EQ(t.RowsText(), "abc" + std::string(12, ' ') + " 1    \n" + "a-longer-name   22   \n");
}

TEST(Table, HeadingAndRowsGoToTheirStreams) {
  struct Case {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::string err, out;
  };
  std::vector<Case> cases = {
      {{"NAME"}, {}, "NAME   \n", ""},
      {{}, {{"x", "yy"}}, "", "x   yy   \n"},
      // More columns in the rows than in the heading: empty heading cells.
      {{"A"}, {{"a", "bbbb"}}, "A          \n", "a   bbbb   \n"},
      // A row shorter than the others prints only its cells.
      {{"A", "B"}, {{"1", "2"}, {"3"}}, "A   B   \n", "1   2   \n3   \n"},
  };
  for (const auto& c : cases) {
    Table t;
    if (!c.header.empty()) t.SetHeader(c.header);
    for (const auto& r : c.rows) t.Append(r);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    t.Render();
    command::FlushOut();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
  }
}

// Rows made twice print exactly what the same rows appended print: wide
// characters, rows of other lengths, more columns than the heading, a cell
// too wide for the one-byte width store, one larger than a piece of output,
// and more than one piece.
TEST(Table, RowsMadeTwicePrintAsAppendedRows) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 12000; ++i) {
    std::string id = std::to_string(i);
    rows.push_back({id, i % 7 == 0 ? "名字-" + id : "name-" + id, i % 3 ? "note" : "\x1b[31mred\x1b[0m"});
  }
  rows.push_back({"short"});
  rows.push_back({"a", "b", "c", "extra column"});
  rows.push_back({"w", std::string(300, 'x') + "中", "y"});
  rows.push_back({"z", "n", "y", std::string(300 << 10, 'z')});  // larger than a piece of output
  rows.push_back({"after", "the", "large cell"});
  Table appended, made;
  appended.SetHeader({"ID", "NAME", "NOTE"});
  made.SetHeader({"ID", "NAME", "NOTE"});
  for (const auto& r : rows) appended.Append(r);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  made.RenderRows(rows.size(), [&](std::size_t r, Row& row) {
    for (const auto& cell : rows[r]) row.Add(cell);
  });
  command::FlushOut();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), appended.HeaderText());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_GT(out.size(), 512u << 10);
  EXPECT_EQ(out, appended.RowsText());

  // No rows: the heading alone.
  Table empty;
  empty.SetHeader({"NAME"});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  empty.RenderRows(0, [](std::size_t, Row&) {});
  command::FlushOut();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "NAME   \n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Rows go out in pieces; the pieces must join to exactly the rows' text,
// including rows of other lengths and wide characters at piece boundaries.
TEST(Table, LongListingPrintsTheSameBytesInPieces) {
  Table t;
  t.SetHeader({"ID", "NAME", "NOTE"});
  for (int i = 0; i < 20000; ++i) {
    std::string id = std::to_string(i);
    std::string name = i % 7 == 0 ? "名字-" + id : "name-" + id;
    t.Append({id, name, i % 3 == 0 ? std::string_view("x") : std::string_view("a longer note")});
  }
  t.Append({"last"});
  const std::string rows = t.RowsText();
  ASSERT_GT(rows.size(), 512u << 10);  // more than two pieces
  EXPECT_EQ(rows.substr(0, t.ColumnWidth(0) + 1), "0" + std::string(t.ColumnWidth(0), ' '));
  EXPECT_TRUE(rows.ends_with("last" + std::string(t.ColumnWidth(0) - 4 + 1, ' ') + "\n"));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  t.Render();
  command::FlushOut();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), t.HeaderText());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), rows);
}

TEST(Table, SecondSetHeaderAddsCells) {
  Table t;
  t.SetHeader({"A"});
  t.SetHeader({"B"});
  EXPECT_EQ(t.HeaderText(), "A   B   \n");
}

TEST(Table, ColourAndEastAsianWidth) {
  std::string warn = printutil::ColorText(printutil::kYellow, "WARN");
  Table t;
  t.SetHeader({"STATE", "NAME"});
  t.Append({warn, "中文名字"});
  t.Append({"OK", "ab"});
  EXPECT_EQ(t.ColumnWidth(0), 7u);
  EXPECT_EQ(t.ColumnWidth(1), 10u);
  EXPECT_EQ(t.RowsText(), warn + "    中文名字   \nOK      ab         \n");
}

TEST(DisplayWidth, Cases) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  for (const auto& c : std::vector<Case>{
           {"", 0},
           {"abc", 3},
           {"中文名字", 8},
           {"，", 2},
           {"é", 1},
           {"e\xCC\x81", 1},  // combining accent
           {"\x1b[0;0;33mWARNING: x\x1b[0m", 10},
           {"\x1b[1234m", 6},  // not a colour sequence (4 digits); ESC itself is 0 wide
           {"\x1b[31;Km", 6},
           {"a\x1b[Kb", 2},
           {"\x1b[|z", 1},
           // Printable ASCII is checked eight bytes at a time: the first and
           // last printable bytes, and a control byte, DEL or a non-ASCII
           // byte in either part, must each be seen.
           {" ~ ~ ~ ~ ~ ~ ~ ~ ~", 18},
           {"\tabcdefghijk", 11},
           {"abcdefg\x7f", 7},
           {"abcdefghijklmno\x7f", 15},
           {"abcdefghij\x1f", 10},
           {"abcdefgh中", 10},
       }) {
    EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
  }
  EXPECT_EQ(StripANSI("\x1b[0;0;31mERR\x1b[0m!"), "ERR!");
  EXPECT_EQ(PadDisplay("中", 5), "中   ");
  EXPECT_EQ(PadDisplay("toolong", 3), "toolong");
}

}  // namespace
}  // namespace ombrix::table
