// A client of ClickHouse's native TCP protocol, uncompressed: the hello,
// ping, queries with settings whose reply blocks are handed to the caller
// one by one, and inserts through a batch of rows sent as native blocks.
//
// Interface
//   Options          where and how to connect; the password never appears in
//                    any text this client makes.
//   Error            the text of a failure; for an exception of the server
//                    also its code, name, message and stack trace.
//   Connection       one connection, opened lazily: Open contacts nothing,
//                    the first Ping, Query or PrepareBatch connects and
//                    greets. An exception of the server closes it, and
//                    the next call connects anew. Not safe for use by two
//                    tasks at once.
//   Batch            an insert batch (ckdb::InsertBatch) for one INSERT.
//
// Replies are outside input: every length and count is bounded, memory
// grows only with bytes that actually arrived, and every wait for the
// server ends after the read limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/libs/ckclient/column.h"
#include "server/libs/ckdb/block.h"

namespace ombrix::servercommon {
class TimeZone;
}  // namespace ombrix::servercommon

namespace ombrix::ckclient {

using servercommon::TimeZone;

// The revision of the protocol this client speaks; a server that is older
// is spoken to at its own revision.
inline constexpr uint64_t kClientRevision = 54429;

// A server setting sent with every query. Settings this client sends are
// numbers (counts, seconds, flags).
struct Setting {
  std::string name;
  uint64_t value = 0;
};

struct Options {
  std::string host;  // name or address, without brackets
  uint16_t port = 9000;
  std::string database;  // empty: the server's default
  std::string user = "default";
  std::string password;
  std::chrono::milliseconds dialTimeout{10000};
  // The longest wait for any part of the server's answer.
  std::chrono::milliseconds readTimeout{130000};
  std::vector<Setting> settings;
  std::string clientName = "ombrix-ctl";
};

struct ServerException {
  int32_t code = 0;
  std::string name;
  std::string message;
  std::string stack;
};

struct Error {
  std::string text;
  std::optional<ServerException> exception;
};

template <class T>
using Result = std::expected<T, Error>;

struct ServerInfo {
  std::string name;
  uint64_t major = 0, minor = 0, patch = 0;
  uint64_t revision = 0;
  std::string timezone;  // may be empty
  std::string displayName;
};

// "host:port" of an address (an IPv6 host in brackets).
std::string JoinHostPort(std::string_view host, uint16_t port);

class Batch;

class Connection {
 public:
  class Wire;  // the socket and its buffers (client.cpp)
  // Takes the options; contacts nothing.
  static std::unique_ptr<Connection> Open(Options options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects and greets if not done yet, then asks the server for a pong.
  Result<void> Ping();
  // Runs one statement; every block of the answer that holds rows goes to
  // `onBlock` as it arrives (an error from it ends the query and is
  // returned); the block is valid until onBlock returns, its storage is
  // reused for the next one. Statements without rows simply return; an INSERT is
  // refused (see PrepareBatch).
  Result<void> Query(std::string_view sql, const std::function<Result<void>(const Block&)>& onBlock = {});
  // Opens an insert: `sql` is "INSERT INTO t (a, b)" optionally followed by
  // "VALUES" and anything after it (placeholders), which is dropped. The
  // connection serves the batch until its Send.
  Result<std::unique_ptr<Batch>> PrepareBatch(std::string_view sql);
  // Closes the connection; later calls connect again.
  void Close();

  // Known once connected.
  const ServerInfo& Server() const { return server_; }
  // The server's zone (UTC when it names none or one unknown here).
  const TimeZone& ServerZone() const { return *serverZone_; }
  const std::string& Address() const { return address_; }

 private:
  friend class Batch;
  explicit Connection(Options options);
  Result<void> connect();
  Result<void> sendQuery(std::string_view sql);
  // Reads packets up to the end of the stream; data blocks go to onBlock.
  Result<void> readReply(const std::function<Result<void>(const Block&)>& onBlock);
  // The exception whose packet type was just read; closes the connection.
  Error readException();
  Error fail(Error e);  // closes on any error the connection cannot survive

  Options options_;
  std::string address_;
  ServerInfo server_;
  const TimeZone* serverZone_;
  uint64_t revision_ = 0;  // the revision both sides speak
  std::unique_ptr<Wire> wire_;
  bool busy_ = false;  // a batch is open
};

// Rows for one INSERT, collected column by column in the types the server
// declared for the table, and sent as native blocks. Values convert to a
// column's type when they fit it exactly: integers of any width into
// integer, date-time and enum columns (in range), floats into float
// columns, texts into String, FixedString (at most its width; padded with
// zero bytes) and LowCardinality(String), addresses into IPv4 and IPv6,
// lists into arrays element by element; a Nullable column takes its inner
// type's values and std::monostate as NULL.
class Batch final : public ckdb::InsertBatch {
 public:
  ~Batch() override;
  // Appends one row; on an error nothing of the row is kept.
  ckdb::BatchResult Append(std::span<const ckdb::Value> row) override;
  // Sends every row, ends the insert and waits for the server's answer.
  ckdb::BatchResult Send() override;
  // The same with the error's details.
  Result<void> SendRows();
  size_t Rows() const { return rows_; }
  const std::vector<Column>& Columns() const { return columns_; }

 private:
  friend class Connection;
  Batch(Connection& conn, Block header);
  Result<void> flush();
  Connection* conn_;
  std::vector<Column> columns_;
  size_t rows_ = 0;
  bool done_ = false;
  // Low-cardinality columns: the dictionary position of each text.
  std::unordered_map<const Column*, std::unordered_map<std::string, uint64_t>> dicts_;
};

}  // namespace ombrix::ckclient
