// Hostile tag values for the writers of line protocol, with what InfluxDB
// 1.6 (tests/fixtures/influxdb) gives back for each once it is stored: the
// server's JSON reply as the fixture reads it.
#pragma once

#include <string_view>

namespace ombrix::stats::testing {

struct HostileValue {
  std::string_view sent;
  std::string_view readBack;
};

inline constexpr HostileValue kHostileValues[] = {
    {"new\nline", "new line"},                 // a line feed becomes a blank
    {"cr\rx", "cr x"},                         // so does a carriage return
    {"crlf\r\nx", "crlf  x"},                  // one blank for each
    {"end\n", "end "},
    {"trail\\", "trail\\ "},                   // a trailing backslash gains a blank
    {"two\\\\", "two\\\\ "},
    {"\\", "\\ "},
    {"in\\ner", "in\\ner"},                    // inner backslashes stay
    {"in\\,n\\ e\\=r", "in\\,n\\ e\\=r"},
    {"bs\\\nlf", "bs\\ lf"},
    {"a,b c=d", "a,b c=d"},
    {"q\"uo'te\"", "q\"uo'te\""},              // quotes stay
    {"tab\tx", "tab\tx"},                      // so does a tab
    {"bad\xff\xfe", "bad\xef\xbf\xbd\xef\xbf\xbd"},  // each byte not UTF-8 reads as U+FFFD
    {"cut\xc3", "cut\xef\xbf\xbd"},
};

}  // namespace ombrix::stats::testing
