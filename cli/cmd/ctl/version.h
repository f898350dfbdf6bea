// Values fixed when the program is built (empty when the build has none).
#pragma once

#include <string_view>

namespace ombrix::version {

extern const std::string_view Branch;
extern const std::string_view Revision;
extern const std::string_view RevCount;
extern const std::string_view goVersion;  // the compiler's own version line
extern const std::string_view CompileTime;

}  // namespace ombrix::version
