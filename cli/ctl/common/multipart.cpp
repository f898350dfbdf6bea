/*
 * Builds a multipart/form-data body in a single growing string. Each part is appended as it is
 * added: partHeader writes its delimiter and headers, and the content follows. The first_ flag
 * decides whether a delimiter must start with the CRLF that ends the previous part. File content
 * comes either from memory or from a descriptor read straight into the buffer, and a failed read
 * rolls the body back. Finish appends the closing delimiter and moves the string out; BaseName
 * gives the last path element for use as an upload name.
 */
#include "cli/ctl/common/multipart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "cli/ctl/common/utils.h"

namespace ombrix::common {
namespace {

// Thirty random bytes, each written as two hex digits, give a 60-character boundary.
std::string randomBoundary() {
  std::random_device rd;
  std::string out;
  constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 30; ++i) {
    unsigned b = rd() & 0xFF;
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// Puts a backslash before each backslash and double quote, so a name fits inside the quoted
// parameter of the disposition header.
std::string escapeQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

MultipartBody::MultipartBody() : boundary_(randomBoundary()) {}

MultipartBody::MultipartBody(std::string boundary) : boundary_(std::move(boundary)) {}

void MultipartBody::partHeader(std::string_view disposition, bool file) {
  // The CRLF before a later delimiter ends the previous part's content, so only the first part
  // starts with the dashes alone.
  body_ += first_ ? "--" : "\r\n--";
  first_ = false;
  body_ += boundary_;
  body_ += "\r\nContent-Disposition: ";
  body_ += disposition;
  body_ += "\r\n";
  if (file) body_ += "Content-Type: application/octet-stream\r\n";
  // The blank line ends the headers. The content follows with no terminator of its own; the next
  // delimiter supplies it.
  body_ += "\r\n";
}

void MultipartBody::AddField(std::string_view name, std::string_view value) {
  partHeader(fmt::format("form-data; name=\"{}\"", escapeQuotes(name)), false);
  body_ += value;
}

std::expected<void, std::string> CheckUploadName(std::string_view fileName) {
  if (fileName.find_first_of("\r\n\"") != std::string_view::npos) {
    return std::unexpected(fmt::format(
        "file name {:?} holds a line break or a double quote, which a form part header cannot "
        "carry: rename the file",
        fileName));
  }
  return {};
}

std::expected<void, std::string> MultipartBody::AddFileBytes(std::string_view field,
                                                             std::string_view fileName,
                                                             std::string_view bytes) {
  // The name is checked before anything is written, so a rejected name leaves the body unchanged.
  if (auto ok = CheckUploadName(fileName); !ok) return ok;
  partHeader(fmt::format("form-data; name=\"{}\"; filename=\"{}\"", escapeQuotes(field),
                         escapeQuotes(fileName)),
             true);
  body_ += bytes;
  return {};
}

std::expected<void, std::string> MultipartBody::AddFile(std::string_view field,
                                                        std::string_view fileName,
                                                        const std::string& path) {
  if (auto ok = CheckUploadName(fileName); !ok) return ok;
  // O_CLOEXEC keeps the descriptor from being inherited across exec.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("open {}: {}", path, ErrnoText(errno)));
  struct stat st {};
  // For a regular file, room for its size plus some header space is reserved up front, so the 64
  // KiB reads below rarely reallocate. For any other file type the buffer simply grows as it
  // reads.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    body_.reserve(body_.size() + static_cast<std::size_t>(st.st_size) + 512);
  }
  // The size and first_ are saved so a read error can remove the part header and any bytes already
  // read.
  std::size_t before = body_.size();
  bool wasFirst = first_;
  partHeader(fmt::format("form-data; name=\"{}\"; filename=\"{}\"", escapeQuotes(field),
                         escapeQuotes(fileName)),
             true);
  // Read straight into the body buffer.
  for (;;) {
    std::size_t at = body_.size();
    // Each pass grows the string by 64 KiB, reads into that space, and trims it back to the bytes
    // actually read. A read of 0 means end of file.
    body_.resize(at + 65536);
    ssize_t n = ::read(fd, body_.data() + at, 65536);
    // An interrupted read drops the unused space and tries again.
    if (n < 0 && errno == EINTR) {
      body_.resize(at);
      continue;
    }
    if (n < 0) {
      int e = errno;
      ::close(fd);
      body_.resize(before);
      first_ = wasFirst;
      return std::unexpected(fmt::format("read {}: {}", path, ErrnoText(e)));
    }
    body_.resize(at + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  ::close(fd);
  return {};
}

std::string MultipartBody::ContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

// With no parts, the body is just the dashes, the boundary and the closing dashes.
std::string MultipartBody::Finish() {
  body_ += first_ ? "--" : "\r\n--";
  body_ += boundary_;
  body_ += "--\r\n";
  return std::move(body_);
}

// Trailing slashes are removed before the last slash is searched for, so a/b/ gives b. A path with
// no slash is returned whole.
std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace ombrix::common
