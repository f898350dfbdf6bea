// repo agent: upload agent packages to the controller's repository, list and
// delete them. An upload names the package's branch, revision count and
// commit, read from the agent program's "-v" output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/command/duration.h"
#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/const.h"
#include "cli/ctl/common/jsonparser/jsonparser.h"
#include "cli/ctl/common/multipart.h"
#include "cli/ctl/common/printutil/printutil.h"
#include "cli/ctl/groups.h"

// posix_spawn takes the environment explicitly. Passing environ gives the spawned program the same
// variables as this process.
extern char** environ;

namespace ombrix::ctl {
namespace {

using command::Args;
using command::Out;
using command::Status;
using common::Node;
using common::Value;
using Clock = std::chrono::steady_clock;

// An error text for the user, or nothing.
using Result = std::expected<void, std::string>;

// Captures the rest of the line after "Branch:" and one whitespace character; "." stops at a
// newline in RE2 by default. Compiled once, on first use.
const RE2& BranchRegex() {
  static const RE2 re(R"(Branch:[\s](.*))");
  return re;
}
// Same form as the branch pattern, for the RevCount line.
const RE2& RevCountRegex() {
  static const RE2 re(R"(RevCount:[\s](.*))");
  return re;
}
// Same form again, for the CommitId line.
const RE2& CommitIDRegex() {
  static const RE2 re(R"(CommitId:[\s](.*))");
  return re;
}

// Used as is for create, list and delete. Delete sends the image name in a JSON body rather than
// in the path.
std::string repoURL(Command& cmd) {
  return common::APIURL(cmd, "/v1/vtap-repo/");
}

// Owns both ends of a close-on-exec pipe. O_CLOEXEC keeps these descriptors out of the spawned
// program; only the dup2 copies on 1 and 2 survive the exec. closeFd resets to -1, so an explicit
// close followed by the destructor's close does nothing twice.
class Pipe {
 public:
  Pipe() {
    // On failure both ends become -1, and ok() reports that through the read end.
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int Read() const { return fds_[0]; }
  int Write() const { return fds_[1]; }
  void CloseRead() { closeFd(fds_[0]); }
  void CloseWrite() { closeFd(fds_[1]); }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// Keeps the partial output, so the message shown to the user includes what the program printed
// before failing.
struct ProbeFailure {
  std::string output;  // what the program printed before it failed
  std::string reason;
};

// Example: a normal exit with code 2 gives "exit status 2", and a SIGKILL gives "killed by signal
// 9".
std::string exitReason(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
  return fmt::format("wait status {}", status);
}

// Runs `path` with the single argument "-v", without a shell, and returns
// its standard output and standard error together. A limit of 0 or less
// waits as long as the program runs; past a positive limit the program is
// killed and the run fails.
std::expected<std::string, ProbeFailure> runVersionProgram(const std::string& path,
                                                           std::chrono::nanoseconds limit) {
  Pipe out;
  if (!out.ok()) return std::unexpected(ProbeFailure{"", fmt::format("pipe: {}", strerror(errno))});

  // Standard output and standard error both go to the pipe's write end, so the two streams arrive
  // interleaved in the order the program writes them.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The program gets no input: one that waits for it would never end.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.Write(), 1);
  posix_spawn_file_actions_adddup2(&actions, out.Write(), 2);
  std::string arg = "-v";
  // argv[0] is the path itself. The const_cast is needed because posix_spawn takes char* const[].
  char* argv[] = {const_cast<char*>(path.c_str()), arg.data(), nullptr};
  command::FlushOut();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, so strerror is given rc.
  if (rc != 0) return std::unexpected(ProbeFailure{"", fmt::format("start {}: {}", path, strerror(rc))});
  // The parent must drop its write end. Otherwise read would never see end of file after the child
  // exits, because a writer would still be open.
  out.CloseWrite();

  bool limited = limit > std::chrono::nanoseconds::zero();
  // The limit is capped at one year before being added to now(), so a huge duration cannot
  // overflow the clock. Without a limit the deadline is time_point::max.
  Clock::time_point deadline = limited ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                            std::min(limit, std::chrono::nanoseconds(
                                                                                std::chrono::hours(24 * 365))))
                                       : Clock::time_point::max();
  // Gives poll's timeout. It is -1 (wait without limit) when unlimited, 0 once the deadline has
  // passed, and otherwise the remaining milliseconds rounded up and capped at 60 000. Example: 1.2
  // ms left gives 2, so polls just before the deadline do not spin at zero.
  auto msLeft = [&]() -> int {
    if (!limited) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
  };
  // The child is killed and then reaped, with waitpid retried on EINTR, so no zombie is left. The
  // partial output travels with the failure.
  auto timedOut = [&](std::string output) {
    kill(pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(ProbeFailure{
        std::move(output), fmt::format("timed out after {}", command::FormatDuration(limit))});
  };

  std::string output;
  char buf[65536];
  // Reads until end of file, which comes once every holder of the write end has closed it. A poll
  // timeout before the deadline loops again. A poll or read error other than EINTR or EAGAIN ends
  // reading and falls through to the wait.
  for (;;) {
    pollfd p{out.Read(), POLLIN, 0};
    int n = poll(&p, 1, msLeft());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      if (limited && Clock::now() >= deadline) return timedOut(std::move(output));
      continue;
    }
    ssize_t got = read(out.Read(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (got == 0) break;
    output.append(buf, static_cast<std::size_t>(got));
  }
  out.CloseRead();

  // The output is complete; the program may still take a moment to exit.
  int status = 0;
  // With a limit, waitpid is polled with WNOHANG every 2 ms so the deadline still applies. Without
  // one, it blocks. EINTR retries in both cases.
  for (;;) {
    pid_t w = waitpid(pid, &status, limited ? WNOHANG : 0);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      return std::unexpected(ProbeFailure{std::move(output), fmt::format("wait: {}", strerror(errno))});
    }
    if (w == 0) {
      if (Clock::now() >= deadline) return timedOut(std::move(output));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // A nonzero exit or a signal is a failure even when output was read, and that output is kept in
  // the failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(ProbeFailure{std::move(output), exitReason(status)});
  }
  return output;
}

// path is taken by value so it can be given the "./" prefix.
std::expected<std::string, std::string> getAgentOutput(std::string path,
                                                       std::chrono::nanoseconds limit) {
  // A relative path names a file under the working directory, never one on $PATH.
  if (!path.starts_with("/")) path = "./" + path;
  // On failure the message carries the command line, the captured output and the reason, for
  // example "command(./agent -v) failed; result: , error:exit status 1".
  auto output = runVersionProgram(path, limit);
  if (!output) {
    return std::unexpected(fmt::format("command({} -v) failed; result: {}, error:{}", path,
                                       output.error().output, output.error().reason));
  }
  return std::move(*output);
}

struct AgentInfo {
  std::string branch, revCount, commitID;
};

// PartialMatch searches anywhere in the output, and the first match wins. A field stays empty when
// its line is absent. Example: "Branch: main\nRevCount: 42" gives branch "main", revCount "42" and
// an empty commitID.
AgentInfo getAgentInfo(std::string_view output) {
  AgentInfo info;
  RE2::PartialMatch(output, BranchRegex(), &info.branch);
  RE2::PartialMatch(output, RevCountRegex(), &info.revCount);
  RE2::PartialMatch(output, CommitIDRegex(), &info.commitID);
  return info;
}

Result createRepoAgent(Command& cmd, const std::string& arch, const std::string& image,
                       const std::string& versionImage, const std::string& k8sImage) {
  // The version comes from version-image when given, and otherwise from the uploaded image itself.
  // createRepo requires version-image whenever a k8s image or a .exe image is given, so those
  // cases take the first branch.
  std::string program = versionImage;
  if (program.empty() && k8sImage.empty()) program = image;
  auto output = getAgentOutput(program, common::GetTimeout(cmd));
  if (!output) return std::unexpected(output.error());
  AgentInfo info = getAgentInfo(*output);

  common::MultipartBody form;
  // NAME is the image's base name, or the full k8s image reference when one is given. OS comes
  // from the suffix alone: "agent.exe" gives Windows, and anything else, including a k8s-only
  // upload with no image, gives Linux.
  form.AddField("NAME", k8sImage.empty() ? common::BaseName(image) : k8sImage);
  form.AddField("ARCH", arch);
  form.AddField("BRANCH", info.branch);
  form.AddField("REV_COUNT", info.revCount);
  form.AddField("COMMIT_ID", info.commitID);
  form.AddField("K8S_IMAGE", k8sImage);
  form.AddField("OS", image.ends_with(".exe") ? "Windows" : "Linux");
  // A k8s-only upload attaches no file, only the text fields.
  if (!image.empty()) {
    if (auto added = form.AddFile("IMAGE", common::BaseName(image), image); !added) {
      return std::unexpected(added.error());
    }
  }
  // The multipart content type carries the boundary that separates the parts of the finished body.
  std::string contentType = form.ContentType();
  auto r = common::CURLPostFormData(repoURL(cmd), contentType, form.Finish(), common::LeafOptions(cmd));
  if (!r.ok()) return std::unexpected(*r.error);

  Node data = r.reply.Get("DATA");
  // The success line echoes what the controller stored, read back from the reply, not the values
  // that were sent.
  Out(fmt::format("ORGID-{}: created successfully, os: {}, branch: {}, rev_count: {}, commit_id: {}\n",
                  common::GetORGID(cmd), data.Get("OS").AsString(), data.Get("BRANCH").AsString(),
                  data.Get("REV_COUNT").AsString(), data.Get("COMMIT_ID").AsString()));
  return {};
}

// Errors from the Result paths go to standard output, not the error stream, with a newline added.
Status report(const Result& r) {
  if (r) return Status::ok;
  Out(r.error() + "\n");
  return Status::failed;
}

// Checks run before any program is started or upload is made. image and k8s-image exclude each
// other. For a .exe image or a k8s image, the version comes from version-image, which must then be
// given and exist.
Status createRepo(Command& cmd) {
  std::string arch = cmd.GetString("arch");
  std::string image = cmd.GetString("image");
  std::string versionImage = cmd.GetString("version-image");
  std::string k8sImage = cmd.GetString("k8s-image");

  if (!image.empty() && !k8sImage.empty()) {
    printutil::ErrorfWithColor("only one flag is supported: 'image' or 'k8s-image'");
    return Status::failed;
  }
  if (image.ends_with(".exe") || !k8sImage.empty()) {
    if (versionImage.empty()) {
      printutil::ErrorWithColor(
          "'version-image' must be specified when uploading an image to retrieve its version");
      return Status::failed;
    }
    struct stat st {};
    // Only a missing file (ENOENT) stops here. Other stat errors pass on and surface when the
    // program is run.
    if (stat(versionImage.c_str(), &st) != 0 && errno == ENOENT) {
      Out(fmt::format("file {} not found\n", versionImage));
      return Status::failed;
    }
    printutil::WarnfWithColor("make sure {} and {} have the same version",
                              image.empty() ? k8sImage : image, versionImage);
  }
  return report(createRepoAgent(cmd, arch, image, versionImage, k8sImage));
}

// Each sized column is as wide as the widest value of its field in the reply, as
// GetTheMaxSizeOfAttr reports it. UPDATED_AT gets a fixed width of 19.
Status listRepoAgent(Command& cmd) {
  auto r = common::CURLPerform("GET", repoURL(cmd), nullptr, "", common::LeafOptions(cmd));
  if (!r.ok()) {
    Out(*r.error + "\n");
    return Status::failed;
  }
  Node data = r.reply.Get("DATA");
  static constexpr std::string_view kSized[] = {"NAME", "ARCH", "OS", "BRANCH",
                                                "REV_COUNT", "COMMIT_ID", "K8S_IMAGE"};
  // w follows kSized's order, so w[5] is COMMIT_ID and w[6] is K8S_IMAGE. UPDATED_AT is not in
  // kSized and is padded separately.
  std::size_t w[std::size(kSized)];
  for (std::size_t i = 0; i < std::size(kSized); ++i) {
    w[i] = jsonparser::GetTheMaxSizeOfAttr(data, kSized[i]);
  }
  // Widths count bytes, padding counts characters, as the columns always have.
  auto line = [&](std::string_view name, std::string_view arch, std::string_view os,
                  std::string_view branch, std::string_view revCount, std::string_view updated,
                  std::string_view commitID, std::string_view k8sImage) {
    using printutil::PadRight;
    return PadRight(name, w[0]) + " " + PadRight(arch, w[1]) + " " + PadRight(os, w[2]) + " " +
           PadRight(branch, w[3]) + " " + PadRight(revCount, w[4]) + " " + PadRight(updated, 19) +
           " " + PadRight(commitID, w[5]) + " " + PadRight(k8sImage, w[6]) + "\n";
  };
  std::string out = line("NAME", "ARCH", "OS", "BRANCH", "REV_COUNT", "UPDATED_AT", "COMMIT_ID",
                         "K8S_IMAGE");
  // Rows follow the reply's order, with no sorting.
  for (Node a : data.Items()) {
    out += line(a.Get("NAME").AsString(), a.Get("ARCH").AsString(), a.Get("OS").AsString(),
                a.Get("BRANCH").AsString(), a.Get("REV_COUNT").AsString(),
                a.Get("UPDATED_AT").AsString(), a.Get("COMMIT_ID").AsString(),
                a.Get("K8S_IMAGE").AsString());
  }
  Out(out);
  return Status::ok;
}

// Exactly one name is accepted. The controller is asked to delete by image_name in a JSON body on
// the collection URL, not through a path segment.
Result deleteRepoAgent(Command& cmd, const Args& args) {
  if (args.empty()) return std::unexpected(fmt::format("must specify name.\nExample: {}", cmd.example));
  if (args.size() > 1) {
    return std::unexpected(fmt::format("must specify one name.\nExample: {}", cmd.example));
  }
  Value body = Value::Object();
  body.Set("image_name", args[0]);
  auto r = common::CURLPerform("DELETE", repoURL(cmd), &body, "", common::LeafOptions(cmd));
  if (!r.ok()) return std::unexpected(*r.error);
  return {};
}

}  // namespace

// Two-level tree: repo holds agent, which holds create, list and delete. The result is owned by
// the caller.
std::unique_ptr<Command> RegisterRepoCommand() {
  auto group = command::NewGroup("repo", "repo operation commands", "please run with 'agent'.\n");
  auto agent = command::NewGroup("agent", "repo agent operation commands",
                                 "please run with 'list | create | delete'.\n");

  auto create = command::NewCommand(
      "create", "create repo agent",
      "ombrix-ctl repo agent create --arch x86 --image ombrix-agent\n"
      "ombrix-ctl repo agent create --arch x86 --version-image /root/ombrix-agent --image "
      "ombrix-agent.exe\n"
      "ombrix-ctl repo agent create --arch x86 --version-image /root/ombrix-agent --k8s-image "
      "registry.example.com/ombrix/ombrix-agent:latest");
  // arch is passed to the controller unchecked; an absent flag sends an empty ARCH field.
  create->Flags().String("arch", 0, "", "arch of ombrix-agent");
  create->Flags().String("image", 0, "", "ombrix-agent image to upload");
  create->Flags().String("version-image", 0, "",
                         "ombrix-agent image to get branch, rev_count and commit_id");
  create->Flags().String("k8s-image", 0, "",
                         "ombrix-agent Kubernetes image: if k8s-image is not empty, the image flag "
                         "will be ignored.");
  // Shadows the root's --timeout: only one given after "create" sets the upload's limit.
  create->Flags().Duration("timeout", 0, common::DefaultTimeout,
                           "timeout duration(default: 30s), e.g., 1s 1m 1h");
  create->action = [](Command& cmd, const Args&) { return createRepo(cmd); };
  agent->AddCommand(std::move(create));

  auto list = command::NewCommand("list", "list repo agent", "ombrix-ctl repo agent list");
  list->action = [](Command& cmd, const Args&) { return listRepoAgent(cmd); };
  agent->AddCommand(std::move(list));

  auto del = command::NewCommand("delete", "delete repo agent", "ombrix-ctl repo agent delete <name>");
  del->action = [](Command& cmd, const Args& args) { return report(deleteRepoAgent(cmd, args)); };
  agent->AddCommand(std::move(del));

  group->AddCommand(std::move(agent));
  return group;
}

}  // namespace ombrix::ctl
