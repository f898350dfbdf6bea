// Parse-only comparison over one JSON file: our document parser against
// simdjson's on-demand walk (every value visited, numbers as raw text,
// strings unescaped) and RapidJSON's in-place DOM with numbers kept as text.
// Each run parses a fresh copy of the text (all three change or pad it).
// Prints the median of RUNS runs per parser in ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <simdjson.h>

#include "base/json/document.h"

namespace {

// Calls once `runs` times, timing each call, and returns the middle time after sorting: with 9
// runs that is the fifth smallest, and with an even count the upper of the two middle ones. Any
// failed parse ends the program with status 1.
double medianMs(int runs, const std::function<bool()>& once) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto s = std::chrono::steady_clock::now();
    if (!once()) {
      std::fprintf(stderr, "parse failed\n");
      std::exit(1);
    }
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Sums the sizes seen by the copy run and the simdjson walk; main returns 0 only if it is nonzero,
// which keeps that work observable.
std::size_t sink = 0;

// On-demand values are parsed only when read, so this reads every one: keys and strings are
// unescaped, numbers are measured by their raw text instead of converted, and booleans and nulls
// are checked. The first error met is returned up through the recursion.
simdjson::error_code walk(simdjson::ondemand::value v) {
  using simdjson::ondemand::json_type;
  json_type type;
  if (auto e = v.type().get(type)) return e;
  switch (type) {
    case json_type::object: {
      simdjson::ondemand::object o;
      if (auto e = v.get_object().get(o)) return e;
      for (auto field : o) {
        std::string_view k;
        if (auto e = field.unescaped_key().get(k)) return e;
        sink += k.size();
        if (auto e = walk(field.value())) return e;
      }
      return simdjson::SUCCESS;
    }
    case json_type::array: {
      simdjson::ondemand::array a;
      if (auto e = v.get_array().get(a)) return e;
      for (auto item : a) {
        simdjson::ondemand::value c;
        if (auto e = item.get(c)) return e;
        if (auto e = walk(c)) return e;
      }
      return simdjson::SUCCESS;
    }
    case json_type::string: {
      std::string_view s;
      if (auto e = v.get_string().get(s)) return e;
      sink += s.size();
      return simdjson::SUCCESS;
    }
    case json_type::number:
      sink += v.raw_json_token().size();
      return simdjson::SUCCESS;
    case json_type::boolean: {
      bool b;
      return v.get_bool().get(b);
    }
    default: {
      bool n;
      return v.is_null().get(n);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: json_parsers FILE [RUNS]\n");
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  std::string text;
  {
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 1;
    char buf[1 << 16];
    // Reads in 64 KiB chunks until fread returns 0, so the file size is never asked for.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }

  // Times the copy that every parser run also makes, so it can be set against the others.
  double copy = medianMs(runs, [&] {
    std::string t;
    // Reserves the same 64 spare bytes as the run below, so both copies allocate alike.
    t.reserve(text.size() + 64);
    t.assign(text);
    sink += t.size();
    return true;
  });
  double ours = medianMs(runs, [&] {
    std::string t;
    t.reserve(text.size() + 64);
    t.assign(text);
    auto d = ombrix::json::Parse(std::move(t));
    return d.has_value();
  });
  // One parser serves every run, so its internal buffers are reused instead of allocated each
  // time.
  simdjson::ondemand::parser sp;
  double simd = medianMs(runs, [&] {
    // padded_string copies the text into a buffer with the trailing padding that simdjson reads
    // past.
    simdjson::padded_string t(text);
    simdjson::ondemand::document doc;
    if (sp.iterate(t).get(doc)) return false;
    simdjson::ondemand::value root;
    if (doc.get_value().get(root)) return false;
    return walk(root) == simdjson::SUCCESS;
  });
  double rapid = medianMs(runs, [&] {
    std::string t(text);
    rapidjson::Document d;
    // Parses inside t, writing into the copy, and keeps numbers as strings so no number conversion
    // is timed.
    d.ParseInsitu<rapidjson::kParseNumbersAsStringsFlag>(t.data());
    return !d.HasParseError();
  });
  std::printf("input %.1f MB, median of %d runs, each with a fresh copy (copy alone %.1f ms)\n",
              text.size() / 1e6, runs, copy);
  std::printf("own scanner, document      %7.1f ms\n", ours);
  std::printf("simdjson on-demand walk    %7.1f ms\n", simd);
  std::printf("RapidJSON in-situ DOM      %7.1f ms\n", rapid);
  return sink == 0;
}
