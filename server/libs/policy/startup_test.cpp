// The start-up-only packages: each has its named logger.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "server/controller/db/mysql/common/common.h"
#include "server/ingester/config/config.h"
#include "server/ingester/pkg/ckwriter/ckwriter.h"
#include "server/ingester/prometheus/config/config.h"
#include "server/libs/cache/cache.h"
#include "server/libs/grpc/grpc.h"
#include "server/libs/kubernetes/kubernetes.h"
#include "server/libs/policy/policy.h"
#include "server/libs/utils/logger.h"

namespace ombrix {
namespace {

// Checks that each start-up package's logger has its expected name and is the one spdlog's
// registry returns for it, and that grpc warnings carry the caller's file and line.
TEST(StartUpPackages, NamedLoggers) {
  struct Case {
    spdlog::logger& log;
    const char* name;
  };
  const Case cases[] = {
      {db::mysql::common::Log(), "db.mysql.common"},
      {cache::Log(), "cache"},
      {policy::Log(), "policy"},
      {libs::grpc::Log().Base(), "grpc"},
      {kubernetes::Log(), "kubernetes"},
      {ingester::config::Log(), "config"},
      {ingester::prometheus::config::Log(), "prometheus.config"},
      {ingester::ckwriter::Log(), "ckwriter"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.log.name(), c.name);
    // Same object: the logger was registered under that name, not only built with it.
    EXPECT_EQ(spdlog::get(c.name).get(), &c.log) << c.name;
  }
  EXPECT_EQ(policy::STANDARD_NETMASK, 0xFFFF0000u);
}

TEST(StartUpPackages, GrpcLinesNameTheCaller) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  // %s and %# print the base name and line number of the logging call.
  sink->set_pattern("%s:%# %l %v");
  auto& base = libs::grpc::Log().Base();
  base.sinks().push_back(sink);
  libs::grpc::Log().Warning("dial failed");
  // Taken off at once, so later logging on this shared logger does not write into the local
  // stream.
  base.sinks().pop_back();
  // __LINE__ - 2 is the line of the Warning call two lines above.
  EXPECT_NE(out.str().find("startup_test.cpp:" + std::to_string(__LINE__ - 2) + " warning dial failed"),
            std::string::npos)
      << out.str();
}

}  // namespace
}  // namespace ombrix
