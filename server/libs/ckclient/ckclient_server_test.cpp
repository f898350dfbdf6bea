/*
 * Runs the native client against a real clickhouse-server that is started once for the suite. The
 * tests cover ping and the server's hello, blocks of every type the client reads, long results
 * over many blocks, server exceptions and the statements that follow them, refused passwords, and
 * inserts through ckdb::Block and raw batches. tsv() flattens each received block into
 * TabSeparated text in the server's time zone, so a whole result can be compared as one string,
 * often against clickhouse-client's own output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "server/libs/ckclient/client.h"
#include "server/libs/ckdb/block.h"
#include "server/common/timezone.h"
#include "tests/fixtures/clickhouse/clickhouse_server.h"

namespace ombrix::ckclient {
namespace {

class ServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = fixture::ClickHouseServer::Start();
    ASSERT_TRUE(s) << s.error();
    server_ = s->release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Every connection goes to the loopback address with the fixture's password and sends a
  // 120-second time limit with each query.
  static Options options() {
    Options o;
    o.host = "127.0.0.1";
    o.port = server_->TcpPort();
    o.password = server_->Password();
    o.settings = {{"max_execution_time", 120}};
    return o;
  }
  static std::string tsv(Connection& c, std::string_view sql) {
    std::string out;
    // The callback runs once per block, and returning an empty result lets the query go on.
    auto r = c.Query(sql, [&](const Block& b) -> Result<void> {
      for (size_t row = 0; row < b.rows; ++row) {
        for (size_t i = 0; i < b.columns.size(); ++i) {
          if (i) out += '\t';
          // Values are formatted in the server's zone, so DateTime columns print as the server's
          // own client prints them.
          AppendTSV(out, b.columns[i], row, c.ServerZone());
        }
        out += '\n';
      }
      return {};
    });
    // A failure is reported, but the text read so far is still returned, so the caller's
    // comparison shows what arrived.
    EXPECT_TRUE(r) << r.error().text;
    return out;
  }
  static fixture::ClickHouseServer* server_;
};
fixture::ClickHouseServer* ServerTest::server_ = nullptr;

TEST_F(ServerTest, PingAndHello) {
  auto c = Connection::Open(options());
  ASSERT_TRUE(c->Ping()) << "ping";
  EXPECT_EQ(c->Server().name, "ClickHouse");
  EXPECT_EQ(c->Server().revision, 54412u);
  EXPECT_FALSE(c->Server().timezone.empty());
}

TEST_F(ServerTest, Select) {
  auto c = Connection::Open(options());
  std::string out = tsv(*c, "SELECT number, toString(number) FROM system.numbers LIMIT 3");
  EXPECT_EQ(out, "0\t0\n1\t1\n2\t2\n");
}

// What clickhouse-client prints for the query as TabSeparated.
std::string clientTSV(const fixture::ClickHouseServer& s, const std::string& sql) {
  std::string quoted = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so the whole SQL reaches the
  // shell as one argument: SELECT 'a' becomes 'SELECT '\''a'\'''.
  for (char ch : sql) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  quoted += "'";
  const std::string cmd = "clickhouse-client --host 127.0.0.1 --port " + std::to_string(s.TcpPort()) +
                          " --password " + s.Password() + " --format TSV --query " + quoted + " 2>&1";
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    // Reads until fread returns 0. If popen fails, the result is an empty string.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

TEST_F(ServerTest, BlocksReadAsTheServersClientPrintsThem) {
  // Each query is one row of values of the types this client reads.
  const std::vector<std::string> queries = {
      "SELECT toUInt8(255), toInt8(-128), toUInt16(65535), toInt16(-1), toUInt32(4294967295), "
      "toInt32(-2147483648), toUInt64(18446744073709551615), toInt64(-9223372036854775808)",
      "SELECT toFloat32(0.1), toFloat64(1e21), toFloat64(1e20), toFloat64(1.5e-7), toFloat64(0.000001), "
      "toFloat64(-123.456), toFloat64(0), -toFloat64(0), 1/0, -1/0, 0/0, toFloat32(16777217)",
      "SELECT 'a\\tb\\nc\\\\d\\'e', toFixedString('ab', 4), '', unhex('00017FC8')",
      "SELECT toDate('2020-03-27'), toDateTime('2020-03-27 07:06:00', 'Asia/Shanghai'), "
      "toDateTime(1585292760), toDateTime(0, 'Europe/Berlin'), toDateTime(1593215160, 'Europe/Berlin')",
      "SELECT CAST('b' AS Enum8('a' = 1, 'b' = -2)), CAST('x' AS Enum16('x' = 300)), [1, 2, 3], "
      "['x', 'y\\'z'], emptyArrayString(), [[1], [], [2, 3]], [toDate('2020-01-02')]",
      "SELECT CAST(NULL AS Nullable(UInt32)), toNullable(7), [NULL, 1], CAST(NULL AS Nullable(String)), "
      "toNullable('s'), NULL",
      "SELECT toLowCardinality('lc'), [toLowCardinality('a'), toLowCardinality('b')], "
      "toLowCardinality(toNullable('n'))",
  };
  auto c = Connection::Open(options());
  for (const std::string& q : queries) {
    // The expected text comes from the server's own client, not from fixed strings.
    EXPECT_EQ(tsv(*c, q), clientTSV(*server_, q)) << q;
  }
}

TEST_F(ServerTest, EscapesAtEveryPlaceOfAString) {
  // Each special byte before, on and after the sixteen-byte steps of the
  // escape scan, alone, twice in a row, and at the very end.
  const std::string q =
      "SELECT concat(substring('" + std::string(40, 'x') + "', 1, number % 37), "
      "arrayElement(['\\t', '\\n', '\\\\', '\\'', unhex('00'), '\\b', '\\f', '\\r', '\\t\\t'], number % 9 + 1), "
      "substring('" + std::string(20, 'y') + "', 1, number % 19)) FROM system.numbers LIMIT 400";
  auto c = Connection::Open(options());
  EXPECT_EQ(tsv(*c, q), clientTSV(*server_, q));
}

TEST_F(ServerTest, ManyBlocksAndRows) {
  auto c = Connection::Open(options());
  size_t rows = 0, blocks = 0;
  uint64_t sum = 0;
  auto r = c->Query("SELECT number, substring('xxxxxxx', 1, number % 7) FROM system.numbers LIMIT 200000",
                    [&](const Block& b) -> Result<void> {
                      ++blocks;
                      for (size_t i = 0; i < b.rows; ++i) {
                        sum += b.columns[0].UInt(i);
                        if (b.columns[1].Str(i).size() != b.columns[0].UInt(i) % 7) {
                          // An error returned from the callback becomes the result of Query.
                          return std::unexpected(Error{"wrong string", std::nullopt});
                        }
                      }
                      rows += b.rows;
                      return {};
                    });
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(rows, 200000u);
  EXPECT_GT(blocks, 1u);
  // The sum of 0 through 199999 is 199999 × 200000 / 2 = 19999900000.
  EXPECT_EQ(sum, 199999ull * 200000 / 2);
  // The connection serves the next statement.
  EXPECT_EQ(tsv(*c, "SELECT 1"), "1\n");
}

TEST_F(ServerTest, Exceptions) {
  auto c = Connection::Open(options());
  auto r = c->Query("SELECT * FROM no_such_table");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().exception);
  EXPECT_EQ(r.error().exception->code, 60);
  EXPECT_EQ(r.error().exception->name, "DB::Exception");
  EXPECT_FALSE(r.error().exception->stack.empty());
  // rfind with position 0 matches only at the start, so the text must begin with the code and
  // message prefix.
  EXPECT_EQ(r.error().text.rfind("code: 60, message: ", 0), 0u) << r.error().text;
  // The next statement works (over a new connection).
  EXPECT_EQ(tsv(*c, "SELECT 2"), "2\n");

  // The time limit is sent with the query: a setting of 1 second stops a
  // long query.
  Options o = options();
  o.settings = {{"max_execution_time", 1}};
  auto slow = Connection::Open(o);
  // A count over system.numbers has no end, so only the 1-second limit stops it.
  r = slow->Query("SELECT count() FROM system.numbers");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().exception);
  EXPECT_EQ(r.error().exception->code, 159) << r.error().text;
}

TEST_F(ServerTest, WrongPasswordIsRefusedInTheHello) {
  for (std::string pw : {std::string("wrong-secret"), std::string()}) {
    Options o = options();
    o.password = pw;
    auto c = Connection::Open(o);
    auto r = c->Ping();
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().exception);
    // A wrong password and an empty one are expected to give different exception codes.
    EXPECT_EQ(r.error().exception->code, pw.empty() ? 194 : 193) << r.error().text;
    if (!pw.empty()) {
      // The refused password must not appear in the error text.
      EXPECT_EQ(r.error().text.find(pw), std::string::npos);
    }
  }
}

TEST_F(ServerTest, InsertThroughBlock) {
  Options o = options();
  // This setting lets the table below use its LowCardinality columns.
  o.settings.push_back({"allow_experimental_low_cardinality_type", 1});
  auto c = Connection::Open(o);
  ASSERT_TRUE(c->Query("CREATE TABLE ins (u8 UInt8, u16 UInt16, u32 UInt32, u64 UInt64, i8 Int8, i16 Int16, "
                       "i32 Int32, i64 Int64, f32 Float32, f64 Float64, s String, fs FixedString(8), "
                       "t DateTime, tz DateTime('Asia/Shanghai'), as Array(String), a16 Array(UInt16), "
                       "af Array(Float64), n Nullable(UInt64), ip UInt32, ip6 FixedString(16), "
                       "lc LowCardinality(String), alc Array(LowCardinality(String)), "
                       "e Enum8('a' = 1, 'b' = 2)) ENGINE = Memory"));
  auto batch = c->PrepareBatch(
      "INSERT INTO ins (u8, u16, u32, u64, i8, i16, i32, i64, f32, f64, s, fs, t, tz, as, a16, af, n, ip, ip6, lc, "
      "alc, e) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  ASSERT_TRUE(batch) << batch.error().text;
  ckdb::Block block(**batch);
  ckdb::IPv6Addr v6;
  // Every byte is zero except the last, so the column prints as fifteen \0 escapes and then byte
  // 1.
  v6.bytes[15] = 1;
  for (int i = 0; i < 3; ++i) {
    // u8 is 200 + i, so ORDER BY u8 returns the three rows in the order they were written.
    block.Write(uint8_t(200 + i), uint16_t(60000), uint32_t(4000000000u), uint64_t(18446744073709551615ull),
                int8_t(-i), int16_t(-300), int32_t(-70000), int64_t(-5000000000ll), 0.5f, 2.25,
                std::string("tab\there"), std::string("fixed"));
    // t advances one second per row, while tz holds the same instant in every row and prints it in
    // its column's own zone.
    block.WriteDateTime(1585292760 + i);
    block.WriteDateTime(1585292760);
    block.Write(std::vector<std::string>{"x", std::string(i, 'y')}, std::vector<uint16_t>{1, uint16_t(i)},
                std::vector<double>{}, uint64_t(i));
    // 0x0A000001 is 167772161, the value the UInt32 column prints.
    block.WriteIPv4(0x0A000001);
    block.WriteIPv6(v6.bytes);
    block.Write(std::string(i % 2 ? "odd" : "even"), std::vector<std::string>{"k", "even"},
                std::string(i % 2 ? "b" : "a"));
    ASSERT_TRUE(block.WriteAll()) << i;
  }
  // A row that does not fit the table is refused whole, the rows before it stay.
  block.Write(uint8_t(1), uint16_t(1), uint32_t(1), uint64_t(1), int8_t(1), int16_t(1), int32_t(1), int64_t(1),
              0.5f, 2.25, std::string("s"), std::string("nine byte"));
  for (int i = 0; i < 11; ++i) block.Write(uint8_t(0));
  auto bad = block.WriteAll();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "column fs (FixedString(8)): a text of 9 bytes for FixedString(8)");
  // Only the three rows that WriteAll accepted are sent.
  ASSERT_TRUE(block.Send());
  // "fixed" is 5 bytes, so FixedString(8) pads it with three zero bytes.
  EXPECT_EQ(tsv(*c, "SELECT * FROM ins ORDER BY u8"),
            "200\t60000\t4000000000\t18446744073709551615\t0\t-300\t-70000\t-5000000000\t0.5\t2.25\t"
            "tab\\there\tfixed\\0\\0\\0\t2020-03-27 07:06:00\t2020-03-27 15:06:00\t['x','']\t[1,0]\t[]\t0\t"
            "167772161\t\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\u0001\teven\t['k','even']\ta\n"
            "201\t60000\t4000000000\t18446744073709551615\t-1\t-300\t-70000\t-5000000000\t0.5\t2.25\t"
            "tab\\there\tfixed\\0\\0\\0\t2020-03-27 07:06:01\t2020-03-27 15:06:00\t['x','y']\t[1,1]\t[]\t1\t"
            "167772161\t\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\u0001\todd\t['k','even']\tb\n"
            "202\t60000\t4000000000\t18446744073709551615\t-2\t-300\t-70000\t-5000000000\t0.5\t2.25\t"
            "tab\\there\tfixed\\0\\0\\0\t2020-03-27 07:06:02\t2020-03-27 15:06:00\t['x','yy']\t[1,2]\t[]\t2\t"
            "167772161\t\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\u0001\teven\t['k','even']\ta\n");
}

TEST_F(ServerTest, InsertErrors) {
  auto c = Connection::Open(options());
  ASSERT_TRUE(c->Query("CREATE TABLE ins2 (a UInt8, b String) ENGINE = Memory"));
  struct Case {
    std::vector<ckdb::Value> row;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{uint16_t(256), std::string("x")}, "column a (UInt8): 256 is out of the range of UInt8"},
      {{int8_t(-1), std::string("x")}, "column a (UInt8): -1 is out of the range of UInt8"},
      {{uint8_t(1), uint64_t(2)}, "column b (String): an integer for String"},
      {{std::string("1"), std::string("x")}, "column a (UInt8): a text for UInt8"},
      {{uint8_t(1)}, "a row of 1 values for 2 columns"},
  };
  {
    // The statement has no VALUES clause, which PrepareBatch accepts.
    auto batch = c->PrepareBatch("INSERT INTO ins2 (a, b)");
    ASSERT_TRUE(batch) << batch.error().text;
    for (const Case& k : cases) {
      auto r = (*batch)->Append(k.row);
      ASSERT_FALSE(r) << k.error;
      EXPECT_EQ(r.error(), k.error);
    }
    // Refused rows leave the batch open, so a good row is still accepted afterwards.
    ASSERT_TRUE((*batch)->Append(std::vector<ckdb::Value>{uint8_t(7), std::string("kept")}));
    // Queries wait until the batch is sent.
    EXPECT_FALSE(c->Query("SELECT 1"));
    ASSERT_TRUE((*batch)->Send());
  }
  {
    // A batch dropped unsent inserts nothing.
    auto batch = c->PrepareBatch("INSERT INTO ins2 (a, b) VALUES");
    ASSERT_TRUE(batch) << batch.error().text;
    ASSERT_TRUE((*batch)->Append(std::vector<ckdb::Value>{uint8_t(8), std::string("dropped")}));
  }
  // Only the row sent from the first batch is in the table.
  EXPECT_EQ(tsv(*c, "SELECT * FROM ins2"), "7\tkept\n");
  // A table the server does not know: its exception.
  auto batch = c->PrepareBatch("INSERT INTO nowhere (a) VALUES (?)");
  ASSERT_FALSE(batch);
  ASSERT_TRUE(batch.error().exception);
  EXPECT_EQ(batch.error().exception->code, 60);
  // The refused prepare leaves the connection usable and the table still has one row.
  EXPECT_EQ(tsv(*c, "SELECT count() FROM ins2"), "1\n");
}

// After any exception of the server the next statements still work: the
// connection that saw it is closed and the next one opens a new one.
TEST_F(ServerTest, StatementsAfterAnExceptionWork) {
  auto c = Connection::Open(options());
  ASSERT_TRUE(c->Query("CREATE TABLE after_ex (a UInt8) ENGINE = Memory"));
  struct Case {
    const char* what;
    std::function<Result<void>(Connection&)> fails;
    int code;
  };
  // Each case is a callable that runs one failing statement on the connection it is given.
  auto query = [](const char* sql) { return [sql](Connection& k) { return k.Query(sql); }; };
  auto insert = [](const char* sql) {
    return [sql](Connection& k) -> Result<void> {
      auto b = k.PrepareBatch(sql);
      if (!b) return std::unexpected(b.error());
      if (auto r = (*b)->Append(std::vector<ckdb::Value>{uint8_t(1)}); !r) return std::unexpected(Error{r.error(), std::nullopt});
      // Sends the appended row, so an exception raised at send time also ends up in the result.
      return (*b)->SendRows();
    };
  };
  const Case cases[] = {
      {"syntax error", query("SELEC 1"), 62},
      {"unknown table", query("SELECT * FROM no_such_table"), 60},
      {"unknown function", query("SELECT no_such_function(1)"), 46},
      {"codec (18.16 has none)", query("CREATE TABLE default.x (a UInt8 CODEC(T64)) ENGINE = Memory"), 62},
      {"insert into an unknown table", insert("INSERT INTO nowhere (a) VALUES"), 60},
      {"insert of an unknown column", insert("INSERT INTO after_ex (nope) VALUES"), 16},
      {"insert into a read-only table", insert("INSERT INTO system.one (dummy) VALUES"), 48},
  };
  for (const Case& k : cases) {
    // Each failure is framed by working statements: one before it, and two selects and a ping
    // after it.
    EXPECT_EQ(tsv(*c, "SELECT 1"), "1\n") << k.what;
    auto r = k.fails(*c);
    ASSERT_FALSE(r) << k.what;
    ASSERT_TRUE(r.error().exception) << k.what << ": " << r.error().text;
    EXPECT_EQ(r.error().exception->code, k.code) << k.what << ": " << r.error().text;
    EXPECT_EQ(tsv(*c, "SELECT 2"), "2\n") << k.what;
    EXPECT_EQ(tsv(*c, "SELECT 3"), "3\n") << k.what;
    EXPECT_TRUE(c->Ping()) << k.what;
  }
  // Every insert case failed, so the table is still empty.
  EXPECT_EQ(tsv(*c, "SELECT count() FROM after_ex"), "0\n");
}

}  // namespace
}  // namespace ombrix::ckclient
