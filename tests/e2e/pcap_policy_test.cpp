// pcap-policy against the fake controller.
#include <gtest/gtest.h>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace {

using ombrix::fixture::FakeController;
using ombrix::fixture::Reply;
using ombrix::fixture::RunCtl;
using ombrix::fixture::RunResult;

// Each test gets its own fake controller, with POST, PATCH and DELETE on /v1/pcap-policy/
// answering SUCCESS; GET routes are added by the list tests, each with its own reply.
class PcapPolicy : public testing::Test {
 protected:
  FakeController ctl;
  // Every invocation gets the fake controller's address and --org-id 5, so any request can be
  // checked for an X-Org-Id of 5.
  RunResult run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--ip", ctl.IP(), "--api-port", std::to_string(ctl.Port()),
                                    "--org-id", "5"};
    all.insert(all.end(), args.begin(), args.end());
    return RunCtl(all);
  }
  void SetUp() override {
    ASSERT_TRUE(ctl.ok()) << ctl.Error();
    for (auto* m : {"POST", "PATCH", "DELETE"}) {
      ctl.Route(m, "/v1/pcap-policy/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":{}})"));
    }
  }
};

TEST_F(PcapPolicy, CreateUpdateDeleteTextsBodiesAndHeaders) {
  // The config mixes a float with a zero fraction, an integer above the int64 maximum of
  // 9223372036854775807, and an exponent spelling.
  auto r = run({"pcap-policy", "create", "--config",
                R"({"name":"p","max_packet_size":1500.0,"big":12345678901234567890,"f":1e3})"});
  EXPECT_EQ(r.out, "PCAP policy create complete.\n");
  EXPECT_EQ(r.status, 0);
  auto req = ctl.Last("POST", "/v1/pcap-policy/");
  ASSERT_TRUE(req);
  // The body is sent with keys in sorted order; 1500.0 becomes 1500 and 1e3 becomes 1000, while
  // the oversized integer keeps all twenty digits.
  EXPECT_EQ(req->body, R"({"big":12345678901234567890,"f":1000,"max_packet_size":1500,"name":"p"})");
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "5");

  r = run({"pcap-policy", "update", "--config", R"({"name":"p"})"});
  // The update and delete messages carry no trailing newline, unlike the create message.
  EXPECT_EQ(r.out, "PCAP policy update complete.");
  EXPECT_EQ(ctl.Last("PATCH", "/v1/pcap-policy/")->Header("X-Org-Id").value_or(""), "5");

  r = run({"pcap-policy", "delete", "a b&c"});
  EXPECT_EQ(r.out, "PCAP policy delete complete.");
  req = ctl.Last("DELETE", "/v1/pcap-policy/");
  // The name is query-encoded, with the space as + and & as %26, so "a b&c" stays one name
  // parameter.
  EXPECT_EQ(req->query, "name=a+b%26c");
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "5");
}

TEST_F(PcapPolicy, RefusalsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"pcap-policy", "create"}, "error: --config parameter is required\n"},
      {{"pcap-policy", "update", "--config", ""}, "error: --config parameter is required\n"},
      {{"pcap-policy", "delete"},
       "must specify name.\nExample: ombrix-ctl pcap-policy delete policy-name"},
  };
  for (auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
  // "[1]" is well-formed JSON but not an object, and is still refused as a config.
  auto r = run({"pcap-policy", "create", "--config", "[1]"});
  EXPECT_EQ(r.err.rfind("error unmarshalling config: ", 0), 0u) << r.err;
  // Neither malformed JSON nor a valid object followed by trailing text is accepted.
  for (const char* bad : {"{nope", R"({"name":"p"} junk)"}) {
    r = run({"pcap-policy", "create", "--config", bad});
    EXPECT_EQ(r.err.rfind("error unmarshalling config: ", 0), 0u) << r.err;
    EXPECT_EQ(r.status, 1);
  }
  // None of the refused runs reached the controller.
  EXPECT_EQ(ctl.Count(), 0u);
  // The group alone prints its hint on standard output; the exit status is not checked here.
  EXPECT_EQ(run({"pcap-policy"}).out, "please run with 'create | update | delete | list'.\n");
}

// One record whose two capture types differ, whose time stamps carry different offsets, and whose
// SETUP_TIME is null.
constexpr const char* kList = R"({"OPT_STATUS":"SUCCESS","DATA":[
  {"ID":3,"NAME":"p1","STATE":1,"SOURCE_CAPTURE_TYPE":7,"DEST_CAPTURE_TYPE":1,
   "SOURCE_CLUSTER":"c1","SOURCE_PORT":80,"MAX_PACKET_SIZE":1500,"CAPTURE_DURATION":100,
   "CREATED_AT":"2024-01-01T08:00:00+08:00","UPDATED_AT":"2024-01-02T00:00:00Z",
   "LCUUID":"u","TEAM_ID":1,"USER_ID":2,"SETUP_TIME":null}]})";

TEST_F(PcapPolicy, ListAsYaml) {
  ctl.Route("GET", "/v1/pcap-policy/", Reply::JSON(kList));
  auto r = run({"pcap-policy", "list", "p 1", "-o", "yaml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ctl.Last("GET", "/v1/pcap-policy/")->query, "name=p+1");
  EXPECT_EQ(ctl.Last("GET", "/v1/pcap-policy/")->Header("X-Org-Id").value_or(""), "5");
  // YAML keys come out in lower case in a fixed order; capture type 7 prints as an empty string,
  // and source_compute_name appears even though the reply has no such field.
  EXPECT_EQ(r.out.rfind("- id: 3\n  name: p1\n  state: 1\n  source_capture_type: \"\"\n  source_compute_name: \"\"\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n  dest_capture_type: compute_resource\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  user_id: 2\n"), std::string::npos);
  // The null SETUP_TIME leaves no key containing "setup" anywhere in the output.
  EXPECT_EQ(r.out.find("setup"), std::string::npos);

  // A reply without DATA lists as an empty YAML sequence.
  ctl.Route("GET", "/v1/pcap-policy/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS"})"));
  EXPECT_EQ(run({"pcap-policy", "list", "-o", "yaml"}).out, "[]\n");
}

TEST_F(PcapPolicy, ListAsTable) {
  ctl.Route("GET", "/v1/pcap-policy/", Reply::JSON(kList));
  // "-o YAML" in capitals does not select YAML, so this run prints the table.
  auto r = run({"pcap-policy", "list", "-o", "YAML"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string head = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(head.substr(0, 4), "ID  ");
  EXPECT_NE(head.find("PAYLOAD截断"), std::string::npos) << head;
  // A blank line separates the heading from the first row, whose ID cell is 3.
  EXPECT_NE(r.out.find("\n\n3 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("集群:c1"), std::string::npos);
  EXPECT_LT(r.out.find("集群:c1"), r.out.find("端口:80"));
  EXPECT_NE(r.out.find("启用"), std::string::npos);
  // UPDATED_AT is printed exactly as the reply spells it.
  EXPECT_NE(r.out.find("2024-01-02T00:00:00Z"), std::string::npos);

  // A CREATED_AT with no time part makes the whole reply fail to unmarshal, and the run exits 1.
  ctl.Route("GET", "/v1/pcap-policy/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":[{"CREATED_AT":"2024-01-01"}]})"));
  r = run({"pcap-policy", "list"});
  EXPECT_EQ(r.err.rfind("Failed to unmarshal JSON: ", 0), 0u) << r.err;
  EXPECT_EQ(r.status, 1);
}

}  // namespace
