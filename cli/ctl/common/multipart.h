// A multipart/form-data body assembled in memory, for CURLPostFormData.
//
// Parts are written in the order added: text fields and file parts, each
// with its Content-Disposition (quotes and backslashes in names escaped);
// file parts carry "Content-Type: application/octet-stream". The boundary
// is random (60 hex digits).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ombrix::common {

class MultipartBody {
 public:
  MultipartBody();  // a fresh random boundary
  // For tests: a fixed boundary.
  explicit MultipartBody(std::string boundary);

  void AddField(std::string_view name, std::string_view value);
  // A file part whose bytes are read straight from `path` into the body.
  // Error: "open <path>: <reason>" or "read <path>: <reason>", or the
  // CheckUploadName error (then nothing is read).
  std::expected<void, std::string> AddFile(std::string_view field, std::string_view fileName,
                                           const std::string& path);
  // A file part from bytes in memory; fails as CheckUploadName does.
  std::expected<void, std::string> AddFileBytes(std::string_view field, std::string_view fileName, std::string_view bytes);

  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=<boundary>"
  std::string ContentType() const;
  // Writes the closing boundary and hands the body over; call once.
  std::string Finish();

 private:
  void partHeader(std::string_view disposition, bool file);
  std::string boundary_;
  std::string body_;
  bool first_ = true;
};

// A part header carries the file name in double quotes on one line: a name
// holding CR, LF or '"' cannot be sent as it is. Error: the name quoted
// and the reason.
std::expected<void, std::string> CheckUploadName(std::string_view fileName);

// The last element of a path, as an upload names its file: trailing
// slashes dropped, "." for the empty path, "/" for a path of slashes only.
std::string BaseName(std::string_view path);

}  // namespace ombrix::common
