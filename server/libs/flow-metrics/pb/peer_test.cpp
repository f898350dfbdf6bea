// Two peers of "metric.proto": Debian's python3-protobuf on random records
// of all 19 messages both ways (with protoc's descriptor set as the
// reference for our compressed descriptor), and libprotobuf's generated
// parser on random, often malformed, field sequences: both accept or both
// reject, and what both accept they read alike.
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/message.h>

#include <array>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "message/runtime/gzip.h"
#include "message/runtime/registry.h"
#include "message/runtime/testing.h"
#include "metric.pb.h"  // libprotobuf's
#include "server/libs/flow-metrics/pb/metric.h"
#include "tests/fixtures/protobuf_peer/protobuf_peer.h"

namespace ombrix::flow_metrics::pb {
namespace {

namespace gp = google::protobuf;
using proto::testing::HexCompact;

constexpr int kMessages = 19;

TEST(PythonPeer, RandomRecordsOfEveryMessageBothWays) {
  if (!fixture::PythonAvailable()) GTEST_SKIP() << "no python3";
  InitMetric();
  // What the peer does not make at random: negative numbers of every signed
  // and enumeration member, empty list texts, a tree of empty groups.
  MiniField f;
  f.L3EpcId = -1, f.L3EpcId1 = INT32_MIN, f.TapType = UINT32_MAX, f.BizType = 1;
  Profile p;
  p.EventType_ = static_cast<ProfileEventType>(-7);
  p.WideCount = UINT64_MAX;
  ProcEvent e;
  e.EventType_ = static_cast<EventType>(INT32_MIN);
  e.IoEventData_.ensure().Operation = static_cast<IoOperation>(-1);
  PrometheusMetric pm;
  pm.ExtraLabelNames = {"", "a"};
  pm.ExtraLabelValues = {""};
  Document d;
  ResetAll(d);
  const auto r = fixture::CheckBothWays({OMBRIX_PEER_PY_DIR, "metric_pb2", "metric"},
                                        {.seed = 20261215, .count = 30, .depth = 4}, {&f, &p, &e, &pm, &d});
  EXPECT_EQ(r.records, kMessages * 30u);
  EXPECT_EQ(r.nonempty.size(), size_t{kMessages});
}

TEST(Descriptor, MatchesProtocsDescriptorSet) {
  std::ifstream in(OMBRIX_PEER_DESCRIPTOR_SET, std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream raw;
  raw << in.rdbuf();
  gp::FileDescriptorSet set;
  ASSERT_TRUE(set.ParseFromString(raw.str()));
  const gp::FileDescriptorProto* ref = nullptr;
  for (const auto& file : set.file())
    if (file.name() == "metric.proto") ref = &file;
  ASSERT_NE(ref, nullptr);

  gp::FileDescriptorProto ours;
  ASSERT_TRUE(ours.ParseFromString(*proto::Gunzip(fileDescriptor_da41641f55bff5df())));
  EXPECT_EQ(ours.name(), "metric.proto");
  EXPECT_EQ(ours.package(), "metric");
  EXPECT_EQ(ours.syntax(), "proto3");
  ASSERT_EQ(ours.dependency_size(), 1);
  EXPECT_EQ(ours.dependency(0), "ombrix_options.proto");
  ASSERT_EQ(ours.message_type_size(), kMessages);
  ASSERT_EQ(ours.enum_type_size(), 3);
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(ours.message_type(i).SerializeAsString(), ref->message_type(i).SerializeAsString()) << i;
    for (const auto& fd : ours.message_type(i).field()) EXPECT_TRUE(fd.has_json_name()) << fd.name();
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ours.enum_type(i).SerializeAsString(), ref->enum_type(i).SerializeAsString()) << i;
  EXPECT_EQ(ours.message_type(0).field(5).json_name(), "l3EpcId1");
  // The code-package name and the three generator switches.
  EXPECT_EQ(ours.options().go_package(), "pb");
  const auto& unknown = ours.options().GetReflection()->GetUnknownFields(ours.options());
  std::map<int, uint64_t> switches;
  for (int i = 0; i < unknown.field_count(); ++i) switches[unknown.field(i).number()] = unknown.field(i).varint();
  EXPECT_EQ(switches, (std::map<int, uint64_t>{{63017, 1}, {63018, 1}, {63020, 1}}));
}

// libprotobuf's reading of the schema with every text a byte string: tells
// its refusal of invalid UTF-8, which we do not check, from any other.
class Lenient {
 public:
  Lenient() {
    gp::FileDescriptorProto fp;
    metric::Document::descriptor()->file()->CopyTo(&fp);
    fp.clear_dependency();
    for (auto& m : *fp.mutable_message_type())
      for (auto& f : *m.mutable_field())
        if (f.type() == gp::FieldDescriptorProto::TYPE_STRING) f.set_type(gp::FieldDescriptorProto::TYPE_BYTES);
    pool_.BuildFile(fp);
  }
  bool Accepts(const std::string& name, const std::string& in) {
    std::unique_ptr<gp::Message> m(factory_.GetPrototype(pool_.FindMessageTypeByName(name))->New());
    return m->ParseFromString(in);
  }

 private:
  gp::DescriptorPool pool_;
  gp::DynamicMessageFactory factory_{&pool_};
};

// Whether decoding `in` as `d` meets an end key that closes a group of
// another number: that closes the innermost group here and fails there.
bool oddGroupEnd(const gp::Descriptor* d, std::string_view in) {
  size_t i = 0;
  auto varint = [&](uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64 && i < in.size(); shift += 7) {
      const uint8_t b = static_cast<uint8_t>(in[i++]);
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (b < 0x80) return true;
    }
    return false;
  };
  while (i < in.size()) {
    uint64_t key, v;
    if (!varint(key)) return false;
    const gp::FieldDescriptor* f = d->FindFieldByNumber(static_cast<int>(key >> 3));
    if (f && f->type() == gp::FieldDescriptor::TYPE_MESSAGE && (key & 7) == 2) {
      if (!varint(v) || v > in.size() - i) return false;
      if (oddGroupEnd(f->message_type(), in.substr(i, v))) return true;
      i += v;
      continue;
    }
    std::vector<uint64_t> open;
    for (;;) {
      switch (key & 7) {
        case 0: if (!varint(v)) return false; break;
        case 1: i += 8; break;
        case 2: if (!varint(v) || v > in.size() - i) return false; i += v; break;
        case 3: open.push_back(key >> 3); break;
        case 4:
          if (open.empty()) return false;
          if (open.back() != key >> 3) return true;
          open.pop_back();
          break;
        case 5: i += 4; break;
        default: return false;
      }
      if (open.empty() || i >= in.size() || !varint(key)) break;
    }
  }
  return false;
}

// Random field sequences shaped by the schema: mostly the field's own wire
// type and well-formed values, sometimes another wire type, an undefined or
// illegal number, a group, a cut-short input.
class Fuzzer {
 public:
  explicit Fuzzer(uint32_t seed) : r_(seed) {}

  std::string Message(const gp::Descriptor* d, int depth) {
    std::string out;
    const int fields = pick(0, 6);
    for (int k = 0; k < fields; ++k) Field(d, depth, out);
    return out;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(r_); }
  bool chance(int percent) { return pick(0, 99) < percent; }

  static void varint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
  }

  uint64_t number() {
    const int bits = pick(1, 64);
    uint64_t v = r_() | static_cast<uint64_t>(r_()) << 32;
    return bits == 64 ? v : v & ((1ull << bits) - 1);
  }

  void Field(const gp::Descriptor* d, int depth, std::string& out) {
    const gp::FieldDescriptor* f = nullptr;
    uint32_t num;
    const int how = pick(0, 99);
    if (how < 75 && d->field_count()) {
      f = d->field(pick(0, d->field_count() - 1));
      num = static_cast<uint32_t>(f->number());
    } else if (how < 97) {
      num = static_cast<uint32_t>(pick(1, 40));
      f = d->FindFieldByNumber(static_cast<int>(num));
    } else {
      num = chance(50) ? 0 : (1u << 28) + static_cast<uint32_t>(pick(0, 3));
    }
    int wire = 0;
    if (f && chance(90)) wire = f->type() == gp::FieldDescriptor::TYPE_MESSAGE || f->type() == gp::FieldDescriptor::TYPE_STRING ||
                                        f->type() == gp::FieldDescriptor::TYPE_BYTES || f->is_repeated()
                                    ? 2
                                    : 0;
    else wire = chance(90) ? std::array<int, 5>{0, 1, 2, 3, 5}[pick(0, 4)] : pick(4, 7);
    varint(out, static_cast<uint64_t>(num) << 3 | static_cast<uint64_t>(wire));
    switch (wire) {
      case 0:
        varint(out, number());
        if (chance(3)) out.back() = static_cast<char>(out.back() | 0x80), out.push_back('\0');  // a longer form
        break;
      case 1:
        for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>(r_()));
        break;
      case 5:
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(r_()));
        break;
      case 2: {
        std::string payload;
        if (f && f->type() == gp::FieldDescriptor::TYPE_MESSAGE && depth < 4) {
          payload = Message(f->message_type(), depth + 1);
        } else if (f && f->type() == gp::FieldDescriptor::TYPE_STRING && chance(95)) {
          for (int k = pick(0, 6); k > 0; --k) payload.push_back(static_cast<char>(pick('a', 'z')));
        } else {
          for (int k = pick(0, 8); k > 0; --k) payload.push_back(static_cast<char>(r_()));
        }
        size_t len = payload.size();
        if (chance(3)) len += static_cast<size_t>(pick(1, 3));  // runs past the end
        varint(out, len);
        out += payload;
        break;
      }
      case 3: {
        for (int k = pick(0, 2); k > 0; --k) {
          varint(out, static_cast<uint64_t>(pick(1, 40)) << 3);
          varint(out, number());
        }
        // Closed by its own number: an end key of another number closes a
        // group here and not there (the table tests have it).
        varint(out, static_cast<uint64_t>(num) << 3 | 4);
        break;
      }
      default:
        break;
    }
  }

  std::mt19937 r_;
};

TEST(LibprotobufPeer, RandomInputsDecodeAlike) {
  InitMetric();
  const gp::Descriptor* file_msgs[kMessages];
  const gp::FileDescriptor* file = metric::Document::descriptor()->file();
  ASSERT_EQ(file->message_type_count(), kMessages);
  for (int i = 0; i < kMessages; ++i) file_msgs[i] = file->message_type(i);
  gp::MessageFactory* factory = gp::MessageFactory::generated_factory();
  Lenient texts;
  gp::LogSilencer quiet;  // its complaints of invalid UTF-8

  int accepted = 0, rejected = 0, wire_type_refusals = 0;
  for (uint32_t seed = 1; seed <= 30000; ++seed) {
    Fuzzer fz(seed);
    const gp::Descriptor* d = file_msgs[seed % kMessages];
    std::string in = fz.Message(d, 0);
    if (seed % 10 == 0 && !in.empty()) in.resize(seed % in.size());  // cut anywhere

    std::unique_ptr<gp::Message> theirs(factory->GetPrototype(d)->New());
    const bool they_accept = theirs->ParseFromString(in);
    auto ours = proto::GlobalRegistry().NewMessage(d->full_name());
    ASSERT_NE(ours, nullptr);
    auto r = ours->Unmarshal(in);
    const std::string hex = d->name() + " " + HexCompact(in);
    if (r.has_value() != they_accept) {
      // Differences we mean: a defined field with another wire type is an
      // error here, an unknown field there; texts are not checked here; an
      // end key closes the innermost group whatever its number.
      const bool wrong_wire = !r && r.error().text().starts_with("proto: wrong wireType");
      const bool lenient = r && (texts.Accepts(d->full_name(), in) || oddGroupEnd(d, in));
      EXPECT_TRUE(wrong_wire || lenient) << hex << (r ? std::string(": ours accepts") : ": " + r.error().text());
      wire_type_refusals += wrong_wire;
      continue;
    }
    if (!they_accept) {
      ++rejected;
      continue;
    }
    ++accepted;
    // Alike: libprotobuf reads our encoding back to what it read itself.
    std::unique_ptr<gp::Message> back(factory->GetPrototype(d)->New());
    ASSERT_TRUE(back->ParseFromString(*ours->Marshal())) << hex;
    EXPECT_EQ(HexCompact(back->SerializeAsString()), HexCompact(theirs->SerializeAsString())) << hex;
  }
  // The inputs reach every outcome often.
  EXPECT_GT(accepted, 3000);
  EXPECT_GT(rejected, 3000);
  EXPECT_GT(wire_type_refusals, 1000);
}

}  // namespace
}  // namespace ombrix::flow_metrics::pb
