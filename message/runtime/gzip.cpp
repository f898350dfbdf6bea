/*
 * Inflates one gzip member through zlib into a string, 16 KiB of output at a time, and turns every
 * zlib failure or early end of input into an Error.
 */
#include "message/runtime/gzip.h"

#include <zlib.h>

namespace ombrix::proto {

Expected<std::string, Error> Gunzip(std::span<const uint8_t> gz) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of a zlib
  // one.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return unexpected(Error("gzip: init failed"));
  zs.next_in = const_cast<Bytef*>(gz.data());
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char chunk[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return unexpected(Error("gzip: invalid data"));
    }
    out.append(chunk, sizeof chunk - zs.avail_out);
  } while (rc != Z_STREAM_END && (zs.avail_in > 0 || zs.avail_out == 0));
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return unexpected(Error("gzip: truncated data"));
  return out;
}

}  // namespace ombrix::proto
