/*
 * Speaks a columnar database server's native binary protocol over TCP. Wire owns the nonblocking
 * socket: it buffers reads, decodes varints and length-prefixed strings under size limits, and
 * queues outgoing bytes until flush. Connection dials lazily in connect(), which exchanges the
 * hellos. Query goes through sendQuery and then readReply, which drains packets and hands each
 * data block with rows to a callback. PrepareBatch sends an INSERT, reads the header block with
 * busy_ set, and returns a Batch that fills columns through Putter and sends them as blocks.
 * Errors that carry no server exception close the connection through fail, so the next call dials
 * again.
 */
#include "server/libs/ckclient/client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "server/common/timezone.h"

namespace ombrix::ckclient {

namespace {

// Revisions at which the protocol gained what follows them.
constexpr uint64_t kRevClientInfo = 54032;
constexpr uint64_t kRevServerTimezone = 54058;
constexpr uint64_t kRevQuotaKey = 54060;
constexpr uint64_t kRevDisplayName = 54372;
constexpr uint64_t kRevVersionPatch = 54401;
constexpr uint64_t kRevWriteInfo = 54420;
constexpr uint64_t kRevSettingsAsStrings = 54429;

// Each packet starts with one of these codes, sent as a uvarint.
enum ClientPacket : uint64_t { kClientHello = 0, kClientQuery = 1, kClientData = 2, kClientPing = 4 };
enum ServerPacket : uint64_t {
  kHello = 0, kData = 1, kException = 2, kProgress = 3, kPong = 4, kEndOfStream = 5, kProfileInfo = 6,
  kTotals = 7, kExtremes = 8, kLog = 10, kTableColumns = 11, kProfileEvents = 14,
};

// Limits on what a reply may declare.
constexpr uint64_t kMaxString = 1ull << 30;  // the server's own limit on one value
// The default limit of Wire::str. Exception messages and stacks use kMaxString instead.
constexpr uint64_t kMaxName = 1ull << 20;    // names, type texts, messages
constexpr uint64_t kMaxColumns = 1ull << 16;
// Also bounds array offsets and dictionary key counts in readData.
constexpr uint64_t kMaxRows = 1ull << 32;
// The total that Wire::spend allows per block. readBlock resets the budget for each block.
constexpr uint64_t kMaxBlockBytes = 4ull << 30;
constexpr uint64_t kMaxNested = 1024;  // nested exceptions
// Bytes asked of the socket at once.
constexpr size_t kReadBuffer = 1 << 20;
// An insert sends a block when this many rows or bytes are waiting.
constexpr size_t kFlushRows = 1 << 20;
// Measured on the columns' data vectors only. Offsets, null maps and indexes are not counted.
constexpr size_t kFlushBytes = 64 << 20;

// Dictionary columns: a version word in the prefix, and a flags word whose low byte is the index
// width code. Bit 9, additional keys, is required and bit 8, a global dictionary, is refused by
// readData.
constexpr uint64_t kLowCardinalityKeysVersion = 1;
constexpr uint64_t kLowCardinalityAdditionalKeys = 1ull << 9;
constexpr uint64_t kLowCardinalityGlobalDictionary = 1ull << 8;

// The exception part is empty, so fail() closes the connection for any error built here.
Error err(std::string text) { return Error{std::move(text), std::nullopt}; }

// 300ms gives "300ms" and 2000ms gives "2s".
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// The search resumes after the inserted text, so a replacement that contains `what` cannot loop.
// An empty pattern would match everywhere, so it is skipped. For example, "pw" in "pwpw" becomes
// "************".
void replaceAll(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size())) {
    s.replace(p, what.size(), with);
  }
}

}  // namespace

// A host with a colon is taken as an IPv6 literal and bracketed: "::1" with 9000 gives
// "[::1]:9000".
std::string JoinHostPort(std::string_view host, uint16_t port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// ---- the socket with its buffers ---------------------------------------------

class Connection::Wire {
 public:
  // Takes ownership of fd, which the destructor closes. The input buffer starts at kReadBuffer
  // bytes.
  Wire(int fd, std::string peer, std::chrono::milliseconds readTimeout)
      : fd_(fd), peer_(std::move(peer)), timeout_(readTimeout), in_(kReadBuffer) {}
  ~Wire() { ::close(fd_); }

  // Bytes read in the current block, against kMaxBlockBytes.
  uint64_t budget = 0;

  // While the connection is being established (hello, ping), every wait
  // ends by `end`, the close of the `limit` that began with the dial.
  void SetDeadline(std::chrono::steady_clock::time_point end, std::chrono::milliseconds limit) {
    // The deadline only shortens waits. A wait cut short by it reports `limit` instead of the read
    // timeout.
    deadline_ = end;
    deadlineLimit_ = limit;
  }
  void ClearDeadline() { deadline_.reset(); }

  // Ensures that at least `need` unread bytes sit in in_[pos_, end_). Unread bytes are first moved
  // to the front, and the buffer grows when `need` exceeds it. recvSome may bring in more than
  // needed, up to the buffer's size. Pointers into in_ do not survive a call.
  Result<void> fill(size_t need) {
    if (end_ - pos_ >= need) return {};
    if (pos_ > 0) {
      std::memmove(in_.data(), in_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (in_.size() < need) in_.resize(need);
    while (end_ < need) {
      auto n = recvSome(in_.data() + end_, in_.size() - end_);
      if (!n) return std::unexpected(n.error());
      end_ += *n;
    }
    return {};
  }

  Result<uint8_t> u8() {
    if (auto r = fill(1); !r) return std::unexpected(r.error());
    return in_[pos_++];
  }
  template <class T>
  Result<T> fixed() {
    if (auto r = fill(sizeof(T)); !r) return std::unexpected(r.error());
    T v;
    // memcpy avoids an unaligned load.
    std::memcpy(&v, in_.data() + pos_, sizeof(T));  // little-endian host
    pos_ += sizeof(T);
    return v;
  }
  // Seven bits per byte, low bits first, with the high bit meaning that more bytes follow. At most
  // ten bytes are read, for shifts 0 to 63. The tenth byte can contribute only one bit, so a value
  // above 1 there, or a tenth continuation bit, is reported as malformed.
  Result<uint64_t> uvarint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (pos_ == end_) {
        if (auto r = fill(1); !r) return std::unexpected(r.error());
      }
      const uint8_t b = in_[pos_++];
      if (shift == 63 && b > 1) break;
      v |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    return std::unexpected(err(fmt::format("read from {}: malformed number in the reply", peer_)));
  }
  // The declared length is checked before anything is allocated, so a length of 2^40 costs no
  // memory.
  Result<std::string> str(uint64_t limit = kMaxName) {
    auto n = uvarint();
    if (!n) return std::unexpected(n.error());
    if (*n > limit) return std::unexpected(tooLong(*n, limit));
    std::string s(size_t(*n), '\0');
    if (auto r = read(reinterpret_cast<uint8_t*>(s.data()), s.size()); !r) return std::unexpected(r.error());
    return s;
  }
  // Takes the buffered bytes first, then receives the rest straight into dst without passing
  // through in_.
  Result<void> read(uint8_t* dst, size_t n) {
    const size_t have = std::min(n, end_ - pos_);
    if (have > 0) std::memcpy(dst, in_.data() + pos_, have);
    pos_ += have;
    for (size_t done = have; done < n;) {
      auto got = recvSome(dst + done, n - done);
      if (!got) return std::unexpected(got.error());
      done += *got;
    }
    return {};
  }
  // Appends n bytes to v, growing it only as the bytes arrive.
  Result<void> append(std::vector<uint8_t>& v, uint64_t n) {
    // The whole size is charged to the block budget up front. The vector grows in 16 MiB steps, so
    // a declared size larger than what actually arrives is never allocated in one go.
    if (auto r = spend(n); !r) return r;
    constexpr uint64_t kStep = 16 << 20;
    while (n > 0) {
      const size_t step = size_t(std::min(n, kStep));
      const size_t at = v.size();
      v.resize(at + step);
      if (auto r = read(v.data() + at, step); !r) return r;
      n -= step;
    }
    return {};
  }
  // A string value appended to `data` (the hot path of String columns).
  Result<void> appendString(std::vector<uint8_t>& data) {
    uint64_t n;
    // The fast path takes a one-byte length, under 0x80, straight from the buffer. Every other
    // case decodes a full uvarint.
    if (end_ - pos_ >= 10 && in_[pos_] < 0x80) {
      n = in_[pos_++];
    } else {
      auto r = uvarint();
      if (!r) return std::unexpected(r.error());
      n = *r;
    }
    if (n > kMaxString) return std::unexpected(tooLong(n, kMaxString));
    // A value that is already buffered is copied from in_ directly. A longer one goes through
    // append, which reads from the socket.
    if (end_ - pos_ >= n) {
      if (auto r = spend(n); !r) return r;
      data.insert(data.end(), in_.data() + pos_, in_.data() + pos_ + n);
      pos_ += n;
      return {};
    }
    return append(data, n);
  }
  Result<void> spend(uint64_t n) {
    // Written as a subtraction, so budget + n cannot overflow. budget never exceeds kMaxBlockBytes
    // because it grows only after this check.
    if (n > kMaxBlockBytes - budget) {
      return std::unexpected(err(fmt::format("read from {}: a block of more than {} bytes", peer_, kMaxBlockBytes)));
    }
    budget += n;
    return {};
  }

  // The put functions only append to out_. Nothing reaches the socket until flush.
  void putU8(uint8_t v) { out_.push_back(char(v)); }
  // 300 encodes as 0xAC 0x02: the low seven bits with the continuation bit set, then the remaining
  // 2.
  void putUVarint(uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(char(v | 0x80));
      v >>= 7;
    }
    out_.push_back(char(v));
  }
  void putStr(std::string_view s) {
    putUVarint(s.size());
    out_.append(s);
  }
  void putRaw(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
  template <class T>
  void putFixed(T v) {
    putRaw(&v, sizeof v);
  }
  size_t Pending() const { return out_.size(); }

  // Partial sends and EINTR are retried, and a full socket buffer waits for POLLOUT. MSG_NOSIGNAL
  // turns a closed peer into an EPIPE error instead of a signal. out_ is cleared only after
  // everything was sent.
  Result<void> flush() {
    size_t off = 0;
    while (off < out_.size()) {
      ssize_t n = ::send(fd_, out_.data() + off, out_.size() - off, MSG_NOSIGNAL);
      if (n > 0) {
        off += size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (auto r = wait(POLLOUT, "write to"); !r) return r;
        continue;
      }
      return std::unexpected(err(fmt::format("write to {}: {}", peer_, std::strerror(errno))));
    }
    out_.clear();
    return {};
  }

 private:
  Error tooLong(uint64_t n, uint64_t limit) {
    return err(fmt::format("read from {}: the reply declares {} bytes, more than {}", peer_, n, limit));
  }
  // Each poll waits for the read timeout. When a deadline is set and has less time left, the poll
  // waits for that remainder instead and the message names deadlineLimit_. EINTR starts a new poll
  // with the wait recomputed.
  Result<void> wait(short events, const char* what) {
    pollfd p{fd_, events, 0};
    while (true) {
      std::chrono::milliseconds wait = timeout_, limit = timeout_;
      if (deadline_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
        if (left < wait) {
          wait = std::max(left, std::chrono::milliseconds(0));
          limit = deadlineLimit_;
        }
      }
      int r = ::poll(&p, 1, int(wait.count()));
      if (r > 0) return {};
      if (r == 0) {
        return std::unexpected(err(fmt::format("{} {}: no answer within {}", what, peer_, durationText(limit))));
      }
      if (errno != EINTR) return std::unexpected(err(fmt::format("{} {}: {}", what, peer_, std::strerror(errno))));
    }
  }
  // The socket was opened with SOCK_NONBLOCK, so EAGAIN means that nothing has arrived yet, and
  // wait() bounds the time spent waiting for it.
  Result<size_t> recvSome(uint8_t* dst, size_t n) {
    while (true) {
      ssize_t got = ::recv(fd_, dst, n, 0);
      if (got > 0) return size_t(got);
      if (got == 0) return std::unexpected(err(fmt::format("read from {}: connection closed by the server", peer_)));
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto r = wait(POLLIN, "read from"); !r) return std::unexpected(r.error());
        continue;
      }
      return std::unexpected(err(fmt::format("read from {}: {}", peer_, std::strerror(errno))));
    }
  }

  int fd_;
  std::string peer_;
  std::chrono::milliseconds timeout_;
  // Set only while connect() and the first ping run. ClearDeadline drops it.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::chrono::milliseconds deadlineLimit_{0};
  std::vector<uint8_t> in_;
  // The unread input is in_[pos_, end_).
  size_t pos_ = 0, end_ = 0;
  std::string out_;
};

namespace {

using Wire = Connection::Wire;

// ---- reading columns ---------------------------------------------------------

Result<void> readPrefix(Wire& w, const Type& t) {
  // The per-column prefix that comes before the data. Dictionary columns carry a version word,
  // Array and Nullable defer to their nested type, and other types have none. readBlock calls this
  // only when the block has rows, as writeBlock writes it.
  if (t.kind == Kind::LowCardinality) {
    auto v = w.fixed<uint64_t>();
    if (!v) return std::unexpected(v.error());
    if (*v != kLowCardinalityKeysVersion) {
      return std::unexpected(err(fmt::format("column type {}: unknown dictionary version {}", t.text, *v)));
    }
    return {};
  }
  if (t.kind == Kind::Array || t.kind == Kind::Nullable) return readPrefix(w, *t.nested);
  return {};
}

std::shared_ptr<const Type> withoutNullable(const std::shared_ptr<const Type>& t) {
  // The dictionary of LowCardinality(Nullable(String)) holds plain String values.
  return t->kind == Kind::Nullable ? t->nested : t;
}

// The nested column of c, emptied; its storage is kept for the next block.
Column& nestedOf(Column& c) {
  // The nested column is created on first use. Later blocks refill the same one.
  if (!c.nested) c.nested = std::make_unique<Column>();
  return *c.nested;
}

// Reads n values into c, replacing what it held. The vectors keep their
// capacity from the block before: refilling memory the process already
// touched costs no page faults.
Result<void> readData(Wire& w, Column& c, const std::shared_ptr<const Type>& type, uint64_t n) {
  // Every field is cleared first, so nothing from the previous block's layout remains.
  c.type = type;
  c.rows = size_t(n);
  c.data.clear();
  c.offsets.clear();
  c.nulls.clear();
  c.index.clear();
  const Type& t = *type;
  // Fixed-width values are n * width bytes in one read. With at most 2^32 rows and small widths,
  // the product cannot overflow.
  if (t.FixedWidth()) return w.append(c.data, n * t.width);
  switch (t.kind) {
    case Kind::String: {
      // Capped at 65536, so a lying row count cannot force a large reservation before any value
      // arrives.
      c.offsets.reserve(size_t(std::min<uint64_t>(n, 1 << 16)));
      for (uint64_t i = 0; i < n; ++i) {
        if (auto r = w.appendString(c.data); !r) return r;
        // Offsets are end positions: "ab" and "c" give data "abc" and offsets 2, 3.
        c.offsets.push_back(c.data.size());
      }
      return {};
    }
    case Kind::Nullable: {
      // One null byte per row. The nested column then holds n values, including placeholders for
      // the null rows.
      if (auto r = w.append(c.nulls, n); !r) return r;
      return readData(w, nestedOf(c), t.nested, n);
    }
    case Kind::Array: {
      std::vector<uint8_t> raw;
      // n uint64 end offsets. They must not decrease, and the last one is the number of nested
      // values: offsets 2, 5 mean rows [0,2) and [2,5) over 5 nested values.
      if (auto r = w.append(raw, n * 8); !r) return r;
      c.offsets.resize(size_t(n));
      if (!raw.empty()) std::memcpy(c.offsets.data(), raw.data(), raw.size());  // empty: both may be null
      uint64_t last = 0;
      for (uint64_t o : c.offsets) {
        if (o < last || o > kMaxRows) {
          return std::unexpected(err(fmt::format("column {}: array offsets out of order", c.name)));
        }
        last = o;
      }
      return readData(w, nestedOf(c), t.nested, last);
    }
    case Kind::LowCardinality: {
      // A block with no rows sends no flags or keys. The dictionary is reset to an empty column of
      // the dictionary type.
      if (n == 0) {
        Column& dict = nestedOf(c);
        dict.type = withoutNullable(t.nested);
        dict.rows = 0;
        dict.data.clear();
        dict.offsets.clear();
        dict.nested.reset();
        return {};
      }
      auto flags = w.fixed<uint64_t>();
      if (!flags) return std::unexpected(flags.error());
      // Width code 0 to 3 selects 1, 2, 4 or 8 bytes per index.
      const uint64_t code = *flags & 0xff;
      if (code > 3 || (*flags & kLowCardinalityGlobalDictionary) || !(*flags & kLowCardinalityAdditionalKeys)) {
        return std::unexpected(err(fmt::format("column {}: unsupported dictionary layout {:#x}", c.name, *flags)));
      }
      auto keys = w.fixed<uint64_t>();
      if (!keys) return std::unexpected(keys.error());
      if (*keys > kMaxRows) return std::unexpected(err(fmt::format("column {}: {} dictionary keys", c.name, *keys)));
      if (auto r = readData(w, nestedOf(c), withoutNullable(t.nested), *keys); !r) return r;
      auto rows = w.fixed<uint64_t>();
      if (!rows) return std::unexpected(rows.error());
      // The row count sent after the dictionary must equal the block's row count.
      if (*rows != n) {
        return std::unexpected(err(fmt::format("column {}: {} positions for {} rows", c.name, *rows, n)));
      }
      // Code 1 with 3 rows reads 6 bytes.
      const unsigned width = 1u << code;
      std::vector<uint8_t> raw;
      if (auto r = w.append(raw, n * width); !r) return r;
      c.index.resize(size_t(n));
      for (size_t i = 0; i < n; ++i) {
        uint64_t v = 0;
        // Fills the low bytes of v, which matches the wire order on a little-endian host.
        std::memcpy(&v, raw.data() + i * width, width);
        // Every index must refer to a key that was read.
        if (v >= *keys) return std::unexpected(err(fmt::format("column {}: dictionary position {} of {}", c.name, v, *keys)));
        c.index[i] = v;
      }
      return {};
    }
    default:
      return std::unexpected(err(fmt::format("unsupported column type {}", t.text)));
  }
}

// ---- writing columns ---------------------------------------------------------

void writePrefix(Wire& w, const Type& t) {
  // Mirrors readPrefix, and like it is written only for blocks with rows.
  if (t.kind == Kind::LowCardinality) w.putFixed<uint64_t>(kLowCardinalityKeysVersion);
  if (t.kind == Kind::Array || t.kind == Kind::Nullable) writePrefix(w, *t.nested);
}

// Mirrors readData's layouts: end offsets for String and Array, then a null map followed by the
// nested values for Nullable.
void writeData(Wire& w, const Column& c) {
  const Type& t = *c.type;
  if (t.FixedWidth()) return w.putRaw(c.data.data(), c.data.size());
  switch (t.kind) {
    case Kind::String: {
      uint64_t begin = 0;
      for (uint64_t end : c.offsets) {
        w.putUVarint(end - begin);
        w.putRaw(c.data.data() + begin, size_t(end - begin));
        begin = end;
      }
      return;
    }
    case Kind::Nullable:
      w.putRaw(c.nulls.data(), c.nulls.size());
      return writeData(w, *c.nested);
    case Kind::Array:
      w.putRaw(c.offsets.data(), c.offsets.size() * 8);
      return writeData(w, *c.nested);
    case Kind::LowCardinality: {
      if (c.rows == 0) return;
      const size_t keys = c.nested->rows;
      // The narrowest width that holds every key: 300 keys give code 1 and 2-byte indexes. Only
      // the additional-keys flag is set, which is the layout readData accepts.
      const unsigned code = keys <= 0xff ? 0 : keys <= 0xffff ? 1 : keys <= 0xffffffffu ? 2 : 3;
      w.putFixed<uint64_t>(code | kLowCardinalityAdditionalKeys);
      w.putFixed<uint64_t>(keys);
      writeData(w, *c.nested);
      w.putFixed<uint64_t>(c.rows);
      const unsigned width = 1u << code;
      for (uint64_t v : c.index) w.putRaw(&v, width);
      return;
    }
    default:
      return;
  }
}

// The Data packet: an empty table name, block info (field 1 is an overflow byte of 0, field 2 a
// bucket of -1, and 0 ends the fields), then the column and row counts. A block with no columns
// and no rows serves both as "no external tables" and as the end of an insert.
void writeBlock(Wire& w, const std::vector<Column>& columns, size_t rows) {
  w.putUVarint(kClientData);
  w.putStr("");
  w.putUVarint(1);  // block info: not an overflow block, no bucket
  w.putU8(0);
  w.putUVarint(2);
  w.putFixed<int32_t>(-1);
  w.putUVarint(0);
  w.putUVarint(columns.size());
  w.putUVarint(rows);
  for (const Column& c : columns) {
    w.putStr(c.name);
    w.putStr(c.type->text);
    if (rows == 0) continue;
    writePrefix(w, *c.type);
    writeData(w, c);
  }
}

// Empty columns of the header's types, ready to take rows.
void prepare(Column& c) {
  // Recursive. A dictionary column's nested column takes the dictionary type, without Nullable.
  c.rows = 0;
  c.data.clear();
  c.offsets.clear();
  c.nulls.clear();
  c.index.clear();
  const Type& t = *c.type;
  if (t.kind == Kind::Nullable || t.kind == Kind::Array || t.kind == Kind::LowCardinality) {
    if (!c.nested) c.nested = std::make_unique<Column>();
    c.nested->type = t.kind == Kind::LowCardinality ? withoutNullable(t.nested) : t.nested;
    prepare(*c.nested);
  }
}

// Drops everything after the first `rows` rows.
void truncate(Column& c, size_t rows) {
  // Undoes a partly appended row. Because offsets are end positions, the data kept is exactly
  // offsets.back(). For a dictionary column only the indexes shrink; keys already added stay in
  // the dictionary and in Putter's map.
  if (c.rows == rows) return;
  c.rows = rows;
  const Type& t = *c.type;
  if (t.FixedWidth()) {
    c.data.resize(rows * t.width);
  } else if (t.kind == Kind::String) {
    c.offsets.resize(rows);
    c.data.resize(rows ? size_t(c.offsets.back()) : 0);
  } else if (t.kind == Kind::Nullable) {
    c.nulls.resize(rows);
    truncate(*c.nested, rows);
  } else if (t.kind == Kind::Array) {
    c.offsets.resize(rows);
    truncate(*c.nested, rows ? size_t(c.offsets.back()) : 0);
  } else if (t.kind == Kind::LowCardinality) {
    c.index.resize(rows);  // unused dictionary keys do no harm
  }
}

}  // namespace

// ---- the connection -----------------------------------------------------------

std::unique_ptr<Connection> Connection::Open(Options options) {
  // Dials nothing. connect() runs on the first Ping, Query or PrepareBatch.
  return std::unique_ptr<Connection>(new Connection(std::move(options)));
}

Connection::Connection(Options options)
    : options_(std::move(options)),
      address_(JoinHostPort(options_.host, options_.port)),
      serverZone_(&TimeZone::UTC()) {}

Connection::~Connection() = default;

void Connection::Close() {
  // Destroying the Wire closes the socket. Clearing busy_ lets the next call dial again.
  wire_.reset();
  busy_ = false;
}

Error Connection::fail(Error e) {
  // An error that carries a server exception leaves the connection to readException, which has
  // already closed it. Any other error leaves the stream at an unknown position, so the connection
  // is closed.
  if (!e.exception) Close();
  return e;
}

Result<void> Connection::connect() {
  // An open connection is reused.
  if (wire_) return {};
  const std::string peer = address_;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(options_.port);
  if (int rc = ::getaddrinfo(options_.host.empty() ? "127.0.0.1" : options_.host.c_str(), port.c_str(), &hints, &list);
      rc != 0) {
    return std::unexpected(err(fmt::format("dial tcp {}: lookup {}: {}", peer, options_.host, ::gai_strerror(rc))));
  }
  const auto deadline = std::chrono::steady_clock::now() + options_.dialTimeout;
  std::string lastError = "no address";
  int fd = -1;
  // Addresses are tried in order until one connects. Only the last failure's text is reported.
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      lastError = std::strerror(errno);
      continue;
    }
    int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      // All addresses share one deadline, so a later address may get a wait of 0ms.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{s, POLLOUT, 0};
      int pr;
      do {
        pr = ::poll(&p, 1, int(std::max<int64_t>(left.count(), 0)));
      } while (pr < 0 && errno == EINTR);
      if (pr == 0) {
        lastError = fmt::format("no connection within {}", durationText(options_.dialTimeout));
        ::close(s);
        continue;
      }
      int soerr = 0;
      socklen_t len = sizeof soerr;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &len);
      rc = soerr == 0 ? 0 : -1;
      errno = soerr;
    }
    if (rc != 0) {
      lastError = std::strerror(errno);
      ::close(s);
      continue;
    }
    fd = s;
  }
  ::freeaddrinfo(list);
  if (fd < 0) return std::unexpected(err(fmt::format("dial tcp {}: {}", peer, lastError)));
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  wire_ = std::make_unique<Wire>(fd, peer, options_.readTimeout);
  Wire& w = *wire_;
  // The hello and the first ping's reply come within the dial's limit.
  w.SetDeadline(deadline, options_.dialTimeout);

  // The hello carries the client name, version 1.0, the client revision, the database, the user
  // and the password.
  w.putUVarint(kClientHello);
  w.putStr(options_.clientName);
  w.putUVarint(1);
  w.putUVarint(0);
  w.putUVarint(kClientRevision);
  w.putStr(options_.database);
  w.putStr(options_.user);
  w.putStr(options_.password);
  if (auto r = w.flush(); !r) return std::unexpected(fail(r.error()));

  auto packet = w.uvarint();
  if (!packet) return std::unexpected(fail(packet.error()));
  if (*packet == kException) {
    Error e = readException();
    // readException has already closed the connection; this makes the close explicit for the
    // refused hello.
    Close();  // the server hangs up after refusing the hello
    return std::unexpected(e);
  }
  if (*packet != kHello) {
    return std::unexpected(fail(err(fmt::format("read from {}: unexpected packet {} instead of the hello", peer, *packet))));
  }
  ServerInfo info;
  auto text = [&](std::string& dst) -> Result<void> {
    auto s = w.str();
    if (!s) return std::unexpected(s.error());
    dst = std::move(*s);
    return {};
  };
  auto num = [&](uint64_t& dst) -> Result<void> {
    auto v = w.uvarint();
    if (!v) return std::unexpected(v.error());
    dst = *v;
    return {};
  };
  Result<void> r = text(info.name);
  if (r) r = num(info.major);
  if (r) r = num(info.minor);
  if (r) r = num(info.revision);
  // Fields are read by the lower of the two revisions. At 54412 the zone, display name and patch
  // are all read.
  revision_ = std::min(info.revision, kClientRevision);
  if (r && revision_ >= kRevServerTimezone) r = text(info.timezone);
  if (r && revision_ >= kRevDisplayName) r = text(info.displayName);
  if (r && revision_ >= kRevVersionPatch) r = num(info.patch);
  if (!r) return std::unexpected(fail(r.error()));
  server_ = std::move(info);
  serverZone_ = &TimeZone::UTC();
  // An empty or unloadable zone name leaves UTC, without an error.
  if (!server_.timezone.empty()) {
    if (auto z = TimeZone::Load(server_.timezone)) serverZone_ = *z;
  }
  return {};
}

Result<void> Connection::Ping() {
  // During an insert the socket belongs to the batch's row stream, so every other call is refused.
  if (busy_) return std::unexpected(err("the connection is serving an insert"));
  if (auto r = connect(); !r) return r;
  Wire& w = *wire_;
  w.putUVarint(kClientPing);
  if (auto r = w.flush(); !r) return std::unexpected(fail(r.error()));
  auto p = w.uvarint();
  Result<void> out;
  if (!p) out = std::unexpected(fail(p.error()));
  else if (*p == kException) out = std::unexpected(readException());
  else if (*p != kPong) {
    out = std::unexpected(fail(err(fmt::format("read from {}: unexpected packet {} instead of a pong", address_, *p))));
  }
  if (wire_) wire_->ClearDeadline();  // statements keep their own limit
  return out;
}

// The server sends a chain of exceptions, each with a code, name, message, stack and a byte saying
// whether another follows. Only the outermost is kept; the others are read and dropped. After
// kMaxNested levels the chain is given up. A failed read returns a plain error, and fail closes
// the connection.
Error Connection::readException() {
  Wire& w = *wire_;
  ServerException ex;
  for (uint64_t depth = 0;; ++depth) {
    auto code = w.fixed<int32_t>();
    if (!code) return fail(code.error());
    auto name = w.str();
    if (!name) return fail(name.error());
    auto message = w.str(kMaxString);
    if (!message) return fail(message.error());
    auto stack = w.str(kMaxString);
    if (!stack) return fail(stack.error());
    auto nested = w.u8();
    if (!nested) return fail(nested.error());
    if (depth == 0) ex = ServerException{*code, std::move(*name), std::move(*message), std::move(*stack)};
    if (!*nested) break;
    if (depth == kMaxNested) return fail(err(fmt::format("read from {}: nested exceptions without end", address_)));
  }
  // The password never leaves in a text, even should a server echo it.
  for (std::string* s : {&ex.name, &ex.message, &ex.stack}) replaceAll(*s, options_.password, "******");
  // After an exception the server may still read what the client sent with
  // the statement (the empty data block among it) as the next packet, and
  // the connection falls out of step; the next statement opens a new one.
  Close();
  // The text keeps only the code and the outermost message. The full exception travels in the
  // Error.
  std::string text = fmt::format("code: {}, message: {}", ex.code, ex.message);
  return Error{std::move(text), std::move(ex)};
}

// The query packet: an empty id, client info from revision 54032, the settings ended by an empty
// name, stage 2, no compression, the SQL, and then an empty data block.
Result<void> Connection::sendQuery(std::string_view sql) {
  Wire& w = *wire_;
  w.ClearDeadline();  // connected without a ping first
  w.putUVarint(kClientQuery);
  w.putStr("");  // query id: the server makes one
  if (revision_ >= kRevClientInfo) {
    w.putU8(1);  // initial query
    w.putStr("");
    w.putStr("");
    w.putStr("0.0.0.0:0");
    w.putU8(1);  // over TCP
    const char* user = std::getenv("USER");
    w.putStr(user ? user : "");
    // The last byte is never written by gethostname, so a truncated name stays terminated.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    w.putStr(host);
    w.putStr(options_.clientName);
    w.putUVarint(1);
    w.putUVarint(0);
    w.putUVarint(kClientRevision);
    if (revision_ >= kRevQuotaKey) w.putStr("");
    if (revision_ >= kRevVersionPatch) w.putUVarint(0);
  }
  for (const Setting& s : options_.settings) {
    w.putStr(s.name);
    // From revision 54429 each setting is sent as a string with a flags value of 1. Older servers
    // get a plain uvarint.
    if (revision_ >= kRevSettingsAsStrings) {
      w.putUVarint(1);  // important: an unknown setting is an error
      w.putStr(std::to_string(s.value));
    } else {
      w.putUVarint(s.value);
    }
  }
  w.putStr("");
  w.putUVarint(2);  // up to the complete result
  w.putUVarint(0);  // no compression
  w.putStr(sql);
  writeBlock(w, {}, 0);  // no external tables
  if (auto r = w.flush(); !r) return std::unexpected(fail(r.error()));
  return {};
}

// Reads packets until end of stream. types caches ParseType's result per type text for this reply,
// so the columns of every block share one parsed Type.
Result<void> Connection::readReply(const std::function<Result<void>(const Block&)>& onBlock) {
  Wire& w = *wire_;
  std::map<std::string, std::shared_ptr<const Type>, std::less<>> types;
  const auto skipNumbers = [&](int n) -> Result<void> {
    for (int i = 0; i < n; ++i) {
      if (auto v = w.uvarint(); !v) return std::unexpected(v.error());
    }
    return {};
  };
  const auto readBlock = [&](Block& b) -> Result<void> {
    // Each block gets a fresh allowance of kMaxBlockBytes.
    w.budget = 0;
    while (true) {
      // Block info fields: 1 is a byte, 2 an int32, and 0 ends the list. Any other number cannot
      // be skipped safely.
      auto field = w.uvarint();
      if (!field) return std::unexpected(field.error());
      if (*field == 0) break;
      Result<void> r;
      if (*field == 1) {
        if (auto v = w.u8(); !v) r = std::unexpected(v.error());
      } else if (*field == 2) {
        if (auto v = w.fixed<int32_t>(); !v) r = std::unexpected(v.error());
      } else {
        return std::unexpected(err(fmt::format("read from {}: unknown block field {}", address_, *field)));
      }
      if (!r) return r;
    }
    auto cols = w.uvarint();
    if (!cols) return std::unexpected(cols.error());
    auto rows = w.uvarint();
    if (!rows) return std::unexpected(rows.error());
    if (*cols > kMaxColumns) return std::unexpected(err(fmt::format("read from {}: a block of {} columns", address_, *cols)));
    if (*rows > kMaxRows) {
      return std::unexpected(err(fmt::format("read from {}: a block of {} rows, more than {}", address_, *rows, kMaxRows)));
    }
    b.rows = size_t(*rows);
    b.columns.resize(size_t(*cols));
    for (Column& c : b.columns) {
      auto name = w.str();
      if (!name) return std::unexpected(name.error());
      auto text = w.str();
      if (!text) return std::unexpected(text.error());
      c.name = std::move(*name);
      auto it = types.find(*text);
      if (it == types.end()) {
        auto t = ParseType(*text);
        if (!t) return std::unexpected(err(fmt::format("column {}: {}", c.name, t.error())));
        it = types.emplace(std::move(*text), *t).first;
      }
      // The prefix is present only in blocks with rows, matching writeBlock.
      if (*rows > 0) {
        if (auto r = readPrefix(w, *it->second); !r) return r;
      }
      if (auto r = readData(w, c, it->second, *rows); !r) return r;
    }
    return {};
  };

  // Only Data blocks go to the callback. Totals, extremes, logs and profile events are read and
  // dropped.
  Block b;  // reused from block to block, with the storage of its columns
  while (true) {
    auto p = w.uvarint();
    if (!p) return std::unexpected(fail(p.error()));
    switch (*p) {
      case kData: case kTotals: case kExtremes: case kLog: case kProfileEvents: {
        if (auto name = w.str(); !name) return std::unexpected(fail(name.error()));
        if (auto r = readBlock(b); !r) return std::unexpected(fail(r.error()));
        // A Data block reaches the callback when it has rows, or during an insert, whose header
        // has none.
        if (*p == kData && onBlock && (b.rows > 0 || busy_)) {
          if (auto r = onBlock(b); !r) {
            Close();  // the rest of the answer is still coming
            return r;
          }
        }
        // The server now waits for rows, so the rest of the reply is read only after SendRows.
        if (*p == kData && busy_) return {};  // the header of an insert
        break;
      }
      case kException:
        return std::unexpected(readException());
      case kProgress:
        // Three numbers below revision 54420, five from it on.
        if (auto r = skipNumbers(revision_ >= kRevWriteInfo ? 5 : 3); !r) return std::unexpected(fail(r.error()));
        break;
      case kProfileInfo: {
        // Three numbers, a byte, a number and a byte, all of them discarded.
        Result<void> r = skipNumbers(3);
        if (r) {
          if (auto v = w.u8(); !v) r = std::unexpected(v.error());
        }
        if (r) r = skipNumbers(1);
        if (r) {
          if (auto v = w.u8(); !v) r = std::unexpected(v.error());
        }
        if (!r) return std::unexpected(fail(r.error()));
        break;
      }
      case kTableColumns: {
        auto a = w.str();
        // Two strings. The second may be long, so it gets kMaxString.
        auto b = a ? w.str(kMaxString) : a;
        if (!b) return std::unexpected(fail(b.error()));
        break;
      }
      case kEndOfStream:
        // An insert must produce its header before the stream ends.
        if (busy_) return std::unexpected(fail(err(fmt::format("read from {}: the insert ended before its header", address_))));
        return {};
      default:
        return std::unexpected(fail(err(fmt::format("read from {}: unexpected packet {}", address_, *p))));
    }
  }
}

// The statement keyword is looked for after leading whitespace and parentheses, ignoring case, so
// " (insert into t" is refused as well.
Result<void> Connection::Query(std::string_view sql, const std::function<Result<void>(const Block&)>& onBlock) {
  if (busy_) return std::unexpected(err("the connection is serving an insert"));
  // The server answers an INSERT by waiting for blocks of rows.
  const size_t start = sql.find_first_not_of(" \t\r\n(");
  if (start != std::string_view::npos && sql.size() - start >= 6 && strncasecmp(sql.data() + start, "INSERT", 6) == 0) {
    return std::unexpected(err("an INSERT goes through PrepareBatch"));
  }
  if (auto r = connect(); !r) return r;
  if (auto r = sendQuery(sql); !r) return r;
  return readReply(onBlock);
}

// Statement rewriting: the text is cut after the first whole-word VALUES outside quotes, with
// backslash escapes skipped inside quotes. "INSERT INTO t VALUES (1)" is sent as "INSERT INTO t
// VALUES".
Result<std::unique_ptr<Batch>> Connection::PrepareBatch(std::string_view sql) {
  if (busy_) return std::unexpected(err("the connection is serving an insert"));
  // Keep the statement up to its VALUES keyword (outside quotes).
  std::string statement(sql);
  {
    bool quoted = false;
    char quote = 0;
    for (size_t i = 0; i + 6 <= sql.size(); ++i) {
      const char c = sql[i];
      if (quoted) {
        if (c == '\\') ++i;
        else if (c == quote) quoted = false;
        continue;
      }
      if (c == '\'' || c == '`' || c == '"') {
        quoted = true;
        quote = c;
        continue;
      }
      const bool edgeBefore = i == 0 || !std::isalnum(static_cast<unsigned char>(sql[i - 1]));
      const bool edgeAfter = i + 6 == sql.size() || !std::isalnum(static_cast<unsigned char>(sql[i + 6]));
      if (edgeBefore && edgeAfter && strncasecmp(sql.data() + i, "VALUES", 6) == 0) {
        statement = std::string(sql.substr(0, i + 6));
        break;
      }
    }
    // When the cut leaves the text at its full length and the text is not blank, " VALUES" is
    // appended: "INSERT INTO t" becomes "INSERT INTO t VALUES".
    if (statement.size() == sql.size() && sql.find_first_not_of(" \t\n") != std::string_view::npos) {
      statement += " VALUES";
    }
  }
  if (auto r = connect(); !r) return std::unexpected(r.error());
  if (auto r = sendQuery(statement); !r) return std::unexpected(r.error());
  // Set before reading, so readReply stops at the header block instead of waiting for end of
  // stream.
  busy_ = true;
  Block header;
  bool got = false;
  // Only names and types are copied. The header's storage belongs to readReply's reused block.
  auto r = readReply([&](const Block& b) -> Result<void> {
    header.rows = 0;
    header.columns.clear();
    for (const Column& c : b.columns) {
      Column h;
      h.name = c.name;
      h.type = c.type;
      header.columns.push_back(std::move(h));
    }
    got = true;
    return {};
  });
  if (!r) {
    busy_ = false;
    return std::unexpected(r.error());
  }
  if (!got) return std::unexpected(fail(err("the server sent no header for the insert")));
  for (const Column& c : header.columns) {
    // Only what Append can fill: the reading-only types are refused here.
    std::function<bool(const Type&)> writable = [&](const Type& t) -> bool {
      if (t.kind == Kind::Nothing) return false;
      if (t.kind == Kind::LowCardinality) return t.nested->kind == Kind::String;
      if (t.kind == Kind::Nullable) return t.nested->kind != Kind::Nullable && t.nested->kind != Kind::Array && writable(*t.nested);
      if (t.kind == Kind::Array) return writable(*t.nested);
      return true;
    };
    if (!writable(*c.type)) {
      // Closing drops the insert that the server is waiting on.
      Close();
      return std::unexpected(err(fmt::format("column {}: inserting {} is not supported", c.name, c.type->text)));
    }
  }
  return std::unique_ptr<Batch>(new Batch(*this, std::move(header)));
}

// ---- the insert batch ---------------------------------------------------------

namespace {

struct Limits {
  // A signed minimum and an unsigned maximum, so both the Int64 minimum and the UInt64 maximum can
  // be expressed.
  int64_t min;
  uint64_t max;
};

Limits limitsOf(Kind k) {
  switch (k) {
    case Kind::UInt8: return {0, 0xff};
    case Kind::UInt16: case Kind::Date: return {0, 0xffff};
    case Kind::UInt32: case Kind::DateTime: case Kind::IPv4: return {0, 0xffffffffu};
    case Kind::UInt64: return {0, std::numeric_limits<uint64_t>::max()};
    case Kind::Int8: case Kind::Enum8: return {-128, 127};
    case Kind::Int16: case Kind::Enum16: return {-32768, 32767};
    case Kind::Int32: return {std::numeric_limits<int32_t>::min(), uint64_t(std::numeric_limits<int32_t>::max())};
    // Int64, DateTime64 and every other kind not listed get the Int64 range.
    default: return {std::numeric_limits<int64_t>::min(), uint64_t(std::numeric_limits<int64_t>::max())};
  }
}

template <class T>
void putFixedValue(Column& c, T v) {
  const size_t at = c.data.size();
  c.data.resize(at + c.type->width);
  // Copies width bytes, so -1 stored into an Int8 column becomes the byte 0xff.
  std::memcpy(c.data.data() + at, &v, c.type->width);  // little-endian host: the low bytes
  ++c.rows;
}

// The placeholder under a null row: zero bytes for fixed width, an empty string, or an empty
// array.
void putDefault(Column& c) {
  const Type& t = *c.type;
  if (t.FixedWidth()) {
    c.data.resize(c.data.size() + t.width);
  } else if (t.kind == Kind::String) {
    c.offsets.push_back(c.data.size());
  } else if (t.kind == Kind::Array) {
    c.offsets.push_back(c.offsets.empty() ? 0 : c.offsets.back());
  }
  ++c.rows;
}

// Appends one value to a column per call, choosing the path at compile time from the variant's
// alternative. dicts_ belongs to the Batch: it maps each dictionary column to its text-to-key map
// and is cleared with every sent block.
class Putter {
 public:
  explicit Putter(std::unordered_map<const Column*, std::unordered_map<std::string, uint64_t>>& dicts) : dicts_(dicts) {}

  template <class T>
  std::expected<void, std::string> put(Column& c, const T& v) {
    const Type& t = *c.type;
    if (t.kind == Kind::Nullable) {
      if constexpr (std::is_same_v<T, std::monostate>) {
        c.nulls.push_back(1);
        putDefault(*c.nested);
        ++c.rows;
        return {};
      } else {
        // The nested value is stored first, so a refused value adds no null flag. Append's
        // truncate handles the rest.
        if (auto r = put(*c.nested, v); !r) return r;
        c.nulls.push_back(0);
        ++c.rows;
        return {};
      }
    }
    if constexpr (std::is_same_v<T, std::monostate>) {
      return std::unexpected(std::string("NULL for a column that is not Nullable"));
    } else if constexpr (std::is_integral_v<T>) {
      // Integers are accepted for integer, date and time, enum and IPv4 kinds.
      if (!t.IsInteger() && t.kind != Kind::DateTime && t.kind != Kind::DateTime64 && t.kind != Kind::Date &&
          t.kind != Kind::Enum8 && t.kind != Kind::Enum16 && t.kind != Kind::IPv4) {
        return mismatch<T>(t);
      }
      const Limits l = limitsOf(t.kind);
      // -1 into UInt8 fails the minimum, and 300 into UInt8 exceeds 255. A negative value of a
      // signed type skips the maximum check.
      const bool fits = std::is_signed_v<T> ? (int64_t(v) >= l.min && (v < 0 || uint64_t(v) <= l.max))
                                            : uint64_t(v) <= l.max;
      if (!fits) return std::unexpected(fmt::format("{} is out of the range of {}", v, t.text));
      if (t.kind == Kind::Enum8 || t.kind == Kind::Enum16) {
        bool known = false;
        // An enum takes only one of its declared numbers.
        for (const auto& e : t.enumValues) known = known || e.second == int64_t(v);
        if (!known) return std::unexpected(fmt::format("{} is no value of {}", v, t.text));
      }
      putFixedValue(c, uint64_t(int64_t(v)));
      return {};
    } else if constexpr (std::is_floating_point_v<T>) {
      if (t.kind == Kind::Float64) {
        putFixedValue(c, double(v));
        return {};
      }
      // Float32 takes only a float. A double for a Float32 column is refused.
      if (t.kind == Kind::Float32 && std::is_same_v<T, float>) {
        putFixedValue(c, float(v));
        return {};
      }
      return mismatch<T>(t);
    } else if constexpr (std::is_same_v<T, std::string>) {
      switch (t.kind) {
        case Kind::String:
          c.data.insert(c.data.end(), v.begin(), v.end());
          c.offsets.push_back(c.data.size());
          ++c.rows;
          return {};
        case Kind::FixedString: {
          if (v.size() > t.width) return std::unexpected(fmt::format("a text of {} bytes for {}", v.size(), t.text));
          const size_t at = c.data.size();
          // resize zero-fills, so shorter texts are padded with zero bytes and only longer ones
          // are refused.
          c.data.resize(at + t.width);
          std::memcpy(c.data.data() + at, v.data(), v.size());
          ++c.rows;
          return {};
        }
        case Kind::Enum8: case Kind::Enum16:
          for (const auto& e : t.enumValues) {
            if (e.first == v) {
              putFixedValue(c, uint64_t(int64_t(e.second)));
              return {};
            }
          }
          return std::unexpected(fmt::format("'{}' is no name of {}", v, t.text));
        case Kind::LowCardinality: {
          auto& dict = dicts_[&c];
          // A new text gets the dictionary's current row count as its key and is appended to the
          // dictionary. Repeated texts reuse their key: "a", "b", "a" give the dictionary a, b and
          // the indexes 0, 1, 0.
          auto [it, added] = dict.emplace(v, c.nested->rows);
          if (added) {
            if (auto r = put(*c.nested, v); !r) return r;
          }
          c.index.push_back(it->second);
          ++c.rows;
          return {};
        }
        default:
          return mismatch<T>(t);
      }
    } else if constexpr (std::is_same_v<T, ckdb::IPv4Addr>) {
      if (t.kind != Kind::IPv4 && t.kind != Kind::UInt32) return mismatch<T>(t);
      const auto& b = v.bytes;
      putFixedValue(c, uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
      return {};
    } else if constexpr (std::is_same_v<T, ckdb::IPv6Addr>) {
      if (t.kind != Kind::IPv6 && !(t.kind == Kind::FixedString && t.width == 16)) return mismatch<T>(t);
      c.data.insert(c.data.end(), v.bytes.begin(), v.bytes.end());
      ++c.rows;
      return {};
    } else {
      // A list of values.
      if (t.kind != Kind::Array) return mismatch<T>(t);
      for (const auto& e : v) {
        if (auto r = put(*c.nested, e); !r) return r;
      }
      // The end offset is the nested row count after this list's elements.
      c.offsets.push_back(c.nested->rows);
      ++c.rows;
      return {};
    }
  }

 private:
  template <class T>
  static std::unexpected<std::string> mismatch(const Type& t) {
    const char* what = std::is_same_v<T, std::string>       ? "a text"
                       : std::is_integral_v<T>              ? "an integer"
                       : std::is_floating_point_v<T>        ? (std::is_same_v<T, float> ? "a Float32" : "a Float64")
                       : std::is_same_v<T, ckdb::IPv4Addr>  ? "an IPv4 address"
                       : std::is_same_v<T, ckdb::IPv6Addr>  ? "an IPv6 address"
                                                            : "a list";
    return std::unexpected(fmt::format("{} for {}", what, t.text));
  }
  std::unordered_map<const Column*, std::unordered_map<std::string, uint64_t>>& dicts_;
};

}  // namespace

Batch::Batch(Connection& conn, Block header) : conn_(&conn), columns_(std::move(header.columns)) {
  // Each column starts empty, with its nested columns and dictionary types set up.
  for (Column& c : columns_) prepare(c);
}

Batch::~Batch() {
  // An insert left unsent must not end as a commit of its rows: the
  // connection goes, and the server drops the insert.
  if (!done_) conn_->Close();
}

ckdb::BatchResult Batch::Append(std::span<const ckdb::Value> row) {
  if (done_) return std::unexpected(std::string("the batch was sent"));
  if (row.size() != columns_.size()) {
    return std::unexpected(fmt::format("a row of {} values for {} columns", row.size(), columns_.size()));
  }
  // The row count before this row, which every column shares.
  const size_t before = columns_.empty() ? 0 : columns_.front().rows;
  Putter putter(dicts_);
  for (size_t i = 0; i < row.size(); ++i) {
    auto r = std::visit([&](const auto& v) { return putter.put(columns_[i], v); }, row[i]);
    if (!r) {
      // Columns up to i are cut back to that count. Columns after i received nothing for this row.
      for (size_t j = 0; j <= i; ++j) truncate(columns_[j], before);
      return std::unexpected(fmt::format("column {} ({}): {}", columns_[i].name, columns_[i].type->text, r.error()));
    }
  }
  ++rows_;
  size_t bytes = 0;
  for (const Column& c : columns_) bytes += c.data.size();
  // A block is sent at 2^20 rows or at 64 MiB of column data, whichever comes first.
  if (columns_.front().rows >= kFlushRows || bytes >= kFlushBytes) {
    if (auto r = flush(); !r) return std::unexpected(r.error().text);
  }
  return {};
}

Result<void> Batch::flush() {
  // A batch with no rows sends nothing.
  const size_t rows = columns_.empty() ? 0 : columns_.front().rows;
  if (rows == 0) return {};
  if (!conn_->wire_) return std::unexpected(err("the connection was closed"));
  writeBlock(*conn_->wire_, columns_, rows);
  // prepare empties the columns but keeps their capacity. Dictionary keys are valid only within
  // one block, so the maps are cleared too.
  for (Column& c : columns_) prepare(c);
  dicts_.clear();
  if (auto r = conn_->wire_->flush(); !r) return std::unexpected(conn_->fail(r.error()));
  return {};
}

Result<void> Batch::SendRows() {
  if (done_) return std::unexpected(err("the batch was sent"));
  // Set before sending, so a second call is refused even after a failed send.
  done_ = true;
  if (auto r = flush(); !r) return r;
  // The empty block tells the server that the rows are complete.
  writeBlock(*conn_->wire_, {}, 0);  // the end of the insert
  if (auto r = conn_->wire_->flush(); !r) return std::unexpected(conn_->fail(r.error()));
  // Cleared so that readReply reads to end of stream instead of stopping at a data block.
  conn_->busy_ = false;
  return conn_->readReply({});
}

ckdb::BatchResult Batch::Send() {
  // The same as SendRows, with the error reduced to its text.
  auto r = SendRows();
  if (!r) return std::unexpected(r.error().text);
  return {};
}

}  // namespace ombrix::ckclient
