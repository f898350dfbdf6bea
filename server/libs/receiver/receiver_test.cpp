/*
 * Tests the receiver package: how a RecvBuffer prints with no address, an IPv4 address and an IPv6
 * address, that its reference hooks hold nothing, the ServerType names including an out-of-range
 * value, and that Init leaves every buffer pool unmade until its first Get.
 */
#include "server/libs/receiver/receiver.h"

#include <gtest/gtest.h>

namespace ombrix::receiver {
namespace {

TEST(Receiver, RecordsAndNames) {
  RecvBuffer b;
  b.Buffer = {'h', 'i'};
  EXPECT_EQ(b.String(), "IP:<nil> hi\n");
  b.IP = {10, 0, 0, 1};
  EXPECT_EQ(b.String(), "IP:10.0.0.1 hi\n");
  b.IP.assign(16, 0);
  b.IP[15] = 1;
  // Sixteen bytes with only the last one set print in the shortened IPv6 form, here "::1".
  EXPECT_EQ(b.String(), "IP:::1 hi\n");
  EXPECT_FALSE(b.SubReferenceCount());
  EXPECT_STREQ(String(UDP), "UDP");
  EXPECT_STREQ(String(TCP), "TCP");
  EXPECT_STREQ(String(TCP_UDP), "TCP && UDP");
  EXPECT_STREQ(String(ServerType(3)), "Unknown");
}

TEST(Receiver, BufferPoolsAreMadeOnFirstGet) {
  Init();
  // All six pools are checked before any Get, because a Get makes its pool and would hide a pool
  // that Init had already made.
  for (size_t i = 0; i < kBufferPools.size(); i++) EXPECT_FALSE(BufferPool(i).Made()) << i;
  const char* suffixes[] = {"_2K", "_8K", "_64K", "_256K", "_512K", "_0K"};
  for (size_t i = 0; i < kBufferPools.size(); i++) {
    RecvBuffer* b = BufferPool(i).Get();
    EXPECT_EQ(b->Buffer.size(), kBufferPools[i].size);
    auto& c = BufferPool(i).pool().counter();
    EXPECT_EQ(c.Name, std::string("receiver.RecvBuffer") + suffixes[i]);
    EXPECT_EQ(c.PoolSizePerCPU, uint32_t(kBufferPools[i].count));
    EXPECT_EQ(c.InitFullPoolSize, uint32_t(kBufferPools[i].count));
    BufferPool(i).Put(b);
  }
}

}  // namespace
}  // namespace ombrix::receiver
