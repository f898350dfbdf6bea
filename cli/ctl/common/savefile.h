// Writing a whole file the user names, where the name leads.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ombrix::common {

// Gives the file that `name` reaches (through symbolic links, as open does)
// exactly `content`, or makes it with the bits 0666 less the umask. Other
// names of the file see the new bytes; its owner, group and permission bits
// stay (setuid and setgid are dropped).
//
// Where the file can be replaced whole, the bytes go to a temporary file
// beside it, given the old owner and bits, which is renamed over it: a write
// that fails leaves the old file as it was. Where it cannot (more than one
// name, a folder the user may not write to, an owner that cannot be kept)
// the file is written in place: its space is reserved first and a write
// known to pass the file-size limit is refused before any byte changes, but
// a write that fails part-way still leaves new bytes over old ones.
//
// The error is the text to print: "open wasm-x: permission denied".
std::expected<void, std::string> SaveFile(const std::string& name, std::string_view content);

}  // namespace ombrix::common
