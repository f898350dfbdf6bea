// Writing a whole file the user names, where the name leads.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ombrix::common {

// Gives the file that `name` reaches (through symbolic links, as open does)
// exactly `content`, or makes it with the bits 0666 less the umask.
//
// An existing file is opened and written into, as cp writes one: its own
// permission decides, and its owner, group, mode, ACL, extended attributes,
// other names and any mount over it stay (setuid and setgid are dropped).
// The file-size limit and the space for the new length are checked before
// the first byte changes; a write that fails after that (an I/O error)
// leaves new bytes over old ones. A file that is not a regular file (a
// FIFO, a device) is written as it is, without waiting to open it.
//
// A missing file gets no name until it is whole: it is made unnamed in its
// folder and linked there at the end (a hidden temporary, removed on
// failure, where the file system cannot make unnamed files).
//
// SIGINT, SIGTERM and SIGHUP are held off while a regular file changes; one
// that came meanwhile ends the process once the file is whole, as it would
// have ended it.
//
// The error is the text to print: "open wasm-x: permission denied".
std::expected<void, std::string> SaveFile(const std::string& name, std::string_view content);

}  // namespace ombrix::common
