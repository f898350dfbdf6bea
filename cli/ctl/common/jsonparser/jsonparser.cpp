#include "cli/ctl/common/jsonparser/jsonparser.h"

#include <algorithm>

namespace ombrix::jsonparser {

std::size_t GetTheMaxSizeOfAttr(json::Node doc, std::string_view key) {
  if (!doc.IsArray()) return 0;
  std::size_t widest = 0;
  for (json::Node item : doc.Items()) widest = std::max(widest, item.Get(key).AsString().size());
  return std::max(widest, key.size());
}

}  // namespace ombrix::jsonparser
