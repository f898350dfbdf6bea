// The remote-write request's one label buffer: each series' labels are a
// view of its run in the buffer, label texts are views into the input, and a
// request that is reset for the next one keeps its storage.
#include <gtest/gtest.h>

#include <atomic>
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "message/runtime/testing.h"
#include "server/libs/datatype/prompb/prompb.h"

namespace {
std::atomic<long> gAllocations{0};
std::atomic<long> gBytesHeld{0};  // bytes of live allocations
void* counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  gBytesHeld.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
void uncounted(void* p) {
  if (p) gBytesHeld.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new(size_t n, std::align_val_t a) {
  const size_t al = static_cast<size_t>(a);
  return counted(std::aligned_alloc(al, (n + al - 1) / al * al));
}
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { uncounted(p); }

namespace ombrix::datatype::prompb {
namespace {

using proto::testing::Unhex;

using NameValues = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// The encoding of a request whose series hold these labels, one sample each.
std::string Request(std::initializer_list<NameValues> series) {
  WriteRequest r;
  int64_t t = 0;
  for (const NameValues& labels : series) {
    TimeSeries& ts = r.Timeseries.emplace_back();
    for (auto [n, v] : labels) {
      Label& l = ts.Labels_.emplace_back();
      l.SetName(n);
      l.SetValue(v);
    }
    ts.Samples.emplace_back().Timestamp = ++t;
  }
  return *r.Marshal();
}

const proto::SharedBuffer<Label>& Buffer(const WriteRequest& r) { return *r.labelBuffer.get(); }

// Position of a label text in the input, or -1 when it is not a view of it.
long At(std::string_view text, const std::string& input) {
  if (text.data() < input.data() || text.data() + text.size() > input.data() + input.size()) return -1;
  return text.data() - input.data();
}

TEST(LabelBuffer, TextsAreViewsIntoTheInput) {
  const std::string in = Unhex("0a 16 0a 06 0a 01 61 12 01 62 12 0c 09 00 00 00 00 00 00 f0 3f 10 e8 07");
  WriteRequest r;
  ASSERT_TRUE(r.Unmarshal(in));
  ASSERT_EQ(Buffer(r).list.size(), 1u);
  const Label& l = r.Timeseries[0].GetLabels()[0];
  EXPECT_EQ(&l, &Buffer(r).list[0]);
  EXPECT_EQ(At(l.GetName(), in), 6);
  EXPECT_EQ(At(l.GetValue(), in), 9);
  EXPECT_FALSE(l.Name.owned());
  EXPECT_EQ(r.Timeseries[0].Samples[0].Timestamp, 1000);
  // The same bytes decoded as a lone label point into them too.
  const std::string label = Unhex("0a 01 61 12 01 62");
  Label alone;
  ASSERT_TRUE(alone.Unmarshal(label));
  EXPECT_EQ(At(alone.GetName(), label), 2);
  EXPECT_EQ(At(alone.GetValue(), label), 5);
}

TEST(LabelBuffer, SeriesViewConsecutiveRunsInWireOrder) {
  const std::string in = Request({{{"a", "1"}, {"b", "2"}}, {}, {{"c", "3"}, {"d", "4"}, {"e", "5"}}});
  WriteRequest r;
  ASSERT_TRUE(r.Unmarshal(in));
  const auto& buf = Buffer(r).list;
  ASSERT_EQ(buf.size(), 5u);
  ASSERT_EQ(r.Timeseries.size(), 3u);
  EXPECT_EQ(r.Timeseries[0].GetLabels().size(), 2u);
  EXPECT_EQ(r.Timeseries[0].GetLabels().begin(), &buf[0]);
  EXPECT_TRUE(r.Timeseries[1].GetLabels().empty());
  EXPECT_EQ(r.Timeseries[2].GetLabels().size(), 3u);
  EXPECT_EQ(r.Timeseries[2].GetLabels().begin(), &buf[2]);
  EXPECT_EQ(r.Timeseries[2].GetLabels()[2].GetName(), "e");

  // Labels interleaved with samples stay consecutive, in their order.
  const std::string mixed = Unhex("0a 12 0a 03 0a 01 78 12 02 10 01 0a 03 0a 01 79 12 02 10 02");
  WriteRequest m;
  ASSERT_TRUE(m.Unmarshal(mixed));
  ASSERT_EQ(m.Timeseries[0].GetLabels().size(), 2u);
  EXPECT_EQ(m.Timeseries[0].GetLabels()[0].GetName(), "x");
  EXPECT_EQ(m.Timeseries[0].GetLabels()[1].GetName(), "y");
  EXPECT_EQ(m.Timeseries[0].Samples.size(), 2u);
  // A request encodes the same whether its labels are views or its own.
  EXPECT_EQ(*r.Marshal(), in);
}

TEST(LabelBuffer, GrowingKeepsEveryEarlierSeries) {
  // Enough series for the buffer to grow many times; a query result of the
  // same bytes decodes each series on its own, as the reference.
  std::string in;
  {
    WriteRequest w;
    for (int s = 0; s < 3000; ++s) {
      TimeSeries& ts = w.Timeseries.emplace_back();
      for (int k = 0; k <= s % 7; ++k) {
        Label& l = ts.Labels_.emplace_back();
        l.SetName("n" + std::to_string(k));
        l.SetValue(std::to_string(s));
      }
    }
    in = *w.Marshal();
  }
  WriteRequest r;
  ASSERT_TRUE(r.Unmarshal(in));
  QueryResult q;
  ASSERT_TRUE(q.Unmarshal(in));
  ASSERT_EQ(r.Timeseries.size(), q.Timeseries.size());
  for (size_t s = 0; s < r.Timeseries.size(); ++s) {
    EXPECT_TRUE(r.Timeseries[s].GetLabels().shared());
    EXPECT_FALSE(q.Timeseries[s].GetLabels().shared());
    ASSERT_EQ(r.Timeseries[s].GetLabels(), q.Timeseries[s].GetLabels()) << s;
  }
  // Texts of a series decoded on its own are views as well.
  EXPECT_GE(At(q.Timeseries[5].GetLabels()[0].GetValue(), in), 0);
}

TEST(LabelBuffer, ResetWithBufferReservedDecodesTheNextRequestWithoutAllocating) {
  const std::string first = Request({{{"__name__", "up"}, {"job", "a"}}, {{"__name__", "up"}, {"job", "b"}, {"i", "1"}}});
  const std::string second = Request({{{"__name__", "down"}, {"job", "c"}, {"i", "2"}}, {{"x", "y"}, {"job", "d"}}});
  WriteRequest r;
  ASSERT_TRUE(r.Unmarshal(first));
  const Label* place0 = &Buffer(r).list[0];
  const size_t bufferCap = Buffer(r).list.capacity(), seriesCap = r.Timeseries.capacity();
  r.ResetWithBufferReserved();
  EXPECT_TRUE(r.Timeseries.empty());
  EXPECT_TRUE(Buffer(r).list.empty());
  const long before = gAllocations.load();
  ASSERT_TRUE(r.Unmarshal(second));
  EXPECT_EQ(gAllocations.load() - before, 0) << "labels, texts, series and samples all reuse kept storage";
  EXPECT_EQ(&Buffer(r).list[0], place0);
  EXPECT_EQ(Buffer(r).list.capacity(), bufferCap);
  EXPECT_EQ(r.Timeseries.capacity(), seriesCap);
  EXPECT_EQ(r.Timeseries[1].GetLabels()[0].GetName(), "x");
  EXPECT_GE(At(r.Timeseries[0].GetLabels()[0].GetValue(), second), 0);
  EXPECT_EQ(r.Timeseries[0].GetLabels()[0].GetValue(), "down");
  // Reset lets the buffer go.
  r.Reset();
  EXPECT_EQ(r.labelBuffer.get(), nullptr);
  ASSERT_TRUE(r.Unmarshal(first));
  EXPECT_EQ(Buffer(r).list.size(), 5u);
}

// A reset request keeps each series' lists only up to a ceiling: one huge
// request does not leave a long-lived decoder holding its storage.
TEST(LabelBuffer, ResetLetsGoOfSeriesStorageAboveTheCeiling) {
  const long baseline = gBytesHeld.load();
  WriteRequest r;
  {
    std::string big;
    {
      WriteRequest w;
      for (int s = 0; s < 4; ++s) {
        TimeSeries& ts = w.Timeseries.emplace_back();
        ts.Labels_.emplace_back().SetName("s" + std::to_string(s));
        for (int i = 0; i < 500000; ++i) {
          Sample& m = ts.Samples.emplace_back();
          m.Value = i + 0.5;
          m.Timestamp = 1700000000000 + i;
        }
      }
      big = *w.Marshal();
    }
    ASSERT_GT(big.size(), 30u << 20);
    ASSERT_TRUE(r.Unmarshal(big));
    ASSERT_EQ(r.Timeseries[3].GetSamples().size(), 500000u);
    r.ResetWithBufferReserved();
  }
  EXPECT_LE(gBytesHeld.load() - baseline, 1L << 20) << "after the reset of the large request";
  const std::string small = Unhex("0a 02 12 00");  // one series, one empty sample
  ASSERT_TRUE(r.Unmarshal(small));
  ASSERT_EQ(r.Timeseries.size(), 1u);
  r.ResetWithBufferReserved();
  EXPECT_LE(gBytesHeld.load() - baseline, 1L << 20) << "after a small request and its reset";
  // Lists within the ceiling still keep their storage.
  const std::string ordinary = Request({{{"a", "1"}}, {{"b", "2"}}});
  ASSERT_TRUE(r.Unmarshal(ordinary));
  r.ResetWithBufferReserved();
  const long before = gAllocations.load();
  ASSERT_TRUE(r.Unmarshal(ordinary));
  EXPECT_EQ(gAllocations.load() - before, 0);
}

TEST(LabelBuffer, DecodingWithoutResetAppends) {
  const std::string a = Request({{{"a", "1"}}}), b = Request({{{"b", "2"}, {"c", "3"}}});
  WriteRequest r;
  ASSERT_TRUE(r.Unmarshal(a));
  ASSERT_TRUE(r.Unmarshal(b));
  ASSERT_EQ(r.Timeseries.size(), 2u);
  EXPECT_EQ(Buffer(r).list.size(), 3u);
  EXPECT_EQ(r.Timeseries[1].GetLabels().begin(), &Buffer(r).list[1]);
  EXPECT_EQ(r.Timeseries[0].GetLabels()[0].GetName(), "a");
}

TEST(LabelBuffer, TextsFollowTheInputBytesEvenInCopies) {
  std::string in = Request({{{"job", "node"}}});
  WriteRequest r;
  ASSERT_TRUE(r.Unmarshal(in));
  // A copied series holds copies of its labels, but their texts are views.
  const TimeSeries copy = r.Timeseries[0];
  EXPECT_FALSE(copy.GetLabels().shared());
  const size_t at = static_cast<size_t>(At(r.Timeseries[0].GetLabels()[0].GetValue(), in));
  in[at] = 'm';
  EXPECT_EQ(r.Timeseries[0].GetLabels()[0].GetValue(), "mode");
  EXPECT_EQ(copy.GetLabels()[0].GetValue(), "mode");
  // Adding a label to a decoded series makes its list its own; the buffer stays.
  r.Timeseries[0].Labels_.emplace_back().SetName("extra");
  EXPECT_FALSE(r.Timeseries[0].GetLabels().shared());
  EXPECT_EQ(r.Timeseries[0].GetLabels().size(), 2u);
  EXPECT_EQ(Buffer(r).list.size(), 1u);
}

TEST(LabelBuffer, CopiedAndMovedRequestsKeepTheirSeriesValid) {
  const std::string in = Request({{{"a", "1"}, {"b", "2"}}, {{"c", "3"}}});
  auto r = std::make_unique<WriteRequest>();
  ASSERT_TRUE(r->Unmarshal(in));
  WriteRequest copy = *r;
  WriteRequest moved = std::move(*r);
  r.reset();
  EXPECT_EQ(copy.Timeseries[1].GetLabels()[0].GetName(), "c");
  EXPECT_FALSE(copy.Timeseries[0].GetLabels().shared());
  EXPECT_TRUE(moved.Timeseries[0].GetLabels().shared());
  EXPECT_EQ(moved.Timeseries[0].GetLabels()[1].GetValue(), "2");
  EXPECT_EQ(copy, moved);
  EXPECT_EQ(*copy.Marshal(), in);
}

// A temporary input would leave the texts dangling: it does not compile.
template <class M>
concept TakesTemporary = requires(M m) { m.Unmarshal(std::string()); };
static_assert(!TakesTemporary<WriteRequest> && !TakesTemporary<TimeSeries> && !TakesTemporary<Label>);
static_assert(TakesTemporary<Sample> && TakesTemporary<MetricMetadata>);

TEST(LabelBuffer, OwnedAndMergedLabelsOwnTheirTexts) {
  Label l;
  {
    std::string name = "job";
    l.SetName(name);
    name.assign(3, 'x');
  }
  EXPECT_TRUE(l.Name.owned());
  EXPECT_EQ(l.GetName(), "job");
  const Label copy = l;
  EXPECT_TRUE(copy.Name.owned());
  EXPECT_NE(copy.GetName().data(), l.GetName().data());

  // Merging goes through bytes of its own: what it leaves is owned.
  WriteRequest dst;
  {
    WriteRequest src;
    const std::string in = Request({{{"a", "1"}}});
    ASSERT_TRUE(src.Unmarshal(in));
    dst.Merge(src);
  }
  ASSERT_EQ(dst.Timeseries.size(), 1u);
  EXPECT_TRUE(dst.Timeseries[0].GetLabels()[0].Name.owned());
  EXPECT_EQ(dst.Timeseries[0].GetLabels()[0].GetValue(), "1");
}

TEST(LabelBuffer, FailureHalfWayKeepsTheLabelsTaken) {
  // The second label's value is cut short: its name is set and its place counted.
  const std::string in = Unhex("0a 0f 0a 06 0a 01 61 12 01 62 0a 05 0a 01 63 12 05 64");
  WriteRequest r;
  auto res = r.Unmarshal(in);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), proto::ErrUnexpectedEOF());
  ASSERT_EQ(Buffer(r).list.size(), 2u);
  ASSERT_EQ(r.Timeseries.size(), 1u);
  EXPECT_EQ(r.Timeseries[0].GetLabels().size(), 2u);
  EXPECT_EQ(r.Timeseries[0].GetLabels()[1].GetName(), "c");
  r.ResetWithBufferReserved();
  EXPECT_TRUE(Buffer(r).list.empty());
}

TEST(LabelBuffer, AViewKeptPastTheResetIsCaught) {
  const std::string in = Request({{{"a", "1"}, {"b", "2"}}});
  WriteRequest r;
  ASSERT_TRUE(r.Unmarshal(in));
  const TimeSeries kept = std::move(r.Timeseries[0]);  // a move keeps the view
  r.ResetWithBufferReserved();
#ifdef NDEBUG
  // It never reaches past the buffer's end.
  EXPECT_EQ(kept.GetLabels().size(), 0u);
#else
  EXPECT_DEATH((void)kept.GetLabels().size(), "after its request was reset");
#endif
}

}  // namespace
}  // namespace ombrix::datatype::prompb
