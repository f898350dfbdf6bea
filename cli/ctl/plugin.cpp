// plugin: upload, list and delete the plugin images the controller stores.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/const.h"
#include "cli/ctl/common/jsonparser/jsonparser.h"
#include "cli/ctl/common/multipart.h"
#include "cli/ctl/common/printutil/printutil.h"
#include "cli/ctl/groups.h"

namespace ombrix::ctl {
namespace {

using command::Args;
using command::Out;
using command::Status;
using common::Node;
using common::Value;

// An error text for the user, or nothing.
using Result = std::expected<void, std::string>;

// Base collection URL; delete appends an escaped name segment to it.
std::string pluginURL(Command& cmd) {
  return common::APIURL(cmd, "/v1/plugin/");
}

// Returns false after printing when the image does not exist; other status
// errors are left to opening the file.
bool imageExists(const std::string& path) {
  // Zeroed before the call; only the return value and errno are read afterwards.
  struct stat st {};
  // Only ENOENT stops here. Other failures, such as a permission error, return true and surface
  // later when the file is read for upload.
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    Out(fmt::format("file({}) not found\n", path));
    return false;
  }
  return true;
}

// Builds a multipart form with NAME, TYPE, USER and IMAGE and posts it. TYPE maps wasm, so and lua
// to "1", "2" and "3", and USER maps agent and server to "1" and "2". The type is checked before
// the user, so a bad type is reported first.
Result createPlugin(Command& cmd, const std::string& type, const std::string& image,
                    const std::string& name, const std::string& user) {
  common::MultipartBody form;
  form.AddField("NAME", name);

  if (type == "wasm") {
    form.AddField("TYPE", "1");
  } else if (type == "so") {
    form.AddField("TYPE", "2");
  } else if (type == "lua") {
    form.AddField("TYPE", "3");
  } else {
    return std::unexpected(fmt::format("unknown type {}", type));
  }

  if (user == "agent") {
    form.AddField("USER", "1");
  } else if (user == "server") {
    // A server plugin needs both type lua and an image path ending in "lua"; for example, --type
    // so with hello.lua fails here.
    if (!image.ends_with("lua") || type != "lua") {
      return std::unexpected(fmt::format(
          "if user is server, expected image: <filename>.lua, but got image: {}\n expected type: "
          "lua, but got type: {} ",
          image, type));
    }
    form.AddField("USER", "2");
  } else {
    return std::unexpected(fmt::format("unknown user {}", user));
  }

  // The upload's file name is the image's base name, so /opt/plugins/hello.wasm is sent as
  // hello.wasm; if the file cannot be added, its error text is returned.
  if (auto added = form.AddFile("IMAGE", common::BaseName(image), image); !added) {
    return std::unexpected(added.error());
  }
  // Read before Finish, so the multipart Content-Type, which carries the form boundary, matches
  // the body.
  std::string contentType = form.ContentType();
  auto r = common::CURLPostFormData(pluginURL(cmd), contentType, form.Finish(), common::LeafOptions(cmd));
  if (!r.ok()) return std::unexpected(*r.error);
  return {};
}

Status listPlugin(Command& cmd) {
  auto r = common::CURLPerform("GET", pluginURL(cmd), nullptr, "", common::LeafOptions(cmd));
  // Errors here go to standard output, as does every message this file prints.
  if (!r.ok()) {
    Out(*r.error + "\n");
    return Status::failed;
  }
  // Column widths come from the longest TYPE, NAME and USER values in DATA, so the columns line
  // up.
  Node data = r.reply.Get("DATA");
  std::size_t typeWidth = jsonparser::GetTheMaxSizeOfAttr(data, "TYPE");
  std::size_t nameWidth = jsonparser::GetTheMaxSizeOfAttr(data, "NAME");
  std::size_t userWidth = jsonparser::GetTheMaxSizeOfAttr(data, "USER");
  auto lineOf = [&](std::string_view type, std::string_view name, std::string_view user,
                    std::string_view updated) {
    using printutil::PadRight;
    // The updated time is padded to a fixed width of 19 characters, unlike the other three
    // columns, which are sized from the data.
    return PadRight(type, typeWidth) + " " + PadRight(name, nameWidth) + " " +
           PadRight(user, userWidth) + " " + PadRight(updated, 19) + "\n";
  };
  std::string out = lineOf("TYPE", "NAME", "USER", "UPDATED_AT");
  for (const auto& p : data.Items()) {
    out += lineOf(
        common::EnumName<common::PluginType>(p.Get("TYPE")), p.Get("NAME").AsString(),
        common::EnumName<common::PluginUser>(p.Get("USER")), p.Get("UPDATED_AT").AsString());
  }
  Out(out);
  return Status::ok;
}

Result deletePlugin(Command& cmd, const Args& args) {
  if (args.empty())
    return std::unexpected(fmt::format("must specify name\nExample: {}", cmd.example));
  // Exactly one name is required; zero names and several names are both rejected before any
  // request.
  if (args.size() > 1) {
    return std::unexpected(fmt::format("must specify one name\nExample: {}", cmd.example));
  }
  // The name is path-escaped and placed as its own segment with a trailing slash.
  std::string url = pluginURL(cmd) + common::PathEscape(args[0]) + "/";
  auto r = common::CURLPerform("DELETE", url, nullptr, "", common::LeafOptions(cmd));
  if (!r.ok()) return std::unexpected(*r.error);
  return {};
}

// Maps a Result to a Status, printing the error text with a newline on failure.
Status report(const Result& r) {
  if (r) return Status::ok;
  Out(r.error() + "\n");
  return Status::failed;
}

}  // namespace

std::unique_ptr<Command> RegisterPluginCommand() {
  auto group = command::NewGroup("plugin", "plugin operation commands",
                                 "please run with 'list | create | delete.'\n");

  auto create = command::NewCommand(
      "create", "create plugin",
      "ombrix-ctl plugin create --type wasm --image /opt/plugins/hello.wasm --name hello\n"
      "ombrix-ctl plugin create --type so --image /opt/plugins/hello.so --name hello\n"
      "ombrix-ctl plugin create --type lua --image /opt/plugins/hello.lua --name hello --user "
      "server");
  create->Flags().String("type", 0, "", "type of image file, currently supports: wasm | so | lua");
  create->Flags().String("image", 0, "", "plugin image to upload");
  create->Flags().String("name", 0, "", "specify a unique alias for image");
  create->Flags().String("user", 0, "agent",
                         "specify the component for which plugin is used. the optional value is "
                         "agent/server");
  // Type, image and name must be given together; user falls back to "agent".
  create->MarkFlagsRequiredTogether({"type", "image", "name"});
  create->action = [](Command& cmd, const Args&) {
    std::string image = cmd.GetString("image");
    // The file check runs before the form is built, so a missing image sends no request.
    if (!imageExists(image)) return Status::failed;
    return report(createPlugin(cmd, cmd.GetString("type"), image, cmd.GetString("name"),
                               cmd.GetString("user")));
  };
  group->AddCommand(std::move(create));

  group->AddCommand(command::NewCommand("list", "list plugin", "ombrix-ctl plugin list",
                                        [](Command& cmd, const Args&) { return listPlugin(cmd); }));
  group->AddCommand(command::NewCommand(
      "delete", "delete plugin",
      "ombrix-ctl plugin delete <name>\n(get name from command `ombrix-ctl plugin list`)",
      [](Command& cmd, const Args& args) { return report(deletePlugin(cmd, args)); }));
  return group;
}

}  // namespace ombrix::ctl
