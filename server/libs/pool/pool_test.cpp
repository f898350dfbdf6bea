/*
 * Exercises LockFreePool and its helpers only through the public interface. Covered: the sizing
 * rules, counter naming and closing, the in-use gauges, how Get draws on lists, concurrent use,
 * reference-count releases and type naming. Each test makes its own pools, so counters from
 * earlier tests stay in AllCounters. The PoolLog fixture copies the "pool" logger into a string
 * and resets the hourly report clock, so each of its tests sees its first over-release logged.
 */
#include "server/libs/pool/pool.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <barrier>
#include <set>
#include <sstream>
#include <mutex>
#include <thread>

#include "server/libs/pool/reference_count.h"
#include "server/libs/utils/logger.h"

namespace ombrix::pooltest {

namespace pb {
struct Message {};
template <class T>
struct Box {};
}  // namespace pb

// A record of exactly N bytes, since a char array has no padding, so sizeof equals N and drives
// the size rule directly.
template <size_t N>
struct Sized {
  char bytes[N];
};

// Inherits ReferenceCount so ReleaseToPool can be used on it; owner records which thread holds it
// in the eight-thread test.
struct Rec : pool::ReferenceCount {
  int owner = 0;
  int value = 0;
};

// Its kPoolTypeName replaces the demangled name as the counter name.
struct Named {
  static constexpr const char* kPoolTypeName = "demo.Named";
  int x = 0;
};

// Builds an option-free pool for an N-byte record and returns the list size the automatic rule
// chose, checking that the rule gives the same initial count.
template <size_t N>
uint32_t autoListSize() {
  pool::LockFreePool<Sized<N>> p([] { return new Sized<N>{}; });
  EXPECT_EQ(p.counter().ObjectSize, N);
  EXPECT_EQ(p.counter().PoolSizePerCPU, p.counter().InitFullPoolSize);
  return p.counter().PoolSizePerCPU;
}

// Expected sizes are 65536 divided by the record size, rounded down: 1024 gives 64, 257 gives 255,
// 13107 gives 5. A quotient above 256 (32 bytes gives 2048) stays at 256, and 13108, whose
// quotient falls to 4, also gets 256.
TEST(PoolSizing, AutomaticRuleByRecordSize) {
  EXPECT_EQ(autoListSize<1024>(), 64u);
  EXPECT_EQ(autoListSize<257>(), 255u);
  EXPECT_EQ(autoListSize<256>(), 256u);
  EXPECT_EQ(autoListSize<13107>(), 5u);
  EXPECT_EQ(autoListSize<13108>(), 256u);
  EXPECT_EQ(autoListSize<32>(), 256u);
}

TEST(PoolSizing, Options) {
  using pool::OptionCounterNameSuffix;
  using pool::OptionInitFullPoolSize;
  using pool::OptionPoolSizePerCPU;
  struct Case {
    const char* name;
    size_t objectSize;
    std::vector<pool::Option> options;
    int listSize, initCount;
  };
  // Any option, even a suffix alone, turns off the size rule (1024 bytes keeps 256, not 64). A
  // list smaller than the initial count, or an initial count of 0 or less, sends both back to 256.
  // An initial count below the list size is kept.
  const Case cases[] = {
      {"both 16", 1024, {OptionPoolSizePerCPU{16}, OptionInitFullPoolSize{16}}, 16, 16},
      {"list below initial count", 1024, {OptionPoolSizePerCPU{16}}, 256, 256},
      {"initial count 0", 1024, {OptionInitFullPoolSize{0}}, 256, 256},
      {"negative initial count", 64, {OptionPoolSizePerCPU{8}, OptionInitFullPoolSize{-1}}, 256, 256},
      {"suffix only: no automatic rule", 1024, {OptionCounterNameSuffix{"x"}}, 256, 256},
      {"later option wins", 64, {OptionPoolSizePerCPU{8}, OptionInitFullPoolSize{4}, OptionPoolSizePerCPU{32}}, 32, 4},
      {"initial below list", 64, {OptionPoolSizePerCPU{300}, OptionInitFullPoolSize{10}}, 300, 10},
  };
  for (const Case& c : cases) {
    pool::PoolSizes s = pool::ComputePoolSizes(c.objectSize, c.options);
    EXPECT_EQ(s.poolSizePerCPU, c.listSize) << c.name;
    EXPECT_EQ(s.initFullPoolSize, c.initCount) << c.name;
  }
}

TEST(PoolCounter, NamesAndClosing) {
  pool::LockFreePool<Rec> first([] { return new Rec; }, {pool::OptionCounterNameSuffix{"-a"}});
  EXPECT_EQ(first.counter().Name, "pooltest.Rec-a");
  EXPECT_FALSE(first.counter().Closed());
  // A second pool with the same type and suffix takes over the name, which closes the first
  // counter.
  pool::LockFreePool<Rec> second([] { return new Rec; }, {pool::OptionCounterNameSuffix{"-a"}});
  EXPECT_TRUE(first.counter().Closed());
  EXPECT_FALSE(second.counter().Closed());

  pool::LockFreePool<Named> named([] { return new Named; });
  EXPECT_EQ(named.counter().Name, "demo.Named");
  auto all = pool::AllCounters();
  // At least three, because counters made by earlier tests are still listed; named was made last,
  // so it is at the back.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.back()->Name, "demo.Named");
}

TEST(PoolCounter, CountsGetsMinusPutsAndReportsGauges) {
  pool::LockFreePool<Sized<100>> p([] { return new Sized<100>{}; });
  auto* a = p.Get();
  auto* b = p.Get();
  auto* c = p.Get();
  p.Put(b);
  // Three Gets minus one Put leave 2 records of 100 bytes each, hence 200 bytes.
  EXPECT_EQ(p.counter().InUseObjects(), 2u);
  EXPECT_EQ(p.counter().InUseBytes(), 200u);
  auto value = p.counter().GetCounter();
  auto* rec = std::get_if<stats::CounterRecord>(&value);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->Fields.size(), 2u);
  EXPECT_EQ(rec->Fields[0].Tag, "in_use_objects,gauge");
  EXPECT_EQ(std::get<uint64_t>(rec->Fields[0].Value), 2u);
  EXPECT_EQ(rec->Fields[1].Tag, "in_use_bytes,gauge");
  EXPECT_EQ(std::get<uint64_t>(rec->Fields[1].Value), 200u);
  p.Put(a);
  p.Put(c);
  EXPECT_EQ(p.counter().InUseObjects(), 0u);
}

// Follows records through the lists of a pool of list size 4.
TEST(PoolLists, GetDrawsOnlyOnFullLists) {
  int allocs = 0;
  pool::LockFreePool<Rec> p([&] { allocs++; return new Rec; },
                            {pool::OptionPoolSizePerCPU{4}, pool::OptionInitFullPoolSize{4}});
  // Sizes of 4 keep every list small enough to count allocations one by one.
  EXPECT_EQ(allocs, 1);  // the constructor's check
  std::set<Rec*> first;
  for (int i = 0; i < 4; i++) first.insert(p.Get());
  EXPECT_EQ(first.size(), 4u);
  // Four Gets on an empty pool cost four allocations.
  EXPECT_EQ(allocs, 5);

  auto it = first.begin();
  Rec* a = *it++;
  p.Put(a);  // 1 of 4 in a list with room: not handed out again yet
  Rec* fresh = p.Get();
  // The only list with records was empty, so this one Get made four new records (allocs 5 to 9),
  // handed one out and kept three.
  EXPECT_EQ(allocs, 9);
  EXPECT_EQ(first.count(fresh), 0u);

  for (; it != first.end(); ++it) p.Put(*it);  // that list fills up and becomes full
  std::set<Rec*> later;
  // Seven Gets take the three left from that batch plus the four records just returned, with no
  // new allocation.
  for (int i = 0; i < 7; i++) later.insert(p.Get());
  EXPECT_EQ(allocs, 9);
  for (Rec* r : first) EXPECT_EQ(later.count(r), 1u);
  for (Rec* r : later) p.Put(r);
  p.Put(fresh);
}

// Records taken on one thread and put back on another while a third reads
// the gauges: the reading never wraps below 0 nor exceeds what was taken.
TEST(PoolThreads, GaugesStayWithinZeroAndTakenWhileRacing) {
  pool::LockFreePool<Rec> p([] { return new Rec; });
  constexpr int kRecords = 200000;
  std::mutex mu;
  std::vector<Rec*> handed;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> bad{0}, badBytes{0};
  std::thread reader([&] {
    while (!done.load()) {
      // InUseObjects must never exceed the records taken; a wrap below 0 would show as a huge
      // unsigned value here.
      uint64_t n = p.counter().InUseObjects();
      if (n > kRecords) bad = n;
      auto v = p.counter().GetCounter();
      // Field 1 is in_use_bytes, the second gauge GetCounter reports.
      uint64_t bytes = std::get<uint64_t>(std::get<stats::CounterRecord>(v).Fields[1].Value);
      if (bytes > kRecords * sizeof(Rec)) badBytes = bytes;
    }
  });
  std::thread putter([&] {
    // Loops, possibly over empty batches, until it has put back as many records as the main thread
    // takes.
    for (int put = 0; put < kRecords;) {
      std::vector<Rec*> batch;
      {
        std::lock_guard lock(mu);
        batch.swap(handed);
      }
      for (Rec* r : batch) p.Put(r);
      put += static_cast<int>(batch.size());
    }
  });
  // Gets happen on this thread and Puts on the putter's, so each thread's own share of the counts
  // drifts far from zero while their sum stays in range.
  for (int i = 0; i < kRecords; i++) {
    Rec* r = p.Get();
    std::lock_guard lock(mu);
    handed.push_back(r);
  }
  putter.join();
  // Set only after the putter joins, so the reader keeps racing through every Put.
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_EQ(badBytes.load(), 0u);
  EXPECT_EQ(p.counter().InUseObjects(), 0u);
  // A record that never came from this pool, put back: the gauge stays at 0.
  p.Put(new Rec);
  EXPECT_EQ(p.counter().InUseObjects(), 0u);
  EXPECT_EQ(p.counter().InUseBytes(), 0u);
}

TEST(PoolThreads, EightThreadsGetAndPut) {
  pool::LockFreePool<Rec> p([] { return new Rec; }, {pool::OptionPoolSizePerCPU{16}, pool::OptionInitFullPoolSize{8}});
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 1; t <= 8; t++) {
    // owner is stamped on Get and checked on Put, so a record handed to two threads at once raises
    // clashes.
    threads.emplace_back([&, t] {
      std::vector<Rec*> held;
      for (int i = 0; i < 20000; i++) {
        Rec* r = p.Get();
        if (r->owner != 0) clashes++;
        r->owner = t;
        r->value = i;
        held.push_back(r);
        // The batch put back grows and shrinks with i % 37, so lists fill and empty at varying
        // points on each thread.
        if (held.size() > static_cast<size_t>(i % 37)) {
          for (Rec* h : held) {
            if (h->owner != t) clashes++;
            // Cleared before Put so the next taker, on any thread, finds owner 0.
            h->owner = 0;
            p.Put(h);
          }
          held.clear();
        }
      }
      for (Rec* h : held) {
        h->owner = 0;
        p.Put(h);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_EQ(p.counter().InUseObjects(), 0u);
}

// A thread that outlives a pool must not touch the dead pool's cache when
// a new pool takes over its index, nor when it exits.
TEST(PoolThreads, ThreadOutlivesPool) {
  std::barrier sync(2);
  auto a = std::make_unique<pool::LockFreePool<Rec>>([] { return new Rec; });
  std::unique_ptr<pool::LockFreePool<Rec>> b;
  std::thread worker([&] {
    // Gives this thread per-thread state for pool a before a is destroyed.
    a->Put(a->Get());
    // The second wait keeps the worker parked until b exists.
    sync.arrive_and_wait();  // main destroys a, makes b
    sync.arrive_and_wait();
    Rec* r = b->Get();
    b->Put(r);
  });
  sync.arrive_and_wait();
  a.reset();
  b = std::make_unique<pool::LockFreePool<Rec>>([] { return new Rec; });
  sync.arrive_and_wait();
  worker.join();
  EXPECT_EQ(b->counter().InUseObjects(), 0u);
}

class PoolLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the time of the last report, so the first over-release in this test is logged
    // whatever earlier tests did.
    pool::detail::ResetDoubleReleaseReport();
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    utils::NamedLogger("pool")->sinks().push_back(sink_);
  }
  void TearDown() override {
    auto& sinks = utils::NamedLogger("pool")->sinks();
    // Detaches the sink so the logger no longer writes into out_ once the fixture is gone.
    std::erase(sinks, sink_);
  }
  int reports() const {
    std::string s = out_.str();
    int n = 0;
    // Counts how many over-release reports reached the sink.
    for (size_t pos = 0; (pos = s.find("maybe double released", pos)) != std::string::npos; pos++) n++;
    return n;
  }
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST_F(PoolLog, SubReferenceCountReportsOverReleaseOnceAnHour) {
  pool::ReferenceCount c;
  c.Reset();
  c.AddReferenceCount();
  // Count goes 1, 2, then 1; the next Sub reaches 0 and returns false without a report; the one
  // after reaches -1 and is reported; a further drop to -2 within the hour is not.
  EXPECT_TRUE(c.SubReferenceCount());
  EXPECT_FALSE(c.SubReferenceCount());
  EXPECT_EQ(reports(), 0);
  EXPECT_FALSE(c.SubReferenceCount());
  EXPECT_EQ(c.GetReferenceCount(), -1);
  EXPECT_EQ(reports(), 1);
  EXPECT_NE(out_.str().find("reference (-1) maybe double released\n"), std::string::npos);
  EXPECT_FALSE(c.SubReferenceCount());
  EXPECT_EQ(reports(), 1);
}

TEST_F(PoolLog, ReleaseToPoolRecyclesOnlyAtExactlyZero) {
  pool::LockFreePool<Rec> p([] { return new Rec; });
  int clears = 0;
  auto clear = [&](Rec& r) {
    clears++;
    r = Rec{};
  };
  Rec* r = p.Get();
  r->Reset();
  r->AddReferenceCountN(2);  // three holders
  r->value = 7;
  // Reset sets 1 and AddReferenceCountN(2) makes 3, so the first two releases leave 2 and then 1.
  EXPECT_EQ(pool::ReleaseToPool(p, r, clear), pool::ReleaseResult::stillReferenced);
  EXPECT_EQ(pool::ReleaseToPool(p, r, clear), pool::ReleaseResult::stillReferenced);
  EXPECT_EQ(p.counter().InUseObjects(), 1u);
  // The third release reaches exactly 0: clear runs once and the record goes back to the pool.
  EXPECT_EQ(pool::ReleaseToPool(p, r, clear), pool::ReleaseResult::recycle);
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(r->value, 0);
  EXPECT_EQ(p.counter().InUseObjects(), 0u);

  // A late fourth release finds the cleared record (count 0): it is reported
  // and not put into the pool a second time.
  EXPECT_EQ(pool::ReleaseToPool(p, r, clear), pool::ReleaseResult::overReleased);
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(p.counter().InUseObjects(), 0u);
  EXPECT_EQ(reports(), 1);
}

TEST(PoolTypeName, InnermostNamespaceAndType) {
  EXPECT_EQ(pool::PoolTypeName<Rec>(), "pooltest.Rec");
  EXPECT_EQ(pool::PoolTypeName<Named>(), "demo.Named");
  EXPECT_EQ(pool::PoolTypeName<int>(), "int");
  // The package of a nested namespace is its last part alone.
  EXPECT_EQ(pool::PoolTypeName<pb::Message>(), "pb.Message");
  // Only the name outside the angle brackets is shortened; the template argument keeps its full
  // name with "::".
  EXPECT_EQ(pool::PoolTypeName<pb::Box<pb::Message>>(), "pb.Box<ombrix::pooltest::pb::Message>");
}

}  // namespace ombrix::pooltest
