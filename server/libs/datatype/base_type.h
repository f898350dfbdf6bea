// An address that carries its own text and travels in the value encoding
// of the ingester's debug port as that text.
//
// Interface
//   IP         bytes, text and 32-bit number; Equals compares the numbers.
//   GobEncode  one complete value-encoding message holding the text alone.
//   GobDecode  reads such a message back into the text only; the error text
//              of the value encoding when the bytes do not hold a text.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <string>
#include <vector>

namespace ombrix::datatype {

class IP {
 public:
  IP() = default;
  IP(std::vector<uint8_t> ip, std::string text, uint32_t number)
      : ip_(std::move(ip)), ipStr_(std::move(text)), ipInt_(number) {}

  bool Equals(const IP& o) const { return ipInt_ == o.ipInt_; }
  const std::string& String() const { return ipStr_; }
  uint32_t Int() const { return ipInt_; }
  const std::vector<uint8_t>& Bytes() const { return ip_; }

  std::expected<std::string, std::string> GobEncode() const;
  std::expected<void, std::string> GobDecode(std::string_view b);

 private:
  std::vector<uint8_t> ip_;
  std::string ipStr_;
  uint32_t ipInt_ = 0;
};

}  // namespace ombrix::datatype
