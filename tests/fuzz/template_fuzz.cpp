// The text template of the additional-resource listing. The first zero
// byte splits the input: a template text before it (parsed, then rendered
// over the data), JSON data after it (also rendered through the listing's
// own fixed template, as the controller's reply is).
#include <cstddef>
#include <cstdint>
#include <string_view>

// The template class is private to the command group's file.
#include "cli/ctl/domain_additional_resource.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t cut = in.find('\0');
  const std::string_view tmplText = in.substr(0, cut);
  const std::string_view dataText = cut == in.npos ? std::string_view() : in.substr(cut + 1);
  auto parsed = ombrix::json::ParseValue(dataText);
  const ombrix::json::Value value = parsed ? std::move(*parsed) : ombrix::json::Value();
  if (auto t = ombrix::ctl::Template::Parse("fuzz", tmplText)) (void)t->Execute(value);
  static const auto listing =
      ombrix::ctl::Template::Parse("domain_additional_list", ombrix::example::additionalListTemplate);
  if (listing) (void)listing->Execute(value);
  return 0;
}
