#include "server/libs/ckdb/block.h"

#include <algorithm>

namespace ombrix::ckdb {

void Block::WriteIPv4(uint32_t ip) {
  IPv4Addr a;
  a.bytes = {static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16),
             static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip)};
  items_.emplace_back(a);
}

void Block::WriteIPv6(std::span<const uint8_t> ip) {
  IPv6Addr a;
  if (ip.size() == a.bytes.size()) {
    std::copy(ip.begin(), ip.end(), a.bytes.begin());
  } else if (ip.size() == 4) {
    // A 4-byte IPv4 address goes in as its IPv4-mapped form, not as ::.
    a.bytes[10] = a.bytes[11] = 0xff;
    std::copy(ip.begin(), ip.end(), a.bytes.begin() + 12);
  }
  items_.emplace_back(a);
}

BatchResult Block::WriteAll() {
  BatchResult r = batch_->Append(items_);
  items_.clear();  // keeps the storage for the next row
  return r;
}

}  // namespace ombrix::ckdb
