#include "server/libs/pool/pool.h"

#include <cxxabi.h>

#include <cstdlib>
#include <variant>

namespace ombrix::pool {

PoolSizes ComputePoolSizes(size_t objectSize, const std::vector<Option>& options) {
  PoolSizes s{POOL_SIZE_PER_CPU, INIT_FULL_POOL_SIZE, ""};
  for (const Option& o : options) {
    if (auto* p = std::get_if<OptionPoolSizePerCPU>(&o)) s.poolSizePerCPU = p->value;
    if (auto* p = std::get_if<OptionInitFullPoolSize>(&o)) s.initFullPoolSize = p->value;
    if (auto* p = std::get_if<OptionCounterNameSuffix>(&o)) s.suffix = p->value;
  }
  if (s.poolSizePerCPU < s.initFullPoolSize || s.initFullPoolSize <= 0) {
    s.poolSizePerCPU = POOL_SIZE_PER_CPU;
    s.initFullPoolSize = INIT_FULL_POOL_SIZE;
  }
  // Only a pool made without any option sizes its lists to about 64 KiB.
  if (options.empty() && objectSize > 0) {
    size_t q = OPTIMAL_BLOCK_SIZE / objectSize;
    if (q > 4 && q < POOL_SIZE_PER_CPU) {
      s.poolSizePerCPU = static_cast<int>(q);
      s.initFullPoolSize = static_cast<int>(q);
    }
  }
  return s;
}

Counter::Counter(std::string name, uint64_t objectSize, uint32_t poolSizePerCPU, uint32_t initFullPoolSize)
    : Name(std::move(name)),
      ObjectSize(objectSize),
      PoolSizePerCPU(poolSizePerCPU),
      InitFullPoolSize(initFullPoolSize) {}

uint64_t Counter::InUseObjects() const {
  std::lock_guard lock(mu_);
  // Every Put read before every Get: a record's Get happens before its Put,
  // so a Put seen here brings its Get into view and the difference cannot
  // run below the true count from a race with the two threads.
  uint64_t puts = 0, gets = 0;
  for (const auto& s : slots_) puts += s->puts.load(std::memory_order_acquire);
  for (const auto& s : slots_) gets += s->gets.load(std::memory_order_acquire);
  // A record that never came from Get may be put, so the true difference can
  // itself be negative: report 0 then.
  return gets > puts ? gets - puts : 0;
}

uint64_t Counter::InUseBytes() const { return InUseObjects() * ObjectSize; }

bool Counter::Closed() { return closed_.load(std::memory_order_relaxed); }

stats::CounterValue Counter::GetCounter() {
  uint64_t objects = InUseObjects();
  return stats::CounterRecord{{
      {"in_use_objects,gauge", true, objects},
      {"in_use_bytes,gauge", true, objects * ObjectSize},
  }};
}

Counter::Slot* Counter::NewSlot() {
  std::lock_guard lock(mu_);
  slots_.push_back(std::make_unique<Slot>());
  return slots_.back().get();
}

namespace {

struct CounterList {
  std::mutex counterListLock;
  std::vector<std::shared_ptr<Counter>> allCounters;
};

// Process-wide state is never destroyed: pools may go away during exit.
CounterList& counterList() {
  static auto* l = new CounterList;
  return *l;
}

void registerCounter(const std::shared_ptr<Counter>& c) {
  CounterList& l = counterList();
  std::lock_guard lock(l.counterListLock);
  for (auto& old : l.allCounters) {
    if (old->Name == c->Name) old->MarkClosed();
  }
  l.allCounters.push_back(c);
}

// Thread caches find their pool's entry by a small index; indices of
// destroyed pools are reused, so entries also carry the pool's unique id.
struct PoolIndices {
  std::mutex mu;
  std::vector<size_t> freed;
  size_t next = 0;
  uint64_t nextUid = 1;
};

PoolIndices& poolIndices() {
  static auto* p = new PoolIndices;
  return *p;
}

inline void bump(std::atomic<uint64_t>& a) {
  // Only the owning thread writes its slot: no read-modify-write needed.
  // Release, so that a reader who sees a Put also sees the Get before it.
  a.store(a.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

}  // namespace

std::vector<std::shared_ptr<Counter>> AllCounters() {
  CounterList& l = counterList();
  std::lock_guard lock(l.counterListLock);
  return l.allCounters;
}

namespace detail {

// Lists and thread caches each have their own cache line: they are
// written on every Get and Put by one thread.
struct alignas(64) ObjList {
  explicit ObjList(uint32_t capacity) : items(new void*[capacity]), cap(capacity) {}
  std::unique_ptr<void*[]> items;
  uint32_t n = 0;
  uint32_t cap;
};

// One thread's cache of one pool: up to two lists with records and two
// with room, so that a thread alternating Get and Put never needs the
// shared stores.
struct alignas(64) Local {
  static constexpr int kLists = 2;
  ObjList* full[kLists] = {};
  ObjList* empty[kLists] = {};
  int nFull = 0;
  int nEmpty = 0;
  Counter::Slot* slot = nullptr;
};

struct TlsEntry {
  uint64_t uid = 0;
  Local* local = nullptr;
  std::weak_ptr<PoolCore> core;
};

class PoolCore : public std::enable_shared_from_this<PoolCore> {
 public:
  PoolCore(std::function<void*()> alloc, void (*destroy)(void*), uint32_t listSize, uint32_t initCount,
           std::shared_ptr<Counter> counter)
      : alloc_(std::move(alloc)),
        destroy_(destroy),
        listSize_(listSize),
        initCount_(initCount),
        counter_(std::move(counter)) {
    PoolIndices& p = poolIndices();
    std::lock_guard lock(p.mu);
    uid_ = p.nextUid++;
    if (!p.freed.empty()) {
      index_ = p.freed.back();
      p.freed.pop_back();
    } else {
      index_ = p.next++;
    }
  }

  ~PoolCore() {
    for (ObjList* l : sharedFull_) freeList(l);
    for (ObjList* l : sharedEmpty_) freeList(l);
    for (auto& local : locals_) {
      for (int i = 0; i < local->nFull; i++) freeList(local->full[i]);
      for (int i = 0; i < local->nEmpty; i++) freeList(local->empty[i]);
    }
    PoolIndices& p = poolIndices();
    std::lock_guard lock(p.mu);
    p.freed.push_back(index_);
  }

  void* Get() {
    Local* l = local();
    bump(l->slot->gets);
    ObjList* list;
    if (l->nFull > 0) {
      list = takeLocal(l->full, l->nFull, [](const ObjList* a, const ObjList* b) { return a->n < b->n; });
    } else {
      list = takeShared(sharedFull_);
      if (list == nullptr) list = newFullList();
    }
    void* obj = list->items[--list->n];
    if (list->n == 0) {
      giveEmpty(l, list);
    } else {
      giveFull(l, list);
    }
    return obj;
  }

  void Put(void* obj) {
    Local* l = local();
    bump(l->slot->puts);
    ObjList* list;
    if (l->nEmpty > 0) {
      list = takeLocal(l->empty, l->nEmpty, [](const ObjList* a, const ObjList* b) { return a->n > b->n; });
    } else {
      list = takeShared(sharedEmpty_);
      if (list == nullptr) list = new ObjList(listSize_);
    }
    list->items[list->n++] = obj;
    if (list->n == list->cap) {
      giveFull(l, list);
    } else {
      giveEmpty(l, list);
    }
  }

  // A thread is ending: its lists go to the shared stores, its slot of
  // counts stays with the pool for the next thread.
  void Retire(Local* l) {
    std::lock_guard lock(mu_);
    for (int i = 0; i < l->nFull; i++) sharedFull_.push_back(l->full[i]);
    for (int i = 0; i < l->nEmpty; i++) sharedEmpty_.push_back(l->empty[i]);
    l->nFull = l->nEmpty = 0;
    freeLocals_.push_back(l);
  }

  Counter& counter() const { return *counter_; }
  uint64_t uid() const { return uid_; }

 private:
  Local* local();
  Local* registerLocal();

  // Get drains the emptiest of its full lists and Put fills the fullest of
  // its lists with room, so that lists finish and change sides instead of
  // many lists staying part-filled.
  template <class Better>
  static ObjList* takeLocal(ObjList** lists, int& n, Better better) {
    int pick = 0;
    for (int i = 1; i < n; i++) {
      if (better(lists[i], lists[pick])) pick = i;
    }
    ObjList* l = lists[pick];
    lists[pick] = lists[--n];
    return l;
  }

  ObjList* takeShared(std::vector<ObjList*>& store) {
    std::lock_guard lock(mu_);
    if (store.empty()) return nullptr;
    ObjList* l = store.back();
    store.pop_back();
    return l;
  }

  void giveFull(Local* l, ObjList* list) {
    if (l->nFull < Local::kLists) {
      l->full[l->nFull++] = list;
      return;
    }
    std::lock_guard lock(mu_);
    sharedFull_.push_back(list);
  }

  void giveEmpty(Local* l, ObjList* list) {
    if (l->nEmpty < Local::kLists) {
      l->empty[l->nEmpty++] = list;
      return;
    }
    std::lock_guard lock(mu_);
    sharedEmpty_.push_back(list);
  }

  ObjList* newFullList() {
    auto* list = new ObjList(listSize_);
    for (uint32_t i = 0; i < initCount_; i++) list->items[list->n++] = alloc_();
    return list;
  }

  void freeList(ObjList* l) {
    if (l == nullptr) return;
    for (uint32_t i = 0; i < l->n; i++) destroy_(l->items[i]);
    delete l;
  }

  std::function<void*()> alloc_;
  void (*destroy_)(void*);
  const uint32_t listSize_;
  const uint32_t initCount_;
  std::shared_ptr<Counter> counter_;
  uint64_t uid_ = 0;
  size_t index_ = 0;

  std::mutex mu_;  // guards the shared stores and the locals
  std::vector<ObjList*> sharedFull_;
  std::vector<ObjList*> sharedEmpty_;
  std::vector<std::unique_ptr<Local>> locals_;
  std::vector<Local*> freeLocals_;
};

namespace {

struct ThreadCaches {
  std::vector<TlsEntry> entries;
  ~ThreadCaches();
};

thread_local ThreadCaches tlsCaches;
// The fast path reads this plain pointer: a thread_local with a destructor
// costs an initialisation check on every access.
thread_local ThreadCaches* tlsFast = nullptr;

ThreadCaches::~ThreadCaches() {
  tlsFast = nullptr;
  for (TlsEntry& e : entries) {
    if (e.local == nullptr) continue;
    if (auto core = e.core.lock(); core && core->uid() == e.uid) core->Retire(e.local);
  }
}

}  // namespace

inline Local* PoolCore::local() {
  if (ThreadCaches* tc = tlsFast; tc != nullptr && index_ < tc->entries.size()) {
    TlsEntry& e = tc->entries[index_];
    if (e.uid == uid_) return e.local;
  }
  return registerLocal();
}

Local* PoolCore::registerLocal() {
  Local* l;
  {
    std::lock_guard lock(mu_);
    if (!freeLocals_.empty()) {
      l = freeLocals_.back();
      freeLocals_.pop_back();
    } else {
      locals_.push_back(std::make_unique<Local>());
      l = locals_.back().get();
      l->slot = counter_->NewSlot();
    }
  }
  ThreadCaches& tc = tlsCaches;
  tlsFast = &tc;
  if (tc.entries.size() <= index_) tc.entries.resize(index_ + 1);
  tc.entries[index_] = TlsEntry{uid_, l, weak_from_this()};
  return l;
}

PoolHandle::PoolHandle(std::function<void*()> alloc, void (*destroy)(void*), size_t objectSize,
                       std::string typeName, const std::vector<Option>& options) {
  PoolSizes s = ComputePoolSizes(objectSize, options);
  // The one call that shows the allocation function works; its record is
  // not kept.
  destroy(alloc());
  auto counter = std::make_shared<Counter>(typeName + s.suffix, objectSize,
                                           static_cast<uint32_t>(s.poolSizePerCPU),
                                           static_cast<uint32_t>(s.initFullPoolSize));
  registerCounter(counter);
  core_ = std::make_shared<PoolCore>(std::move(alloc), destroy, static_cast<uint32_t>(s.poolSizePerCPU),
                                     static_cast<uint32_t>(s.initFullPoolSize), std::move(counter));
}

PoolHandle::~PoolHandle() = default;

void* PoolHandle::Get() { return core_->Get(); }
void PoolHandle::Put(void* p) { core_->Put(p); }
Counter& PoolHandle::counter() const { return core_->counter(); }

std::string TypeNameFromMangled(const char* mangled) {
  int status = 0;
  char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && d != nullptr) ? d : mangled;
  std::free(d);
  constexpr std::string_view root = "ombrix::";
  if (!name.starts_with(root)) {
    std::string out;
    for (size_t i = 0; i < name.size(); i++) {
      if (name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') {
        out += '.';
        i++;
      } else {
        out += name[i];
      }
    }
    return out;
  }
  // The parts of the path outside template arguments; the package is the
  // innermost namespace, as in "pb.AppProtoLogsData" for
  // ombrix::datatype::pb::AppProtoLogsData.
  std::vector<std::string_view> parts;
  const std::string_view path = std::string_view(name).substr(root.size());
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < path.size(); i++) {
    const char c = path[i];
    if (c == '<' || c == '(') ++depth;
    if (c == '>' || c == ')') --depth;
    if (depth == 0 && c == ':' && i + 1 < path.size() && path[i + 1] == ':') {
      parts.push_back(path.substr(start, i - start));
      start = i + 2;
      i++;
    }
  }
  parts.push_back(path.substr(start));
  std::erase(parts, std::string_view("(anonymous namespace)"));
  if (parts.size() == 1) return std::string(parts[0]);
  return std::string(parts[parts.size() - 2]) + "." + std::string(parts.back());
}

}  // namespace detail
}  // namespace ombrix::pool
