// The additional-resource group of the domain group: uploads one YAML
// document of extra cloud resources, lists what the controller holds through
// a fixed text template, and prints the controller's own example document.
#include <fmt/format.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/yaml.h"
#include "cli/ctl/groups.h"

namespace ombrix::example {
extern const std::string_view additionalListTemplate;
}

namespace ombrix::ctl {

using command::Args;
using command::Err;
using command::Out;
using command::Status;
using common::Node;
using common::Value;
using json::Kind;

namespace {

// A small text template: literal text, "{{.}}" and "{{.KEY}}" print a value
// HTML-escaped, "{{if .KEY}}...{{end}}" keeps its body when the value is
// set, "{{range .KEY}}...{{end}}" repeats its body with each element of a
// list as the new dot. Nothing else; white space is never trimmed, so the
// template text states every blank and line break of the output.
//
// A value counts as set unless it is absent, null, an empty text, an empty
// list or an empty object (0 and false are set).
class Template {
 public:
  // Parses `text`; the error names the template, the line and the fault.
  static std::expected<Template, std::string> Parse(std::string_view name, std::string_view text);

  // Renders with `data` as the dot. An error (a field of a value that is
  // not an object, a range over a value that is not a list) ends the
  // rendering; the partial output is dropped.
  std::expected<std::string, std::string> Execute(const Value& data) const;

 private:
  enum class NodeKind { text, field, ifSet, range };
  struct Node {
    NodeKind kind = NodeKind::text;
    std::string text;   // literal text, or the key ("" for the dot itself)
    int line = 1;       // where the action starts, for errors
    std::vector<Node> body;
  };

  std::expected<void, std::string> render(const std::vector<Node>& nodes, const Value& dot,
                                          std::string& out) const;
  std::expected<const Value*, std::string> lookup(const Node& n, const Value& dot) const;
  std::string errorAt(int line, std::string_view what) const {
    return fmt::format("template: {}:{}: {}", name_, line, what);
  }

  std::string name_;
  std::vector<Node> root_;
};

bool IsSet(const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      return false;
    case Kind::string:
      return !v.AsString().empty();
    case Kind::array:
    case Kind::object:
      return v.Size() != 0;
    default:
      return true;
  }
}

std::string_view KindName(const Value& v) {
  switch (v.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return "bool";
    case Kind::number: return "number";
    case Kind::string: return "string";
    case Kind::array: return "list";
    case Kind::object: return "object";
  }
  return "value";
}

// The escape set of the listing: the five HTML specials, "+" and NUL.
void AppendEscaped(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '+': out += "&#43;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
}

void AppendValue(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Kind::null:
      return;
    case Kind::boolean:
      out += v.AsBool() ? "true" : "false";
      return;
    case Kind::number:
      out += v.NumberTextOf();
      return;
    case Kind::string:
      AppendEscaped(v.AsString(), out);
      return;
    default: {
      json::WriteOptions opts;
      opts.order = json::KeyOrder::member;
      opts.escapeHTML = false;
      AppendEscaped(json::Write(v, opts), out);
      return;
    }
  }
}

std::expected<Template, std::string> Template::Parse(std::string_view name,
                                                     std::string_view text) {
  Template t;
  t.name_ = std::string(name);
  // Open blocks, innermost last; the root list is the bottom.
  std::vector<std::vector<Node>*> stack{&t.root_};
  int line = 1;
  std::size_t pos = 0;
  auto countLines = [&line](std::string_view s) {
    for (char c : s) line += c == '\n';
  };
  while (pos < text.size()) {
    std::size_t open = text.find("{{", pos);
    std::string_view literal = text.substr(pos, open == std::string_view::npos ? open : open - pos);
    if (!literal.empty()) {
      Node n;
      n.text = std::string(literal);
      n.line = line;
      stack.back()->push_back(std::move(n));
      countLines(literal);
    }
    if (open == std::string_view::npos) break;
    std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return std::unexpected(t.errorAt(line, "unclosed action"));
    std::string_view action = text.substr(open + 2, close - open - 2);
    int actionLine = line;
    countLines(action);
    pos = close + 2;

    auto field = [&](std::string_view ref) -> std::expected<std::string, std::string> {
      if (ref.empty() || ref[0] != '.' || ref.find_first_of(" .", 1) != std::string_view::npos)
        return std::unexpected(t.errorAt(actionLine, fmt::format("bad field \"{}\"", ref)));
      return std::string(ref.substr(1));
    };
    Node n;
    n.line = actionLine;
    if (action == "end") {
      if (stack.size() == 1) return std::unexpected(t.errorAt(actionLine, "unexpected {{end}}"));
      stack.pop_back();
      continue;
    }
    std::string_view ref = action;
    if (action.starts_with("if ")) {
      n.kind = NodeKind::ifSet;
      ref.remove_prefix(3);
    } else if (action.starts_with("range ")) {
      n.kind = NodeKind::range;
      ref.remove_prefix(6);
    } else {
      n.kind = NodeKind::field;
    }
    auto key = field(ref);
    if (!key) return std::unexpected(key.error());
    n.text = std::move(*key);
    stack.back()->push_back(std::move(n));
    if (stack.back()->back().kind != NodeKind::field) stack.push_back(&stack.back()->back().body);
  }
  if (stack.size() != 1) return std::unexpected(t.errorAt(line, "unexpected end of template"));
  return t;
}

std::expected<const Value*, std::string> Template::lookup(const Node& n, const Value& dot) const {
  if (n.text.empty()) return &dot;
  if (dot.IsObject() || dot.IsNull()) return &dot.Get(n.text);
  return std::unexpected(
      errorAt(n.line, fmt::format("can't evaluate field {} in a {}", n.text, KindName(dot))));
}

std::expected<void, std::string> Template::render(const std::vector<Node>& nodes,
                                                  const Value& dot, std::string& out) const {
  for (const Node& n : nodes) {
    if (n.kind == NodeKind::text) {
      out += n.text;
      continue;
    }
    auto v = lookup(n, dot);
    if (!v) return std::unexpected(v.error());
    const Value& val = **v;
    switch (n.kind) {
      case NodeKind::field:
        AppendValue(val, out);
        break;
      case NodeKind::ifSet:
        if (IsSet(val)) {
          if (auto r = render(n.body, dot, out); !r) return r;
        }
        break;
      case NodeKind::range:
        if (!IsSet(val)) break;
        if (!val.IsArray())
          return std::unexpected(
              errorAt(n.line, fmt::format("range can't iterate over a {}", KindName(val))));
        for (const Value& item : val.Items()) {
          if (auto r = render(n.body, item, out); !r) return r;
        }
        break;
      case NodeKind::text:
        break;
    }
  }
  return {};
}

std::expected<std::string, std::string> Template::Execute(const Value& data) const {
  std::string out;
  if (auto r = render(root_, data, out); !r) return std::unexpected(r.error());
  return out;
}

constexpr std::string_view kBasePath = "/v1/domain-additional-resources/";

std::string ApiURL(Command& cmd, std::string_view path) {
  return common::APIURL(cmd, std::string(path));
}

// Reads the whole named file ("-" is a file name like any other) and parses
// it as YAML into an object, keys unchanged.
std::expected<Value, std::string> loadBodyFromFile(const std::string& filename) {
  auto text = common::ReadFile(filename);
  if (!text) return std::unexpected(text.error());
  auto doc = common::YAMLToJSON(*text);
  if (!doc) return std::unexpected(doc.error());
  // An empty document is refused too: a PUT replaces what the controller holds.
  if (!doc->IsObject()) return std::unexpected(std::string("the document is not a YAML mapping"));
  return std::move(*doc);
}

Status applyDomainAdditionalResource(Command& cmd, const Args&, const std::string& filename) {
  auto body = loadBodyFromFile(filename);
  if (!body) {
    Err(body.error() + "\n");
    return Status::failed;
  }
  auto res = common::CURLPerform(
      "PUT", ApiURL(cmd, kBasePath), &*body, "",
      common::LeafOptions(cmd));
  if (!res.ok()) {
    Err(*res.error + "\n");
    return Status::failed;
  }
  return Status::ok;
}

Status listDomainAdditionalResource(Command& cmd, const std::string& resourceType,
                                    const std::string& resourceName) {
  if (!resourceName.empty() && resourceType.empty()) {
    Out(fmt::format("please enter resource type, resource name({})\n", resourceName));
    return Status::failed;
  }
  std::string url = ApiURL(cmd, kBasePath) + "?type=" + common::QueryEscape(resourceType) +
                    "&name=" + common::QueryEscape(resourceName);
  auto res = common::CURLPerform(
      "GET", url, nullptr, "",
      common::LeafOptions(cmd));
  if (!res.ok()) {
    Err(*res.error + "\n");
    return Status::failed;
  }
  Node data = res.reply["DATA"];
  if (!data.IsObject()) {
    Err("type assertion to map[string]interface{} failed\n");
    return Status::failed;
  }
  auto tmpl = Template::Parse("domain_additional_list", example::additionalListTemplate);
  if (!tmpl) {
    Err(tmpl.error() + "\n");
    return Status::failed;
  }
  auto text = tmpl->Execute(data.ToValue());
  if (!text) {
    Err(text.error() + "\n");
    return Status::failed;
  }
  Out(*text);
  return Status::ok;
}

Status exampleDomainAdditionalResourceConfig(Command& cmd) {
  auto res = common::CURLPerform("GET", ApiURL(cmd, std::string(kBasePath) + "example/"), nullptr,
                                 "", {common::WithTimeout(common::GetTimeout(cmd))});
  if (!res.ok()) {
    Err(*res.error + "\n");
    return Status::failed;
  }
  Node data = res.reply["DATA"];
  if (!data.IsString()) {
    Err("type assertion to string failed\n");
    return Status::failed;
  }
  Out(std::string(data.AsString()) + "\n");
  return Status::ok;
}

}  // namespace

std::unique_ptr<Command> RegisterDomainAdditionalResourceCommand() {
  auto group = command::NewGroup("additional-resource", "additional-resource operation commands",
                                 "please run with 'apply | example'.\n");

  auto& apply = group->AddCommand(command::NewCommand(
      "apply", "apply domain additional resource file",
      "ombrix-ctl domain additional-resource apply -f xxx.yaml, use example to see yaml templete",
      [](Command& cmd, const Args& args) {
        return applyDomainAdditionalResource(cmd, args, cmd.GetString("filename"));
      }));
  apply.Flags().String("filename", 'f', "", "apply domain additional resource from yaml");
  apply.MarkFlagRequired("filename");

  auto& list = group->AddCommand(command::NewCommand(
      "list", "list domain additional resource", "ombrix-ctl domain additional-resource list",
      [](Command& cmd, const Args&) {
        return listDomainAdditionalResource(cmd, cmd.GetString("type"), cmd.GetString("name"));
      }));
  list.Flags().String("type", 0, "",
                      "resource type, support: az, vpc, subnet, host, chost, lb, cloud-tag, "
                      "peer-connection");
  list.Flags().String("name", 0, "", "resource name, need to set the type value first");

  group->AddCommand(command::NewCommand(
      "example", "", "domain additional-resource example",
      [](Command& cmd, const Args&) { return exampleDomainAdditionalResourceConfig(cmd); }));
  return group;
}

}  // namespace ombrix::ctl
