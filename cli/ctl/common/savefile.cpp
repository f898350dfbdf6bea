#include "cli/ctl/common/savefile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "base/command/output.h"
#include "cli/ctl/common/utils.h"

namespace ombrix::common {
namespace {

using Result = std::expected<void, std::string>;

std::unexpected<std::string> failure(std::string_view what, const std::string& name, int err) {
  return std::unexpected(fmt::format("{} {}: {}", what, name, ErrnoText(err)));
}

// `path` up to and with its last "/": where files beside it are made.
std::string folderPrefix(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a name reaches: its path, and its status when it exists.
struct Target {
  std::string path;
  bool exists = false;
  struct stat st {};
};

// Follows `name` through symbolic links as open would, up to the kernel's
// 40 of them; errno on failure.
std::expected<Target, int> follow(const std::string& name) {
  Target t{name};
  for (int links = 0; links <= 40; ++links) {
    if (lstat(t.path.c_str(), &t.st) != 0) {
      if (errno == ENOENT) return t;  // made where the last link points
      return std::unexpected(errno);
    }
    if (!S_ISLNK(t.st.st_mode)) {
      t.exists = true;
      return t;
    }
    char link[PATH_MAX];
    ssize_t n = readlink(t.path.c_str(), link, sizeof link);
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) == sizeof link) return std::unexpected(ENAMETOOLONG);
    if (n == 0) return std::unexpected(ENOENT);
    std::string_view to(link, static_cast<std::size_t>(n));
    // A relative link is read from the folder that holds it.
    t.path = to[0] == '/' ? std::string(to) : folderPrefix(t.path) + std::string(to);
  }
  return std::unexpected(ELOOP);
}

int writeAll(int fd, std::string_view content, bool positioned) {
  for (std::size_t off = 0; off < content.size();) {
    ssize_t n = positioned ? pwrite(fd, content.data() + off, content.size() - off, static_cast<off_t>(off))
                           : write(fd, content.data() + off, content.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    off += static_cast<std::size_t>(n);
  }
  return 0;
}

// What can be known to fail is tried before the first byte changes: the
// file-size limit, and the space for `size` bytes. errno on failure.
int prepare(int fd, std::size_t size) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) return EFBIG;
  if (size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
    int err = errno;
    // Without the call (some network and FUSE file systems) glibc's
    // fallback writes zeros only where the file has none yet.
    if (err == EOPNOTSUPP || err == ENOSYS) err = posix_fallocate(fd, 0, static_cast<off_t>(size));
    return err;
  }
  return 0;
}

mode_t creationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Makes the missing file whole before it has a name: an unnamed file in
// its folder, linked under the name at the end; where the file system has
// none, a hidden temporary beside it, renamed only onto no file.
Result create(const std::string& name, const Target& t, std::string_view content) {
  const std::string folder = folderPrefix(t.path);
  command::HeldSignals held;  // from before a temporary exists, so that it is removed
  std::string tmp;
  int fd = -1;
  // Linking an unnamed file needs its /proc path.
  if (access("/proc/self/fd", F_OK) == 0) {
    fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failure("open", name, errno);
  }
  if (fd < 0) {
    // A short name of its own, so that a target of the longest legal name
    // still fits beside it.
    tmp = folder + ".plugin.XXXXXX";
    fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return failure("open", name, errno);
  }
  auto fail = [&](std::string_view what, int err) {
    close(fd);
    if (!tmp.empty()) unlink(tmp.c_str());
    return failure(what, name, err);
  };
  if (!tmp.empty() && fchmod(fd, creationMode()) != 0) return fail("chmod", errno);
  if (int err = prepare(fd, content.size())) return fail("write", err);
  if (int err = writeAll(fd, content, true)) return fail("write", err);
  if (fsync(fd) != 0) return fail("write", errno);
  if (tmp.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, t.path.c_str(), AT_SYMLINK_FOLLOW) != 0) return fail("link", errno);
  } else if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, t.path.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL) return fail("rename", errno);
    // No such rename here: a second name, then the temporary's removed.
    if (link(tmp.c_str(), t.path.c_str()) != 0) return fail("link", errno);
    unlink(tmp.c_str());
  }
  if (close(fd) != 0) return failure("close", name, errno);
  return {};
}

// Opens the existing file and writes into it.
Result overwrite(const std::string& name, const Target& t, std::string_view content) {
  // Not blocking on a FIFO without a reader; writes block again below.
  int fd = open(t.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failure("open", name, errno);
  auto fail = [&](std::string_view what, int err) {
    close(fd);
    return failure(what, name, err);
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail("open", errno);
  if (!S_ISREG(st.st_mode)) {
    // Signals are not held here: a FIFO may wait for its reader for ever.
    if (fcntl(fd, F_SETFL, 0) != 0) return fail("open", errno);
    if (int err = writeAll(fd, content, false)) return fail("write", err);
    if (close(fd) != 0) return failure("close", name, errno);
    return {};
  }
  if (int err = prepare(fd, content.size())) return fail("write", err);
  {
    command::HeldSignals held;
    if (int err = writeAll(fd, content, true)) return fail("write", err);
    if (ftruncate(fd, static_cast<off_t>(content.size())) != 0) return fail("truncate", errno);
    // Root's writes keep setuid and setgid; another user's drop them.
    if (st.st_mode & (S_ISUID | S_ISGID)) (void)fchmod(fd, st.st_mode & 07777 & ~(S_ISUID | S_ISGID));
    if (fsync(fd) != 0) return fail("write", errno);
  }
  if (close(fd) != 0) return failure("close", name, errno);
  return {};
}

}  // namespace

Result SaveFile(const std::string& name, std::string_view content) {
  auto t = follow(name);
  if (!t) return failure("open", name, t.error());
  return t->exists ? overwrite(name, *t, content) : create(name, *t, content);
}

}  // namespace ombrix::common
