// Characters of ambiguous East Asian width take two columns under an East
// Asian locale and one otherwise; the first set of LC_ALL, LC_CTYPE, LANG
// decides.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix {
namespace {

using fixture::FakeController;
using fixture::Reply;
using fixture::RunCtl;

TEST(LocaleWidth, AmbiguousCharactersFollowTheLocale) {
  FakeController ctl;
  ASSERT_TRUE(ctl.ok()) << ctl.Error();
  // Five ambiguous characters: 5 columns, or 10 under an East Asian locale.
  ctl.Route("GET", "/v1/vtaps/",
            Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":[{"ID":1,"NAME":"±±±±±"}]})"));
  struct Case {
    std::vector<std::string> env;
    std::string header;  // the ID and NAME cells of the heading
  };
  for (const auto& c : std::vector<Case>{
           {{"LC_ALL=C"}, "ID   NAME    "},
           {{"LC_ALL=ja_JP.UTF-8"}, "ID   NAME         "},
           {{"LC_ALL=", "LC_CTYPE=ko_KR.UTF-8", "LANG=C"}, "ID   NAME         "},
           {{"LC_ALL=", "LC_CTYPE=", "LANG=zh_CN"}, "ID   NAME         "},
           {{"LC_ALL=en_US.UTF-8", "LANG=zh_CN.UTF-8"}, "ID   NAME    "},
           {{"LC_ALL=", "LC_CTYPE=", "LANG=jam"}, "ID   NAME    "},
       }) {
    fixture::RunOptions opt;
    opt.env = c.env;
    auto r = RunCtl({"--ip", "127.0.0.1", "--api-port", std::to_string(ctl.Port()), "--timeout",
                     "5s", "agent", "list"},
                    opt);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err.substr(0, c.header.size()), c.header) << c.env.back() << "\n" << r.err;
    EXPECT_EQ(r.out.substr(0, 15), "1    ±±±±±") << c.env.back();
  }
}

}  // namespace
}  // namespace ombrix
