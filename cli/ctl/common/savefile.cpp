#include "cli/ctl/common/savefile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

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

enum class Replaced { yes, notHere };

// A temporary file beside `t.path`, renamed over it. notHere when the old
// file's owner cannot be given to it or it cannot be made or renamed for
// want of permission: the caller then writes in place.
std::expected<Replaced, std::string> replace(const std::string& name, const Target& t, std::string_view content) {
  // A short name of its own, so that a target of the longest legal name
  // still fits beside it.
  std::string tmp = folderPrefix(t.path) + ".plugin.XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    if (t.exists) return Replaced::notHere;
    return failure("open", name, errno);
  }
  auto drop = [&](std::expected<Replaced, std::string> r) {
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    return r;
  };
  mode_t mode;
  if (t.exists) {
    struct stat mine {};
    if (fstat(fd, &mine) != 0) return drop(failure("open", name, errno));
    if ((mine.st_uid != t.st.st_uid || mine.st_gid != t.st.st_gid) && fchown(fd, t.st.st_uid, t.st.st_gid) != 0) {
      return drop(Replaced::notHere);
    }
    mode = t.st.st_mode & 07777 & ~(S_ISUID | S_ISGID);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) return drop(failure("chmod", name, errno));
  if (int err = writeAll(fd, content, false)) return drop(failure("write", name, err));
  if (fsync(fd) != 0) return drop(failure("write", name, errno));
  int closed = close(fd);
  fd = -1;
  if (closed != 0) return drop(failure("close", name, errno));
  if (rename(tmp.c_str(), t.path.c_str()) != 0) {
    // A sticky folder lets no one but the owner replace a file.
    if (t.exists && (errno == EPERM || errno == EACCES)) return drop(Replaced::notHere);
    return drop(failure("rename", name, errno));
  }
  return Replaced::yes;
}

// Opens the existing file and writes over it. Whatever can be known to fail
// is tried before the first byte changes: the file-size limit, and the space
// for the new length.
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
    if (fcntl(fd, F_SETFL, 0) != 0) return fail("open", errno);
    if (int err = writeAll(fd, content, false)) return fail("write", err);
    if (close(fd) != 0) return failure("close", name, errno);
    return {};
  }
  const off_t size = static_cast<off_t>(content.size());
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && content.size() > limit.rlim_cur) {
    return fail("write", EFBIG);
  }
  if (size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
    int err = errno;
    // Without the call (some network and FUSE file systems) glibc's
    // fallback writes zeros only where the file has none yet.
    if (err == EOPNOTSUPP || err == ENOSYS) err = posix_fallocate(fd, 0, size);
    if (err != 0) return fail("write", err);
  }
  if (int err = writeAll(fd, content, true)) return fail("write", err);
  if (ftruncate(fd, size) != 0) return fail("truncate", errno);
  if (fsync(fd) != 0) return fail("write", errno);
  // Root's writes keep setuid and setgid; a replaced file loses them.
  if (st.st_mode & (S_ISUID | S_ISGID)) (void)fchmod(fd, st.st_mode & 07777 & ~(S_ISUID | S_ISGID));
  if (close(fd) != 0) return failure("close", name, errno);
  return {};
}

}  // namespace

Result SaveFile(const std::string& name, std::string_view content) {
  auto t = follow(name);
  if (!t) return failure("open", name, t.error());
  if (!t->exists || (S_ISREG(t->st.st_mode) && t->st.st_nlink == 1)) {
    auto r = replace(name, *t, content);
    if (!r) return std::unexpected(std::move(r.error()));
    if (*r == Replaced::yes) return {};
  }
  return overwrite(name, *t, content);
}

}  // namespace ombrix::common
