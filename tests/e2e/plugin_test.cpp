// plugin against the fake controller: uploads as the fixture receives them,
// the checks before anything is sent, the list columns, delete.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::fixture {
namespace {

namespace fs = std::filesystem;

// Each test gets a fake controller and a fresh temporary directory for image files; the directory
// is removed with its contents afterwards.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctl.ok()) << ctl.Error();
    std::string tmpl = (fs::temp_directory_path() / "plugin_test.XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the buffer must be writable; tmpl then holds the
    // created path.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes content in binary mode under the test directory, replacing any earlier file of that
  // name, and returns the full path.
  std::string file(const std::string& name, const std::string& content) {
    fs::path p = fs::path(dir) / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  RunResult run(std::vector<std::string> args) {
    // No --org-id is passed here; tests that check the header add their own.
    std::vector<std::string> all = {"--ip", "127.0.0.1", "--api-port", std::to_string(ctl.Port())};
    all.insert(all.end(), args.begin(), args.end());
    return RunCtl(all);
  }

  FakeController ctl;
  std::string dir;
};

TEST_F(PluginTest, GroupAlonePrintsTheHint) {
  auto r = run({"plugin"});
  // The period sits inside the quotes, exactly as the binary prints it.
  EXPECT_EQ(r.out, "please run with 'list | create | delete.'\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(PluginTest, CreateUploadsTheForm) {
  ctl.Route("POST", "/v1/plugin/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS"})"));
  // The explicit length 10 keeps the leading NUL byte; the content also holds a CR LF and a pair
  // of dashes, and must reach the controller byte for byte.
  std::string image = file("hello.wasm", std::string("\0asm\x01\r\n--x", 10));
  auto r = run(
      {"plugin", "create", "--type", "wasm", "--image", image, "--name", "hello", "--org-id", "6"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  auto req = ctl.Last("POST", "/v1/plugin/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "6");
  EXPECT_EQ(req->Header("Connection").value_or(""), "close");
  EXPECT_EQ(req->Header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0),
            0u);
  // The form has four parts in a fixed order; wasm sends TYPE 1, and USER is 1 when --user is not
  // given.
  ASSERT_EQ(req->parts.size(), 4u);
  EXPECT_EQ(req->parts[0].name, "NAME");
  EXPECT_EQ(req->parts[0].body, "hello");
  EXPECT_EQ(req->parts[1].name, "TYPE");
  EXPECT_EQ(req->parts[1].body, "1");
  EXPECT_EQ(req->parts[2].name, "USER");
  EXPECT_EQ(req->parts[2].body, "1");
  EXPECT_EQ(req->parts[3].name, "IMAGE");
  // The part's file name is the image's base name, not its full temporary path.
  EXPECT_EQ(req->parts[3].fileName, "hello.wasm");
  EXPECT_EQ(req->parts[3].body, std::string("\0asm\x01\r\n--x", 10));
}

TEST_F(PluginTest, CreateMapsTypeAndUser) {
  ctl.Route("POST", "/v1/plugin/", Reply::JSON("{}"));
  struct Case {
    std::string type, image, user, typeValue, userValue;
  };
  // Type so sends 2 and lua sends 3; user agent sends 1 and server sends 2; lua is the only type
  // paired with server here.
  const Case cases[] = {
      {"so", "a.so", "agent", "2", "1"},
      {"lua", "a.lua", "server", "3", "2"},
      {"lua", "a.lua", "agent", "3", "1"},
  };
  for (const auto& c : cases) {
    std::string image = file(c.image, "x");
    auto r = run(
        {"plugin", "create", "--type", c.type, "--image", image, "--name", "n", "--user", c.user});
    EXPECT_EQ(r.status, 0) << c.type << " " << r.out;
    auto req = ctl.Last("POST", "/v1/plugin/");
    ASSERT_TRUE(req);
    ASSERT_EQ(req->parts.size(), 4u);
    EXPECT_EQ(req->parts[1].body, c.typeValue) << c.type;
    EXPECT_EQ(req->parts[2].body, c.userValue) << c.type;
  }
}

TEST_F(PluginTest, CreateChecksBeforeSending) {
  std::string wasm = file("hello.wasm", "x");
  std::string lua = file("hello.lua", "x");
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"no flags at all", {}, "file() not found\n"},
      {"missing image",
       {"--type", "wasm", "--image", dir + "/none.wasm", "--name", "n"},
       "file(" + dir + "/none.wasm) not found\n"},
      {"type in upper case",
       {"--type", "WASM", "--image", wasm, "--name", "n"},
       "unknown type WASM\n"},
      {"type before user",
       {"--type", "x", "--image", wasm, "--name", "n", "--user", "y"},
       "unknown type x\n"},
      {"unknown user",
       {"--type", "wasm", "--image", wasm, "--name", "n", "--user", "Agent"},
       "unknown user Agent\n"},
      {"server with a wasm type",
       {"--type", "wasm", "--image", lua, "--name", "n", "--user", "server"},
       "if user is server, expected image: <filename>.lua, but got image: " + lua +
           "\n expected type: lua, but got type: wasm \n"},
      {"server with a wasm image",
       {"--type", "lua", "--image", wasm, "--name", "n", "--user", "server"},
       "if user is server, expected image: <filename>.lua, but got image: " + wasm +
           "\n expected type: lua, but got type: lua \n"},
      {"image is a directory", {"--type", "so", "--image", dir, "--name", "n"}, ""},
      {"line feed in the file name",
       {"--type", "wasm", "--image", file("a\nContent-Type: x.wasm", "x"), "--name", "n"},
       "file name \"a\\nContent-Type: x.wasm\" holds a line break or a double quote, which a "
       "form part header cannot carry: rename the file\n"},
      {"carriage return in the file name",
       {"--type", "wasm", "--image", file("a\rb.wasm", "x"), "--name", "n"}, ""},
      {"double quote in the file name",
       {"--type", "wasm", "--image", file("a\"b.wasm", "x"), "--name", "n"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"plugin", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    // An empty expected text means only that some message must appear on standard output.
    if (c.out.empty()) {
      EXPECT_NE(r.out, "") << c.what;  // the file error's text
    } else {
      EXPECT_EQ(r.out, c.out) << c.what;
    }
    EXPECT_EQ(r.status, 1) << c.what;
  }
  // No check failure sent anything to the controller.
  EXPECT_EQ(ctl.Count(), 0u);
}

TEST_F(PluginTest, CreateFlagsAreRequiredTogether) {
  // --type without the other create flags fails in flag parsing with exit status 2, not the 1 that
  // the checks above return.
  auto r = run({"plugin", "create", "--type", "wasm"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_EQ(ctl.Count(), 0u);
}

TEST_F(PluginTest, CreateReportsTheControllersError) {
  ctl.Route("POST", "/v1/plugin/",
            Reply::JSON(R"({"OPT_STATUS":"FAIL","DESCRIPTION":"name exists"})"));
  std::string image = file("hello.so", "x");
  auto r = run({"plugin", "create", "--type", "so", "--image", image, "--name", "hello"});
  // A FAIL reply prints the request URL and the DESCRIPTION in parentheses on standard output.
  EXPECT_EQ(r.out, "curl (" + ctl.URL() + "/v1/plugin/) failed, (name exists)\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(PluginTest, ListPadsColumnsByCharacters) {
  ctl.Route("GET", "/v1/plugin/", Reply::JSON(R"({"DATA":[
      {"TYPE":1,"NAME":"hello","USER":1,"UPDATED_AT":"2024-05-01 10:00:00"},
      {"TYPE":3,"NAME":"\u540d\u79f0","USER":2,"UPDATED_AT":"2024-05-02 11:00:00"},
      {"TYPE":9,"NAME":"x","USER":0,"UPDATED_AT":"t"}]})"));
  auto r = run({"plugin", "list", "--org-id", "2"});
  // The NAME cells all pad to the same width, counting the two-character name as two characters
  // rather than six bytes; TYPE and USER stay 4 wide, and longer cells such as PluginType(9) push
  // the rest of the row along.
  EXPECT_EQ(r.out,
            "TYPE NAME   USER UPDATED_AT         \n"
            "WASM hello  AGENT 2024-05-01 10:00:00\n"
            "LUA  \xe5\x90\x8d\xe7\xa7\xb0     SERVER 2024-05-02 11:00:00\n"
            "PluginType(9) x      PluginUser(0) t                  \n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  auto req = ctl.Last("GET", "/v1/plugin/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "2");
}

// TYPE and USER are names only for an integer that fits, however it is
// spelled.
TEST_F(PluginTest, ListNamesOnlyIntegersThatFit) {
  struct Case {
    std::string spelling, type, user;
  };
  // 1e20 is an integer past the range and prints in full digits; 1E400 keeps its spelling; 1.5 is
  // not an integer; 2e0 is 2 and 0.1e1 is 1, so both get names.
  const Case cases[] = {
      {"1e20", "PluginType(100000000000000000000)", "PluginUser(100000000000000000000)"},
      {"1E400", "PluginType(1E400)", "PluginUser(1E400)"},
      {"1.5", "PluginType(1.5)", "PluginUser(1.5)"},
      {"2e0", "SO", "SERVER"},
      {"0.1e1", "WASM", "AGENT"},
  };
  std::string data;
  for (const Case& c : cases) {
    if (!data.empty()) data += ",";
    // All cases become records of one DATA array, in order, with the same spelling used for TYPE
    // and USER.
    data += R"({"TYPE":)" + c.spelling + R"(,"NAME":"n","USER":)" + c.spelling + R"(,"UPDATED_AT":"t"})";
  }
  ctl.Route("GET", "/v1/plugin/", Reply::JSON(R"({"DATA":[)" + data + "]}"));
  auto r = run({"plugin", "list"});
  EXPECT_EQ(r.status, 0);
  std::istringstream rows(r.out);
  std::string row;
  ASSERT_TRUE(std::getline(rows, row));  // the header
  for (const Case& c : cases) {
    ASSERT_TRUE(std::getline(rows, row));
    std::istringstream cells(row);
    // Splits the row on whitespace, so padding does not matter.
    std::vector<std::string> got{std::istream_iterator<std::string>(cells), {}};
    EXPECT_EQ(got, (std::vector<std::string>{c.type, "n", c.user, "t"})) << c.spelling;
  }
}

TEST_F(PluginTest, ListHeaderOnly) {
  struct Case {
    std::string what, reply;
  };
  const Case cases[] = {
      {"empty list", R"({"DATA":[]})"},
      {"DATA not a list", R"({"DATA":{"NAME":"a-long-name"}})"},
  };
  for (const auto& c : cases) {
    ctl.Route("GET", "/v1/plugin/", Reply::JSON(c.reply));
    auto r = run({"plugin", "list"});
    EXPECT_EQ(r.out, "TYPE NAME USER UPDATED_AT         \n") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
  }
}

TEST_F(PluginTest, ListFailureGoesToStandardOutput) {
  // A non-JSON 502 reply puts its body text in the parentheses.
  ctl.Route("GET", "/v1/plugin/", Reply::Text("nope", 502));
  auto r = run({"plugin", "list"});
  EXPECT_EQ(r.out, "curl (" + ctl.URL() + "/v1/plugin/) failed, (nope)\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(PluginTest, DeleteNeedsExactlyOneName) {
  const char* example =
      "ombrix-ctl plugin delete <name>\n(get name from command `ombrix-ctl plugin list`)";
  // No name and two names get different messages; both exit 1 and send nothing.
  auto r = run({"plugin", "delete"});
  EXPECT_EQ(r.out, std::string("must specify name\nExample: ") + example + "\n");
  EXPECT_EQ(r.status, 1);
  r = run({"plugin", "delete", "a", "b"});
  EXPECT_EQ(r.out, std::string("must specify one name\nExample: ") + example + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ctl.Count(), 0u);
}

TEST_F(PluginTest, DeleteSendsTheNameAsOneSegment) {
  // A name holding a slash and a space is sent as one path segment, with / as %2F and the space as
  // %20.
  ctl.Route("DELETE", "/v1/plugin/a%2Fb%20c/", Reply::JSON("{}"));
  auto r = run({"plugin", "delete", "a/b c", "--org-id", "8"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  auto req = ctl.Last("DELETE", "/v1/plugin/a%2Fb%20c/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "8");
}

}  // namespace
}  // namespace ombrix::fixture
