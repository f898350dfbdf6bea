#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <thread>
#include <tuple>

#include "server/libs/hmap/lru/u128_lru.h"

namespace ombrix::lru {
namespace {

using Entry = std::tuple<uint64_t, uint64_t, int>;

template <class V>
std::vector<std::tuple<uint64_t, uint64_t, V>> walk(U128LRU<V>& m) {
  std::vector<std::tuple<uint64_t, uint64_t, V>> out;
  // A broken time list may loop: stop it rather than hang.
  m.Walk([&](uint64_t k0, uint64_t k1, const V& v) {
    if (out.size() > static_cast<size_t>(m.Size())) throw std::runtime_error("time list longer than Size");
    out.emplace_back(k0, k1, v);
  });
  return out;
}

// 16 bytes per key, each half most significant byte first.
std::vector<uint8_t> chainBytes(std::initializer_list<std::pair<uint64_t, uint64_t>> keys) {
  std::vector<uint8_t> out;
  for (auto [k0, k1] : keys) {
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(k0 >> s));
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(k1 >> s));
  }
  return out;
}

TEST(U128LRU, EvictsTheLeastRecentlyUsed) {
  for (bool peek : {false, true}) {
    SCOPED_TRACE(peek ? "peek" : "get");
    U128LRU<int> m("evict", 3, 8);
    m.Add(1, 0, 10);  // A
    m.Add(2, 0, 20);  // B
    m.Add(3, 0, 30);  // C
    EXPECT_EQ(m.Get(1, 0, peek), 10);
    m.Add(4, 0, 40);  // D
    EXPECT_EQ(m.Size(), 3);
    if (peek) {
      EXPECT_EQ(walk(m), (std::vector<Entry>{{4, 0, 40}, {3, 0, 30}, {2, 0, 20}}));
      EXPECT_FALSE(m.Get(1, 0, true));
    } else {
      EXPECT_EQ(walk(m), (std::vector<Entry>{{4, 0, 40}, {1, 0, 10}, {3, 0, 30}}));
      EXPECT_FALSE(m.Get(2, 0, true));
    }
  }
}

TEST(U128LRU, AddReplacesAndAddOrGetHandsOutTheStoredValue) {
  U128LRU<std::string> m("addorget", 4, 4);
  m.Add(7, 7, "first");
  m.Add(7, 7, "second");
  EXPECT_EQ(m.Size(), 1);
  EXPECT_EQ(m.Get(7, 7, false), "second");

  EXPECT_EQ(m.AddOrGet(8, 1, "inserted"), nullptr);
  EXPECT_EQ(m.Get(8, 1, true), "inserted");
  m.Add(9, 1, "newest");
  std::string* v = m.AddOrGet(8, 1, "ignored");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, "inserted");
  *v = "overwritten";  // used before the next operation, as documented
  EXPECT_EQ(m.Get(8, 1, true), "overwritten");
  // AddOrGet refreshed the entry.
  EXPECT_EQ(std::get<0>(walk(m).front()), 8u);
  EXPECT_FALSE(m.Get(1, 1, false));
  m.Remove(1, 1);  // missing: nothing changes
  EXPECT_EQ(m.Size(), 3);
}

TEST(U128LRU, ScanCountersAndPeriods) {
  // One hash slot: every key is on one chain, newest first.
  U128LRU<int> m("scan", 10, 1);
  m.Add(1, 0, 1);
  m.Add(2, 0, 2);
  m.Add(3, 0, 3);
  m.Add(4, 0, 4);  // chain 4 3 2 1
  Counter c = m.TakeCounter();
  EXPECT_EQ(c.Miss, 4);
  EXPECT_EQ(c.totalScan, 0 + 1 + 2 + 3);
  EXPECT_EQ(c.Max, 4);  // the failed Add on a chain of 3 makes one of 4

  // Peeks leave the chain as it is: scans 4, 3, 2, 1.
  for (uint64_t k : {1, 2, 3, 4}) ASSERT_TRUE(m.Get(k, 0, true));
  c = m.TakeCounter();
  EXPECT_EQ(c.scanTimes, 4);
  EXPECT_EQ(c.totalScan, 10);
  EXPECT_EQ(c.AvgScan, 2);
  EXPECT_EQ(c.Hit, 4);
  EXPECT_EQ(c.Miss, 0);
  EXPECT_EQ(c.Max, 4);
  EXPECT_EQ(c.Size, 4);

  // A period without lookups.
  c = m.TakeCounter();
  EXPECT_EQ(c.scanTimes, 0);
  EXPECT_EQ(c.AvgScan, 0);
  EXPECT_EQ(c.Max, 0);
  EXPECT_EQ(c.Size, 4);

  // A found entry moves to the chain's front: the next lookup scans one node.
  ASSERT_TRUE(m.Get(2, 0, false));  // third node
  ASSERT_TRUE(m.Get(2, 0, false));
  c = m.TakeCounter();
  EXPECT_EQ(c.totalScan, 3 + 1);
  EXPECT_EQ(c.Max, 3);

  // Failed lookups on a chain of 2: an Add counts the chain it makes.
  U128LRU<int> two("two", 10, 1);
  two.Add(1, 0, 1);
  two.Add(2, 0, 2);
  two.TakeCounter();
  EXPECT_FALSE(two.Get(9, 0, false));
  c = two.TakeCounter();
  EXPECT_EQ(c.totalScan, 2);
  EXPECT_EQ(c.Max, 2);
  two.Add(9, 0, 9);
  c = two.TakeCounter();
  EXPECT_EQ(c.totalScan, 2);
  EXPECT_EQ(c.Max, 3);
  EXPECT_EQ(c.Miss, 1);
  // Remove counts nothing.
  two.Remove(1, 0);
  c = two.TakeCounter();
  EXPECT_EQ(c.scanTimes, 0);

  // The record the statistics reporter reads.
  two.Get(2, 0, false);
  stats::CounterValue v = two.GetCounter();
  ASSERT_TRUE(std::holds_alternative<stats::CounterRecord>(v));
  const auto& fields = std::get<stats::CounterRecord>(v).Fields;
  ASSERT_EQ(fields.size(), 7u);
  const char* tags[] = {"max-bucket", "size", "avg-scan", "hit", "miss"};
  const int64_t values[] = {2, 2, 2, 1, 0};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(fields[i].Tag, tags[i]);
    EXPECT_TRUE(fields[i].Exported);
    EXPECT_EQ(fields[i].Value, stats::StatValue(values[i])) << tags[i];
  }
  EXPECT_FALSE(fields[5].Exported);
  EXPECT_FALSE(fields[6].Exported);
}

TEST(U128LRU, CollisionChainIsRecordedOnceUntilRead) {
  U128LRU<int> m("chain", 10, 1);
  m.SetCollisionChainDebugThreshold(2);
  m.Add(1, 0x0102030405060708, 1);  // chain of 1 made: below the threshold
  EXPECT_TRUE(m.GetCollisionChain().empty());
  m.Add(2, 0, 2);  // failed Add on a one-node chain: the searched key, then the node
  const auto first = chainBytes({{2, 0}, {1, 0x0102030405060708}});
  ASSERT_EQ(first.size(), 32u);
  m.Add(3, 0, 3);  // disarmed until the chain is read: not recorded
  EXPECT_EQ(m.GetCollisionChain(), first);
  EXPECT_TRUE(m.GetCollisionChain().empty());

  // A hit at position 2 records the first two nodes of the chain 3 2 1.
  ASSERT_TRUE(m.Get(2, 0, true));
  EXPECT_EQ(m.GetCollisionChain(), chainBytes({{3, 0}, {2, 0}}));

  // A failed Get records the whole chain, without the searched key.
  EXPECT_FALSE(m.Get(5, 5, true));
  EXPECT_EQ(m.GetCollisionChain(), chainBytes({{3, 0}, {2, 0}, {1, 0x0102030405060708}}));

  // Threshold 0 switches recording off; a positive one re-arms it.
  m.SetCollisionChainDebugThreshold(0);
  m.Add(6, 0, 6);
  EXPECT_TRUE(m.GetCollisionChain().empty());
  m.SetCollisionChainDebugThreshold(5);
  EXPECT_TRUE(m.Get(1, 0x0102030405060708, true));  // fourth of 6 3 2 1: below 5
  EXPECT_TRUE(m.GetCollisionChain().empty());
  m.Add(7, 0, 7);  // chain of 4 becomes 5
  EXPECT_EQ(m.GetCollisionChain(),
            chainBytes({{7, 0}, {6, 0}, {3, 0}, {2, 0}, {1, 0x0102030405060708}}));
  EXPECT_EQ(m.KeySize(), 16);
  EXPECT_EQ(m.ID(), "chain");
}

TEST(U128LRU, RemovalKeepsTheRunWithoutHoles) {
  U128LRU<int> m("run", 10, 1);
  for (uint64_t k = 1; k <= 4; ++k) m.Add(k, 0, static_cast<int>(k));  // positions 0..3
  m.Remove(1, 0);  // the run's first node: the others stay
  EXPECT_EQ(m.BufferStartIndex(), 1);
  EXPECT_EQ(m.BufferEndIndex(), 4);
  EXPECT_EQ(walk(m), (std::vector<Entry>{{4, 0, 4}, {3, 0, 3}, {2, 0, 2}}));

  m.Remove(3, 0);  // the first node (key 2) moves into the freed position
  EXPECT_EQ(m.BufferStartIndex(), 2);
  EXPECT_EQ(m.Size(), 2);
  EXPECT_EQ(walk(m), (std::vector<Entry>{{4, 0, 4}, {2, 0, 2}}));
  // Its chain and time links were re-pointed: lookups and eviction work.
  EXPECT_EQ(m.Get(2, 0, false), 2);
  EXPECT_EQ(m.Get(4, 0, true), 4);
  m.Add(5, 0, 5);
  EXPECT_EQ(walk(m), (std::vector<Entry>{{5, 0, 5}, {2, 0, 2}, {4, 0, 4}}));
  m.Remove(4, 0);  // the tail
  m.Remove(5, 0);  // the head
  EXPECT_EQ(walk(m), (std::vector<Entry>{{2, 0, 2}}));
  m.Remove(2, 0);
  EXPECT_EQ(m.Size(), 0);
  EXPECT_TRUE(walk(m).empty());
  m.Add(9, 0, 9);
  EXPECT_EQ(walk(m), (std::vector<Entry>{{9, 0, 9}}));
}

TEST(U128LRU, BlocksComeAndGoWithTheRun) {
  U128LRU<int> m("blocks", 600, 1024);
  EXPECT_EQ(m.BlocksInUse(), 0);
  for (uint64_t k = 0; k < 600; ++k) m.Add(k, 1, static_cast<int>(k));
  EXPECT_EQ(m.BlocksInUse(), 3);  // positions 0..599
  for (uint64_t k = 0; k < 255; ++k) m.Remove(k, 1);
  EXPECT_EQ(m.BlocksInUse(), 3);
  m.Remove(255, 1);  // the start passes the block's last position
  EXPECT_EQ(m.BlocksInUse(), 2);
  EXPECT_EQ(m.BufferStartIndex(), 256);

  // Round the ring many times at capacity: the newest 600 stay.
  for (uint64_t k = 600; k < 5000; ++k) {
    m.Add(k, 1, static_cast<int>(k));
    ASSERT_LE(m.BlocksInUse(), 4);
  }
  EXPECT_EQ(m.Size(), 600);
  EXPECT_FALSE(m.Get(4399, 1, true));
  EXPECT_EQ(m.Get(4400, 1, true), 4400);
  EXPECT_EQ(m.Get(4999, 1, true), 4999);

  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.BlocksInUse(), 0);
  EXPECT_FALSE(m.Get(4999, 1, true));
  int calls = 0;
  m.Walk([&](uint64_t, uint64_t, int) { ++calls; });
  EXPECT_EQ(calls, 0);
  m.Add(1, 1, 1);
  EXPECT_EQ(walk(m), (std::vector<Entry>{{1, 1, 1}}));
}

TEST(U128LRU, WalkSurvivesRemovalOfTheVisitedEntry) {
  struct Case {
    const char* name;
    bool (*drop)(uint64_t key);
  } cases[] = {
      {"every entry", [](uint64_t) { return true; }},
      {"every other entry", [](uint64_t k) { return k % 2 == 0; }},
      {"every third entry", [](uint64_t k) { return k % 3 == 1; }},
  };
  for (const Case& c : cases) {
    // 900 adds into room for 600: the run starts inside a block, and its
    // first node sits last in its block at some point of the walk.
    for (int added : {600, 900}) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(added));
      U128LRU<int> m("walk-remove", 600, 64);
      for (int k = 0; k < added; ++k) m.Add(static_cast<uint64_t>(k), 7, k);
      const std::vector<Entry> before = walk(m);
      std::vector<Entry> visited, kept;
      m.Walk([&](uint64_t k0, uint64_t k1, int v) {
        ASSERT_LE(visited.size(), before.size());
        visited.emplace_back(k0, k1, v);
        if (c.drop(k0)) {
          m.Remove(k0, k1);
        } else {
          kept.emplace_back(k0, k1, v);
        }
      });
      EXPECT_EQ(visited, before);
      EXPECT_EQ(walk(m), kept);
      EXPECT_EQ(m.Size(), static_cast<int>(kept.size()));
      for (const auto& [k0, k1, v] : kept) EXPECT_EQ(m.Get(k0, k1, true), v);
    }
  }
}

TEST(U128LRU, ClearRearmsChainRecordingAndKeepsCounters) {
  U128LRU<int> m("clear", 4, 1);
  m.SetCollisionChainDebugThreshold(1);
  m.Add(1, 0, 1);  // recorded: a chain of 1 made
  m.Add(2, 0, 2);
  m.Clear();
  m.Add(3, 0, 3);
  EXPECT_EQ(m.GetCollisionChain(), chainBytes({{3, 0}}));
  EXPECT_EQ(m.TakeCounter().Miss, 3);
}

// Against a plain list model: random operations on small key spaces, with
// shared chains and the ring wrapping many times.
TEST(U128LRU, MatchesAReferenceModel) {
  struct Config {
    int capacity, slots, keys, ops;
  } configs[] = {{1, 1, 3, 2000}, {3, 1, 8, 5000}, {300, 16, 700, 30000}, {257, 2, 400, 30000}};
  for (const Config& cfg : configs) {
    SCOPED_TRACE(cfg.capacity);
    std::mt19937_64 rng(cfg.capacity * 7919 + cfg.slots);
    U128LRU<int> m("model", cfg.capacity, cfg.slots);
    std::list<Entry> model;  // most recent first
    auto locate = [&](uint64_t k0, uint64_t k1) {
      return std::find_if(model.begin(), model.end(), [&](const Entry& e) {
        return std::get<0>(e) == k0 && std::get<1>(e) == k1;
      });
    };
    auto insert = [&](uint64_t k0, uint64_t k1, int v) {
      if (static_cast<int>(model.size()) >= cfg.capacity) model.pop_back();
      model.emplace_front(k0, k1, v);
    };
    for (int op = 0; op < cfg.ops; ++op) {
      uint64_t k = rng() % static_cast<uint64_t>(cfg.keys);
      uint64_t k0 = k / 3, k1 = k % 3;
      int v = static_cast<int>(rng() % 1000);
      auto it = locate(k0, k1);
      switch (rng() % 10) {
        case 0:
        case 1:
        case 2:
          m.Add(k0, k1, v);
          if (it != model.end()) model.erase(it);
          insert(k0, k1, v);
          break;
        case 3:
        case 4: {
          int* p = m.AddOrGet(k0, k1, v);
          ASSERT_EQ(p != nullptr, it != model.end());
          if (p) {
            ASSERT_EQ(*p, std::get<2>(*it));
            *p = v + 1;
            model.splice(model.begin(), model, it);
            std::get<2>(model.front()) = v + 1;
          } else {
            insert(k0, k1, v);
          }
          break;
        }
        case 5:
        case 6:
        case 7: {
          bool peek = rng() % 2;
          std::optional<int> got = m.Get(k0, k1, peek);
          ASSERT_EQ(got.has_value(), it != model.end());
          if (got) {
            ASSERT_EQ(*got, std::get<2>(*it));
            if (!peek) model.splice(model.begin(), model, it);
          }
          break;
        }
        case 8:
          m.Remove(k0, k1);
          if (it != model.end()) model.erase(it);
          break;
        case 9:
          if (rng() % 50 == 0) {
            m.Clear();
            model.clear();
          }
          break;
      }
      ASSERT_EQ(m.Size(), static_cast<int>(model.size()));
      ASSERT_EQ(walk(m), std::vector<Entry>(model.begin(), model.end())) << "op " << op;
      ASSERT_LE(m.BlocksInUse(), (m.Size() + 255) / 256 + 1);
    }
  }
}

TEST(U128LRU, CountersAndChainsTakenWhileTheOwnerCounts) {
  U128LRU<int> m("threads", 1000, 256);
  constexpr int kLookups = 200000;
  std::atomic<bool> done{false};
  int64_t seen = 0;
  std::thread stats([&] {
    while (!done.load()) {
      Counter c = m.TakeCounter();
      seen += c.Hit + c.Miss;
      std::this_thread::yield();
    }
  });
  int chains = 0;
  bool chainSizesOK = true;
  m.SetCollisionChainDebugThreshold(3);
  std::thread inspector([&] {
    while (!done.load()) {
      std::vector<uint8_t> chain = m.GetCollisionChain();
      if (!chain.empty()) {
        ++chains;
        chainSizesOK = chainSizesOK && chain.size() >= 48 && chain.size() % 16 == 0;
      }
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < kLookups; ++i) {
    if (i % 2) {
      m.Add(static_cast<uint64_t>(i % 3000), 0, i);
    } else {
      m.Get(static_cast<uint64_t>(i % 3000), 0, false);
    }
  }
  done.store(true);
  stats.join();
  inspector.join();
  Counter last = m.TakeCounter();
  EXPECT_EQ(seen + last.Hit + last.Miss, kLookups);
  EXPECT_TRUE(chainSizesOK);
  EXPECT_GT(chains + static_cast<int>(!m.GetCollisionChain().empty()), 0);
}

TEST(U128LRU, CloseEndsInspectionNotUse) {
  auto registered = [](const hmap::Debug* d) {
    auto items = hmap::HmapDebugger().Items();
    return std::count(items.begin(), items.end(), d);
  };
  const hmap::Debug* gone = nullptr;
  {
    U128LRU<int> m("close", 4, 4);
    gone = &m;
    EXPECT_EQ(registered(&m), 1);
    EXPECT_FALSE(m.Closed());
    U128LRU<int>& same = m.NoStats();
    EXPECT_EQ(&same, &m);
    EXPECT_TRUE(m.Closed());
    EXPECT_EQ(registered(&m), 0);
    m.Add(1, 2, 3);
    EXPECT_EQ(m.Get(1, 2, false), 3);
    m.Close();
    EXPECT_TRUE(m.Closed());

    U128LRU<int> other("other", 4, 4);
    EXPECT_EQ(registered(&other), 1);
  }
  EXPECT_EQ(registered(gone), 0);
}

}  // namespace
}  // namespace ombrix::lru
