# fmt and spdlog, compiled once (base/deps/) and linked statically into every
# target: their header-only forms cost seconds in each unit that includes
# them, and shared libraries would cost start-up time. Included before the
# packages, so that link_libraries reaches every target after it.
add_library(ombrix_fmt STATIC ${PROJECT_SOURCE_DIR}/base/deps/fmt.cpp)
add_library(ombrix_spdlog STATIC ${PROJECT_SOURCE_DIR}/base/deps/spdlog.cpp)
target_link_libraries(ombrix_spdlog PUBLIC ombrix_fmt Threads::Threads)
add_compile_definitions(SPDLOG_COMPILED_LIB)
# Targets that name the header-only fmt or spdlog get the compiled ones
# instead; spdlog's own target would bring the shared libfmt (and with it a
# shared libstdc++) into the binary.
find_package(spdlog REQUIRED)
set_target_properties(fmt::fmt-header-only PROPERTIES INTERFACE_COMPILE_DEFINITIONS ""
  INTERFACE_LINK_LIBRARIES ombrix_fmt)
set_target_properties(spdlog::spdlog_header_only PROPERTIES
  INTERFACE_LINK_LIBRARIES "ombrix_spdlog;Threads::Threads")
link_libraries(ombrix_spdlog ombrix_fmt)
