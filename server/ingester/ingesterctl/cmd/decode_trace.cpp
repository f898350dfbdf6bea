/*
 * Reads up to ten encoded trace rows of one organisation's flow-log table from ClickHouse and
 * prints them decoded through the caller's `print`, streaming as blocks arrive. decodeTrace builds
 * the statement, then runs it with a per-block callback. For each row, timeOf, unsignedOf and
 * bytesOf read the three cells in turn, and each turns NULL or a wrong column type into a one-line
 * error. The first such error stops the query, and its text is kept in rowError so it is returned
 * in place of the driver's error. RegisterDecodeTraceCommand adds one leaf per table, each calling
 * decodeTrace as user "default" on port 9000.
 */
#include "server/ingester/ingesterctl/cmd/decode_trace.h"

#include <iterator>
#include <string>

#include <fmt/format.h>

#include "base/command/output.h"
#include "server/ingester/common/ck_connection.h"
#include "server/common/timezone.h"
#include "server/libs/ckdb/ckdb.h"
#include "server/libs/codec/codec.h"
#include "server/libs/tracetree/tracetree.h"

namespace ombrix::ingesterctl {

namespace {

constexpr const char* kLeafShort = "<trace-id> [ck-passwork]";
constexpr uint16_t kClickHousePort = 9000;

using ckclient::Column;
using ckclient::Kind;

// Error text naming the column, its actual type text and the kind that was expected.
std::string notA(const Column& c, const char* what) {
  return fmt::format("read column {}: {} is not {}", c.name, c.type->text, what);
}

// The row's time: seconds, nanoseconds and the zone it is shown in.
std::expected<std::string, std::string> timeOf(const Column& col, size_t row, const servercommon::TimeZone& serverZone) {
  if (col.IsNull(row)) return std::unexpected(fmt::format("read column {}: NULL", col.name));
  // Reads go through the column and row that Value returns for this row, and the type that decides
  // the kind and zone is that column's type.
  auto [c, r] = col.Value(row);
  const auto& t = *c->type;
  // A zone on the column type wins; otherwise the server's zone is used.
  const servercommon::TimeZone& zone = t.zone ? *t.zone : serverZone;
  if (t.kind == Kind::DateTime) return servercommon::TimeText(int64_t(c->UInt(r)), 0, zone);
  if (t.kind == Kind::DateTime64) {
    int64_t scale = 1;
    // scale is 10 to the power of the type's digits, e.g. 3 digits give 1000.
    for (uint32_t i = 0; i < t.scale; ++i) scale *= 10;
    int64_t v = c->Int(r), secs = v / scale, frac = v % scale;
    // Floors toward minus infinity so the fraction stays non-negative: v=-1500 at scale 1000 gives
    // secs -1, frac -500, then frac 500, secs -2, i.e. -1.5 s.
    if (frac < 0) frac += scale, --secs;
    // Turns the fraction into nanoseconds: frac 500 at scale 1000 gives 500 * 1000000 = 500000000
    // ns.
    return servercommon::TimeText(secs, int32_t(frac * (1000000000 / scale)), zone);
  }
  return std::unexpected(notA(col, "a date-time"));
}

std::expected<uint64_t, std::string> unsignedOf(const Column& col, size_t row) {
  if (col.IsNull(row)) return std::unexpected(fmt::format("read column {}: NULL", col.name));
  auto [c, r] = col.Value(row);
  const Kind k = c->type->kind;
  // Only unsigned kinds pass; a signed column fails even when its value is non-negative.
  if (k != Kind::UInt8 && k != Kind::UInt16 && k != Kind::UInt32 && k != Kind::UInt64) {
    return std::unexpected(notA(col, "an unsigned integer"));
  }
  return c->UInt(r);
}

std::expected<std::string_view, std::string> bytesOf(const Column& col, size_t row) {
  if (col.IsNull(row)) return std::unexpected(fmt::format("read column {}: NULL", col.name));
  auto [c, r] = col.Value(row);
  // String and FixedString are accepted; the result is a view of the cell's bytes.
  if (c->type->kind != Kind::String && c->type->kind != Kind::FixedString) return std::unexpected(notA(col, "a text"));
  return c->Str(r);
}

}  // namespace

std::expected<void, std::string> decodeTrace(const std::string& host, const std::string& user,
                                             const std::string& password, const std::string& table, uint16_t port,
                                             const std::string& traceID, uint16_t orgID,
                                             const std::function<void(std::string_view)>& print,
                                             std::chrono::milliseconds readLimit) {
  ingester::common::CKLimits limits;
  limits.read = readLimit;
  // The read limit bounds each wait for the server on this connection.
  auto conn = ingester::common::NewCKConnection(ckclient::JoinHostPort(host, port), user, password, limits);
  if (!conn) return std::unexpected(fmt::format("connect to ck({}:{}) failed. {}", host, port, conn.error()));

  // Only the exact name "trace_tree" selects the span-list form; any other table is read and
  // decoded as single spans.
  const bool tree = table == "trace_tree";
  // The database name is the org's prefix plus "flow_log", quoted as an identifier.
  const std::string database = ckdb::QuoteDatabase(ckdb::OrgDatabasePrefix(orgID) + "flow_log");
  const char* column = tree ? "encoded_span_list" : "encoded_span";
  // The trace id enters the statement only as an escaped string literal.
  const std::string sql =
      traceID.empty()
          ? fmt::format("SELECT time,search_index,{} FROM {}.{} WHERE time>now()-1000 limit 10", column, database, table)
          : fmt::format("SELECT time,search_index,{} FROM {}.{} WHERE trace_id='{}' limit 10", column, database, table,
                        ckdb::EscapeQuoted(traceID));

  // Rows are printed as they decode, through one buffer handed on in
  // pieces of about 64 KiB: a tree prints ten times its encoded size, and
  // building a row's whole text first cost that much memory again. The
  // statement line goes first.
  constexpr size_t kPiece = 64 << 10;
  std::string out;
  // The 4096 bytes of headroom let a piece grow past kPiece by one node or row before it is
  // flushed.
  out.reserve(kPiece + 4096);
  const auto flush = [&] {
    // An empty buffer is never handed to `print`.
    if (!out.empty()) print(out);
    out.clear();
  };
  const auto flushFull = [&] {
    // Checked only after whole nodes and rows, so one piece can exceed kPiece by the last text
    // appended.
    if (out.size() >= kPiece) flush();
  };
  bool announced = false;
  const auto announce = [&] {
    // The statement line goes into the buffer at most once, ahead of the first row's text.
    if (!announced) fmt::format_to(std::back_inserter(out), "query SQL: {}\n", sql);
    announced = true;
  };
  std::optional<std::string> rowError;
  auto& c = **conn;
  // Nodes are decoded one at a time as they print, each as from a fresh
  // tree, into storage reused from node to node and row to row: a whole
  // decoded tree took 3.7 times its row.
  tracetree::TreeNodeReader nodes;
  auto r = c.Query(sql, [&](const ckclient::Block& b) -> ckclient::Result<void> {
    // Keeps the error text and returns an error, which makes Query stop feeding blocks.
    const auto stop = [&](std::string text) -> ckclient::Result<void> {
      rowError = std::move(text);
      return std::unexpected(ckclient::Error{*rowError, std::nullopt});
    };
    // Checked before announce, so a reply with too few columns prints no statement line.
    if (b.columns.size() < 3) return stop(fmt::format("the reply has {} columns, not 3", b.columns.size()));
    announce();
    for (size_t row = 0; row < b.rows; ++row) {
      // The three cells are read in order, and the first failure ends the whole query.
      auto time = timeOf(b.columns[0], row, c.ServerZone());
      if (!time) return stop(time.error());
      auto index = unsignedOf(b.columns[1], row);
      if (!index) return stop(index.error());
      auto blob = bytesOf(b.columns[2], row);
      if (!blob) return stop(blob.error());
      fmt::format_to(std::back_inserter(out), "time: {}\nsearch_index: {}\n", *time, *index);
      const std::span bytes(reinterpret_cast<const uint8_t*>(blob->data()), blob->size());
      if (tree) {
        // The whole blob is checked before its first node prints.
        if (auto dr = nodes.Start(bytes); !dr) return stop(fmt::format("decode TraceTree failed. {}", dr.error()));
        // The trace id printed is the argument, so with an empty id this line shows an empty
        // value.
        fmt::format_to(std::back_inserter(out), "trace_id: {}\nspan_list:\n", traceID);
        // Next yields one node at a time and null after the last.
        while (const tracetree::TreeNode* n = nodes.Next()) {
          out += "  span: ";
          tracetree::AppendFieldsText(out, *n);
          out += "\n  -----\n";
          // Flushing per node keeps the buffer bounded however many nodes a tree has.
          flushFull();
        }
      } else {
        codec::SimpleDecoder d(bytes);
        tracetree::SpanTrace s;
        // The single-span form uses the same error prefix as the tree form.
        if (auto dr = s.Decode(d); !dr) return stop(fmt::format("decode TraceTree failed. {}", dr.error()));
        fmt::format_to(std::back_inserter(out), "ip4_0: {}, ip4_1: {}\nencoded_span: &", tracetree::IP4Text(s.IP40),
                       tracetree::IP4Text(s.IP41));
        tracetree::AppendFieldsText(out, s);
        out += '\n';
      }
      out += "------------------------------------------------\n";
      flushFull();
    }
    return {};
  });
  // What was decoded before a failure prints before it.
  if (rowError) {
    // rowError is checked first because a stop also makes Query fail, and our own text is returned
    // without the driver's wrapping.
    flush();
    return std::unexpected(*rowError);
  }
  if (!r) {
    flush();
    // A driver or server failure is reported together with the statement.
    return std::unexpected(fmt::format("query SQL: {} failed: {}", sql, r.error().text));
  }
  // Covers a query that returned no blocks, so the statement line still prints.
  announce();
  flush();
  return {};
}

std::unique_ptr<command::Command> RegisterDecodeTraceCommand(const std::string& host, uint16_t orgID) {
  auto group = command::NewCommand("decode-trace",
                                   "decode-trace <trace_tree|span_with_trace_id> <trace_id> [ck-password]");
  for (const char* table : {"trace_tree", "span_with_trace_id"}) {
    std::string name = table;
    group->AddCommand(command::NewCommand(
        name, kLeafShort, {}, [host, orgID, name](command::Command&, const command::Args& args) {
          // Takes one or two arguments: the trace id and an optional password. Anything else
          // prints the usage and fails.
          if (args.empty() || args.size() > 2) {
            command::Out(std::string(kLeafShort) + "\n");
            return command::Status::failed;
          }
          const std::string password = args.size() == 2 ? args[1] : std::string();
          // The default read limit of decodeTrace applies.
          auto r = decodeTrace(host, "default", password, name, kClickHousePort, args[0], orgID,
                               [](std::string_view text) { command::Out(text); });
          if (!r) {
            command::Out(r.error() + "\n");
            return command::Status::failed;
          }
          return command::Status::ok;
        }));
  }
  return group;
}

}  // namespace ombrix::ingesterctl
