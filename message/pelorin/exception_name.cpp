#include "message/pelorin/exception_name.h"

namespace ombrix::pelorin {

const std::unordered_map<int32_t, std::string_view>& Exception_name() {
  static const std::unordered_map<int32_t, std::string_view> names = {};
  return names;
}

}  // namespace ombrix::pelorin
