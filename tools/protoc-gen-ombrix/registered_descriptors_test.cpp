// Every schema file the packages register carries a descriptor that
// inflates and builds: the registry does not inflate them at start-up, so
// this is where a bad one is caught.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ombrix_options.pb.h"  // libprotobuf's code of our options schema

#include "message/common/common.pb.h"
#include "message/controller/controller.pb.h"
#include "message/pelorin/pelorin.pb.h"
#include "message/runtime/gzip.h"
#include "message/runtime/registry.h"
#include "server/libs/datatype/pb/flow_log.pb.h"
#include "server/libs/datatype/prompb/remote.pb.h"
#include "server/libs/datatype/prompb/types.pb.h"
#include "server/libs/flow-metrics/pb/metric.pb.h"
#include "server/libs/stats/pb/stats.pb.h"

namespace ombrix::proto {
namespace {

namespace gpb = google::protobuf;

TEST(RegisteredDescriptors, EveryOneInflatesAndBuilds) {
  common::InitCommon();
  pelorin::InitPelorin();
  controller::InitController();
  stats::pb::InitStats();
  datatype::pb::InitFlowLog();
  flow_metrics::pb::InitMetric();
  datatype::prompb::InitRemote();
  datatype::prompb::InitTypes();

  const std::vector<std::string> names = GlobalRegistry().FileNames();
  EXPECT_EQ(names, (std::vector<std::string>{"common.proto", "controller.proto", "flow_log.proto", "metric.proto",
                                             "pelorin.proto", "remote.proto", "stats.proto", "types.proto"}));
  std::map<std::string, gpb::FileDescriptorProto> pending;
  for (const std::string& name : names) {
    auto gz = GlobalRegistry().FileDescriptor(name);
    ASSERT_TRUE(gz) << name;
    auto raw = Gunzip(*gz);
    ASSERT_TRUE(raw) << name << ": " << raw.error().text();
    gpb::FileDescriptorProto file;
    ASSERT_TRUE(file.ParseFromString(*raw)) << name;
    EXPECT_EQ(file.name(), name);
    pending.emplace(name, std::move(file));
  }
  // Built in the order of their imports, each after the files it imports;
  // the options schema they import is no schema of a package, and comes
  // from libprotobuf's own code of it.
  gpb::DescriptorPool pool;
  ASSERT_GT(ombrix::options::nullable.number(), 0);  // links the options schema in
  for (const char* dep : {"google/protobuf/descriptor.proto", "ombrix_options.proto"}) {
    const gpb::FileDescriptor* f = gpb::DescriptorPool::generated_pool()->FindFileByName(dep);
    ASSERT_NE(f, nullptr) << dep;
    gpb::FileDescriptorProto p;
    f->CopyTo(&p);
    ASSERT_NE(pool.BuildFile(p), nullptr) << dep;
  }
  while (!pending.empty()) {
    bool progress = false;
    for (auto it = pending.begin(); it != pending.end();) {
      bool ready = true;
      for (const std::string& dep : it->second.dependency()) ready = ready && pool.FindFileByName(dep) != nullptr;
      if (!ready) {
        ++it;
        continue;
      }
      const gpb::FileDescriptor* built = pool.BuildFile(it->second);
      ASSERT_NE(built, nullptr) << it->first;
      EXPECT_GT(built->message_type_count(), 0) << it->first;
      it = pending.erase(it);
      progress = true;
    }
    ASSERT_TRUE(progress) << pending.size() << " descriptors import files nobody registered, first "
                          << pending.begin()->first;
  }
}

}  // namespace
}  // namespace ombrix::proto
