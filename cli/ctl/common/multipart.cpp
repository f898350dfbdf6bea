#include "cli/ctl/common/multipart.h"

namespace ombrix::common {
// Interface stub; the implementation follows.
MultipartBody::MultipartBody() {}
MultipartBody::MultipartBody(std::string boundary) : boundary_(std::move(boundary)) {}
void MultipartBody::AddField(std::string_view, std::string_view) {}
std::expected<void, std::string> MultipartBody::AddFile(std::string_view, std::string_view,
                                                        const std::string&) {
  return std::unexpected("todo");
}
void MultipartBody::AddFileBytes(std::string_view, std::string_view, std::string_view) {}
std::string MultipartBody::ContentType() const { return "multipart/form-data; boundary=" + boundary_; }
std::string MultipartBody::Finish() { return std::move(body_); }
void MultipartBody::partHeader(std::string_view, bool) {}
}  // namespace ombrix::common
