// Build step: writes to OUT what `PROGRAM completion SHELL` prints, byte for
// byte, without running PROGRAM (the ombrix-ctl just linked): every run of it
// would also write the system's bash completion file. This program builds
// the same command tree and stamps the bash script with PROGRAM's build id.
// Usage: completion_gen PROGRAM SHELL OUT
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/command/command.h"
#include "base/command/output.h"
#include "cli/ctl/cli.h"
#include "message/controller/controller.pb.h"
#include "message/pelorin/pelorin.pb.h"

namespace {

bool readAt(int fd, void* to, size_t n, uint64_t at) {
  auto* p = static_cast<char*>(to);
  while (n > 0) {
    ssize_t got = pread(fd, p, n, off_t(at));
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
    at += uint64_t(got);
  }
  return true;
}

// The GNU build id of the 64-bit ELF file at `path` as hex ("" without one),
// from the notes of its program headers, as the running program finds its
// own; nullopt when the file cannot be read as one.
std::optional<std::string> fileBuildId(const char* path) {
  struct File {
    int fd;
    ~File() {
      if (fd >= 0) close(fd);
    }
  } f{open(path, O_RDONLY | O_CLOEXEC)};
  Elf64_Ehdr eh;
  if (f.fd < 0 || !readAt(f.fd, &eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr)) {
    return std::nullopt;
  }
  std::string id;
  for (unsigned i = 0; i < eh.e_phnum && id.empty(); ++i) {
    Elf64_Phdr ph;
    if (!readAt(f.fd, &ph, sizeof ph, eh.e_phoff + uint64_t(i) * sizeof ph)) return std::nullopt;
    if (ph.p_type != PT_NOTE || ph.p_filesz > (1 << 20)) continue;
    std::vector<unsigned char> notes(ph.p_filesz);
    if (!readAt(f.fd, notes.data(), notes.size(), ph.p_offset)) return std::nullopt;
    id = ombrix::command::BuildIdOfNotes(notes);
  }
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PROGRAM SHELL OUT\n", argv[0]);
    return 2;
  }
  // Under a file-size limit the write fails and the temporary goes, not the process.
  ombrix::command::CatchWriteSignals();
  auto id = fileBuildId(argv[1]);
  if (!id) {
    std::fprintf(stderr, "%s: %s is no 64-bit ELF file\n", argv[0], argv[1]);
    return 1;
  }
  const std::string out = argv[3], tmp = out + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
    std::perror(tmp.c_str());
    return 1;
  }
  close(fd);
  ombrix::command::ActAsCompletionGenerator(std::move(*id));
  // The program's own start-up, in its order.
  ombrix::controller::InitController();
  ombrix::pelorin::InitPelorin();
  ombrix::ctl::InitPackages();
  int status = ombrix::command::FinishOut(ombrix::ctl::Execute("", {"completion", argv[2]}));
  if (status == 0 && close(STDOUT_FILENO) != 0) status = 1;
  if (status == 0 && rename(tmp.c_str(), out.c_str()) != 0) {
    std::perror(out.c_str());
    status = 1;
  }
  if (status != 0) unlink(tmp.c_str());
  return status;
}
