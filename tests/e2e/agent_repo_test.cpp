// repo agent create, list and delete against the fake controller, with
// version programs written by the tests.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix {
namespace {

using fixture::FakeController;
using fixture::FormPart;
using fixture::Reply;
using fixture::Request;
using fixture::RunResult;

// Prints the version lines the probe reads, with RevCount on stderr. A REV_COUNT of 316 in the
// upload therefore shows that both streams are read.
constexpr char kVersionScript[] =
    "#!/bin/sh\n"
    "echo 'Name: ombrix-agent'\n"
    "echo 'Branch: main'\n"
    "echo 'RevCount: 316' >&2\n"
    "echo 'CommitId: abc'\n";

// A successful upload reply; its DATA fields are what the success line prints.
constexpr char kCreated[] =
    R"({"OPT_STATUS":"SUCCESS","DATA":{"OS":"Linux","BRANCH":"main","REV_COUNT":"316","COMMIT_ID":"abc"}})";

// These build the expected error and warning lines, which are compared byte for byte with ctl's
// stdout.
std::string red(const std::string& text) { return "\x1b[0;0;31mERROR: " + text + "\x1b[0m\n"; }
std::string yellow(const std::string& text) {
  return "\x1b[0;0;33mWARNING: " + text + "\x1b[0m\n";
}

// Unlike CtlTest, every fixture starts with a successful upload route, and ctl runs inside the
// temporary directory so relative image names resolve there.
class RepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fc_.ok()) << fc_.Error();
    char tmpl[] = "/tmp/agentrepo_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Tests that need a failing or slow upload route it again, and their reply is the one served.
    fc_.Route("POST", "/v1/vtap-repo/", Reply::JSON(kCreated));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs ombrix-ctl in the test's directory; `root` goes before the words.
  RunResult Run(std::vector<std::string> args, std::vector<std::string> root = {}) {
    // No --timeout is added here, so the timeout tests set it themselves.
    std::vector<std::string> all = {"--ip", "127.0.0.1", "--api-port", std::to_string(fc_.Port())};
    all.insert(all.end(), root.begin(), root.end());
    all.insert(all.end(), args.begin(), args.end());
    fixture::RunOptions opts;
    opts.cwd = dir_;
    return fixture::RunCtl(all, opts);
  }
  RunResult Create(std::vector<std::string> flags, std::vector<std::string> root = {}) {
    std::vector<std::string> args = {"repo", "agent", "create"};
    args.insert(args.end(), flags.begin(), flags.end());
    return Run(args, root);
  }

  // Writes an executable file under the test's directory; returns its path.
  std::string Program(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    // chmod runs after the temporary stream has closed the file, and 0755 lets ctl execute it as
    // the probe.
    chmod(path.c_str(), 0755);
    return path;
  }

  std::vector<FormPart> Parts() {
    auto req = fc_.Last("POST", "/v1/vtap-repo/");
    // Empty when no upload reached the controller, so Field and Fields report nothing instead of
    // failing.
    return req ? req->parts : std::vector<FormPart>{};
  }

  // Field `i` of the last upload, "" when there is none.
  std::string Field(std::size_t i) {
    std::vector<std::string> fields = Fields(Parts());
    return i < fields.size() ? fields[i] : "";
  }

  // name=value for the text fields, name[fileName] for file parts.
  static std::vector<std::string> Fields(const std::vector<FormPart>& parts) {
    std::vector<std::string> out;
    for (const FormPart& p : parts) {
      // A file part shows as name[fileName], which keeps its possibly binary body out of the
      // comparison.
      out.push_back(p.fileName.empty() ? p.name + "=" + p.body : p.name + "[" + p.fileName + "]");
    }
    return out;
  }

  FakeController fc_;
  std::string dir_;
};

// A Linux image is itself run with -v to read its version. The upload is a multipart form of seven
// text fields in fixed order, then the image as octet-stream with the script's exact bytes.
// --org-id 4 sets the header and the ORGID-4 prefix.
TEST_F(RepoTest, CreateProbesTheImageAndUploadsItsParts) {
  Program("ombrix-agent", kVersionScript);
  RunResult r = Create({"--arch", "x86", "--image", "ombrix-agent"}, {"--org-id", "4"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "ORGID-4: created successfully, os: Linux, branch: main, rev_count: 316, commit_id: "
            "abc\n");
  EXPECT_EQ(r.err, "");

  auto req = fc_.Last("POST", "/v1/vtap-repo/");
  ASSERT_TRUE(req);
  EXPECT_TRUE(req->Header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(req->Header("X-Org-Id"), "4");
  EXPECT_EQ(req->Header("Connection"), "close");
  std::vector<std::string> want = {"NAME=ombrix-agent", "ARCH=x86",     "BRANCH=main",
                                   "REV_COUNT=316",     "COMMIT_ID=abc", "K8S_IMAGE=",
                                   "OS=Linux",          "IMAGE[ombrix-agent]"};
  EXPECT_EQ(Fields(req->parts), want);
  ASSERT_EQ(req->parts.size(), 8u);
  EXPECT_EQ(req->parts[7].contentType, "application/octet-stream");
  EXPECT_EQ(req->parts[7].body, kVersionScript);
}

// An .exe is not run: the version comes from --version-image, with a warning that both must match.
// The form's NAME is the base name and its OS is Windows, while the printed os comes from the
// reply (Linux). The explicit length 12 keeps the bytes after the embedded zero.
TEST_F(RepoTest, CreateOfAWindowsPackageProbesTheVersionImage) {
  std::string probe = Program("linux-agent", kVersionScript);
  std::filesystem::create_directory(dir_ + "/pkg");
  Program("pkg/agent.exe", std::string("MZ\0\x01\xff binary", 12));
  RunResult r = Create({"--arch", "x86", "--version-image", probe, "--image", "pkg/agent.exe"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, yellow("make sure pkg/agent.exe and " + probe + " have the same version") +
                       "ORGID-1: created successfully, os: Linux, branch: main, rev_count: 316, "
                       "commit_id: abc\n");
  std::vector<FormPart> parts = Parts();
  std::vector<std::string> want = {"NAME=agent.exe", "ARCH=x86",      "BRANCH=main",
                                   "REV_COUNT=316",  "COMMIT_ID=abc", "K8S_IMAGE=",
                                   "OS=Windows",     "IMAGE[agent.exe]"};
  EXPECT_EQ(Fields(parts), want);
  ASSERT_EQ(parts.size(), 8u);
  EXPECT_EQ(parts[7].body, std::string("MZ\0\x01\xff binary", 12));
}

// A Kubernetes image uploads no file part, so there are seven fields. NAME and K8S_IMAGE hold the
// image reference, and ARCH is empty.
TEST_F(RepoTest, CreateOfAKubernetesImageSendsNoFile) {
  std::string probe = Program("agent", kVersionScript);
  RunResult r = Create({"--k8s-image", "repo/agent:tag", "--version-image", probe});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with(yellow("make sure repo/agent:tag and " + probe +
                                       " have the same version")));
  std::vector<std::string> want = {"NAME=repo/agent:tag", "ARCH=",           "BRANCH=main",
                                   "REV_COUNT=316",       "COMMIT_ID=abc",   "K8S_IMAGE=repo/agent:tag",
                                   "OS=Linux"};
  EXPECT_EQ(Fields(Parts()), want);
}

// Each case fails on its flags alone, with the message on stdout and exit 1. The marker shows the
// probe never ran, and Count shows nothing was sent.
TEST_F(RepoTest, CreateChecksStopBeforeAnythingRuns) {
  // A program that leaves a mark if it is ever run.
  std::string marker = dir_ + "/ran";
  std::string probe = Program("agent", "#!/bin/sh\ntouch '" + marker + "'\n");
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"--image", "a", "--k8s-image", "b", "--version-image", probe},
       red("only one flag is supported: 'image' or 'k8s-image'")},
      {{"--arch", "x86", "--image", "agent.exe"},
       red("'version-image' must be specified when uploading an image to retrieve its version")},
      {{"--k8s-image", "r/a:latest"},
       red("'version-image' must be specified when uploading an image to retrieve its version")},
      {{"--image", "agent.exe", "--version-image", dir_ + "/missing"},
       "file " + dir_ + "/missing not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    RunResult r = Create(c.flags);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(fc_.Count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(RepoTest, VersionLinesAreTakenFromTheOutput) {
  struct Case {
    std::string script;  // the program's body after "#!/bin/sh"
    std::string branch, revCount, commitID;
  };
  // Traced: only the first Branch counts. CommitID: is not CommitId:, whose tab is the one
  // white-space, leaving "c 1 " with its trailing space. After RevCount: the newline is consumed,
  // so 42 is taken. "Branch:  two" keeps one space, and a mid-line label keeps the carriage
  // return.
  const std::vector<Case> cases = {
      {"echo 'nothing to see'", "", "", ""},
      // The first match wins; the label is exact ("CommitID:" is not it).
      {"printf 'Branch: v1\\nBranch: v2\\nCommitID: X\\nCommitId:\\tc 1 \\n'", "v1", "", "c 1 "},
      // One white-space character after the label; a line end there takes the next line.
      {"printf 'RevCount:\\n42\\nBranch:  two\\n'", " two", "42", ""},
      {"printf 'xBranch: mid\\r\\n'", "mid\r", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    fc_.ClearRequests();
    Program("agent", "#!/bin/sh\n" + c.script + "\n");
    RunResult r = Create({"--image", "agent"});
    // Even output without any labels still uploads, with empty fields. Parts 2 to 4 are BRANCH,
    // REV_COUNT and COMMIT_ID.
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<FormPart> parts = Parts();
    ASSERT_EQ(parts.size(), 8u);
    EXPECT_EQ(parts[2].body, c.branch);
    EXPECT_EQ(parts[3].body, c.revCount);
    EXPECT_EQ(parts[4].body, c.commitID);
  }
}

// A non-zero exit stops everything. The message quotes the command as ./agent -v, with stdout and
// stderr combined. A program that does not exist gives an empty result and an error whose text
// varies, so only the start is checked.
TEST_F(RepoTest, FailingProbeStopsTheUpload) {
  Program("agent", "#!/bin/sh\necho 'Branch: main'\necho 'broken' >&2\nexit 1\n");
  RunResult r = Create({"--image", "agent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "command(./agent -v) failed; result: Branch: main\nbroken\n, error:exit status 1\n");
  EXPECT_EQ(fc_.Count(), 0u);

  RunResult missing = Create({"--image", "nothing-here"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.starts_with("command(./nothing-here -v) failed; result: , error:"))
      << missing.out;
  EXPECT_EQ(fc_.Count(), 0u);
}

// The name holds a space, ;, $(...), backticks, | and &. Run through a shell, any of them could
// touch pwned in the working directory. The relative name (run as ./ plus the name) and an
// absolute path under a directory with a space must each run as one program, as NAME and BRANCH
// show.
TEST_F(RepoTest, ProbePathIsOneWordWhateverItHolds) {
  std::string marker = dir_ + "/pwned";
  std::string odd = "my agent;touch pwned $(touch pwned)`touch pwned`|x&";
  std::filesystem::create_directory(dir_ + "/odd dir");
  std::string abs = Program("odd dir/" + odd, kVersionScript);
  Program(odd, kVersionScript);

  // Relative: taken under the working directory as "./" and the name.
  RunResult rel = Create({"--image", odd});
  EXPECT_EQ(rel.status, 0) << rel.out;
  EXPECT_EQ(Field(0), "NAME=" + odd);

  RunResult absolute = Create({"--k8s-image", "r/a:1", "--version-image", abs});
  EXPECT_EQ(absolute.status, 0) << absolute.out;
  EXPECT_EQ(Field(2), "BRANCH=main");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// The 20 s sleep must be cut off at 300 ms. The 10 s bound still proves the probe was stopped
// early. Nothing is uploaded, and the result is empty.
TEST_F(RepoTest, ProbeIsBoundedByTheCreateTimeout) {
  // exec, so that killing the program ends the sleep too.
  Program("slow", "#!/bin/sh\nexec sleep 20\n");
  auto start = std::chrono::steady_clock::now();
  RunResult r = Create({"--image", "slow", "--timeout", "300ms"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "command(./slow -v) failed; result: , error:timed out after 300ms\n");
  EXPECT_EQ(fc_.Count(), 0u);
}

// --timeout after create applies to the probe: 100 ms is shorter than the 0.4 s sleep, so the
// probe times out before printing.
TEST_F(RepoTest, TimeoutAfterCreateSetsTheLimit) {
  Program("agent", "#!/bin/sh\nsleep 0.4\necho 'Branch: late'\n");
  RunResult local = Create({"--image", "agent", "--timeout", "100ms"});
  EXPECT_EQ(local.status, 1);
  EXPECT_EQ(local.out, "command(./agent -v) failed; result: , error:timed out after 100ms\n");
  EXPECT_EQ(fc_.Count(), 0u);
}

// Disabled until the frame parses the flags before a sub-command name
// against that level's flags: today the root's --timeout lands on create's.
TEST_F(RepoTest, RootTimeoutDoesNotReachCreate) {
  Program("agent", "#!/bin/sh\nsleep 0.4\necho 'Branch: late'\n");
  RunResult root = Create({"--image", "agent"}, {"--timeout", "100ms"});
  EXPECT_EQ(root.status, 0) << root.out;
  EXPECT_EQ(Field(2), "BRANCH=late");
}

// The same --timeout also bounds the upload: the reply is held 3 s against a 300 ms limit. The
// tail of the error varies, so only its start is checked.
TEST_F(RepoTest, UploadIsBoundedByTheCreateTimeout) {
  Program("agent", kVersionScript);
  Reply slow = Reply::JSON(kCreated);
  slow.delay = std::chrono::milliseconds(3000);
  fc_.Route("POST", "/v1/vtap-repo/", slow);
  RunResult r = Create({"--image", "agent", "--timeout", "300ms"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("curl (" + fc_.URL() + "/v1/vtap-repo/) failed, (")) << r.out;
}

// A missing .exe fails before any request, with a message naming the file.
TEST_F(RepoTest, UnreadablePackageSendsNothing) {
  std::string probe = Program("agent", kVersionScript);
  RunResult r = Create({"--image", "gone.exe", "--version-image", probe});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("gone.exe"), std::string::npos);
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(fc_.Count(), 0u);
}

// Repo commands print request errors on stdout, unlike agent-group, which uses stderr.
TEST_F(RepoTest, RejectedUploadPrintsTheErrorOnStdout) {
  Program("agent", kVersionScript);
  fc_.Route("POST", "/v1/vtap-repo/",
            Reply::JSON(R"({"OPT_STATUS":"FAIL","DESCRIPTION":"image exists"})"));
  RunResult r = Create({"--image", "agent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "curl (" + fc_.URL() + "/v1/vtap-repo/) failed, (image exists)\n");
  EXPECT_EQ(r.err, "");
}

// Columns are as wide as their widest value in bytes but padded by characters. агент is 5
// characters and 10 bytes, so it gets 5 spaces to reach 10, plus one separator. The last column
// has no separator, and a numeric REV_COUNT prints empty.
TEST_F(RepoTest, ListPadsByCharactersToByteWidths) {
  fc_.Route("GET", "/v1/vtap-repo/", Reply::JSON(R"({"DATA":[
    {"NAME":"агент","ARCH":"x86","OS":"Linux","BRANCH":"main","REV_COUNT":"316",
     "UPDATED_AT":"2024-01-02 03:04:05","COMMIT_ID":"abc","K8S_IMAGE":""},
    {"NAME":"a","ARCH":"arm","OS":"Windows","BRANCH":"release-v6.5","REV_COUNT":7,
     "UPDATED_AT":"2024-01-02","COMMIT_ID":"0123456789","K8S_IMAGE":"r/a:latest"}]})"));
  RunResult r = Run({"repo", "agent", "list"}, {"--org-id", "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // NAME is 10 bytes wide ("агент"), padded as 10 characters; a REV_COUNT that
  // is not text reads as empty.
  EXPECT_EQ(r.out,
            "NAME       ARCH OS      BRANCH       REV_COUNT UPDATED_AT          COMMIT_ID  K8S_IMAGE \n"
            "агент      x86  Linux   main         316       2024-01-02 03:04:05 abc                  \n"
            "a          arm  Windows release-v6.5           2024-01-02          0123456789 r/a:latest\n");
  auto req = fc_.Last("GET", "/v1/vtap-repo/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Header("X-Org-Id"), "2");
}

// With no rows, each column is as wide as its heading, except UPDATED_AT, which stays 19 wide. The
// last heading has no trailing space.
TEST_F(RepoTest, ListOfAnEmptyRepositoryPrintsTheHeading) {
  fc_.Route("GET", "/v1/vtap-repo/", Reply::JSON(R"({"DATA":[]})"));
  RunResult r = Run({"repo", "agent", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "NAME ARCH OS BRANCH REV_COUNT UPDATED_AT          COMMIT_ID K8S_IMAGE\n");
  EXPECT_EQ(r.err, "");
}

// A reply with status 500 and a plain body is a failure too, and the body is printed as the
// reason.
TEST_F(RepoTest, ListErrorGoesToStdout) {
  fc_.Route("GET", "/v1/vtap-repo/", Reply::Text("down", 500));
  RunResult r = Run({"repo", "agent", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "curl (" + fc_.URL() + "/v1/vtap-repo/) failed, (down)\n");
  EXPECT_EQ(r.err, "");
}

// Zero names and two names fail with different messages and send nothing. One name is sent as
// image_name in a JSON DELETE body.
TEST_F(RepoTest, DeleteTakesExactlyOneName) {
  fc_.Route("DELETE", "/v1/vtap-repo/", Reply::JSON("{}"));
  const std::string example = "\nExample: ombrix-ctl repo agent delete <name>\n";
  RunResult none = Run({"repo", "agent", "delete"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "must specify name." + example);
  RunResult two = Run({"repo", "agent", "delete", "a", "b"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.out, "must specify one name." + example);
  EXPECT_EQ(fc_.Count(), 0u);

  RunResult one = Run({"repo", "agent", "delete", "ombrix-agent"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out + one.err, "");
  auto req = fc_.Last("DELETE", "/v1/vtap-repo/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->body, R"({"image_name":"ombrix-agent"})");
  EXPECT_EQ(req->Header("Content-Type"), "application/json");
  EXPECT_EQ(req->Header("X-Org-Id"), "1");
}

// Each group level without a leaf lists its choices on stdout.
TEST_F(RepoTest, GroupsAskForASubCommand) {
  EXPECT_EQ(Run({"repo"}).out, "please run with 'agent'.\n");
  EXPECT_EQ(Run({"repo", "agent"}).out, "please run with 'list | create | delete'.\n");
}

}  // namespace
}  // namespace ombrix
