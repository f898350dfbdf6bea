/*
 * Parses command lines against a tree of Command nodes, each owning a local and a persistent
 * FlagSet, and renders the help, usage and default commands. Command::Run first has Parser::find
 * split the words into one segment per level of the command path. It then has Parser::parse read
 * each segment against that level's allFlags, which are its own flags and then the persistent
 * flags of it and every ancestor. Flag::Set turns text into the flag's typed field and marks it
 * changed. Run then checks help, required flags and required-together groups before calling the
 * action. ParseRootFlagsEarly reuses the same parser in a mode that stops quietly instead of
 * failing.
 */
#include "base/command/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "base/command/duration.h"
#include "base/command/output.h"

namespace ombrix::command {
namespace {

// Wraps the text in double quotes without escaping anything; every name and value in an error text
// goes through it.
std::string quoted(std::string_view s) { return fmt::format("\"{}\"", s); }

// Integer text as the flags take it: decimal, or with a 0x, 0o, 0b or 0
// prefix. Returns the reason on failure.
template <typename T>
std::string parseInt(std::string_view text, T& out) {
  std::string_view s = text;
  bool neg = false;
  // The sign is taken before any base prefix, so "-0x10" reads as -16 and "+7" as 7.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A leading 0 picks the base: "0x1F" is 16 (1*16+15 = 31), "0o17" and "017" are 8, "0b101" is 2.
  // A lone "0" has no prefix and stays decimal.
  if (s.size() > 1 && s[0] == '0') {
    // OR-ing with 0x20 folds an ASCII capital to lowercase, so "0X" and "0B" work too.
    char p = char(s[1] | 0x20);
    if (p == 'x') base = 16, s.remove_prefix(2);
    else if (p == 'o') base = 8, s.remove_prefix(2);
    else if (p == 'b') base = 2, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  auto syntax = [&] { return fmt::format("parsing {}: invalid syntax", quoted(text)); };
  auto range = [&] { return fmt::format("parsing {}: value out of range", quoted(text)); };
  // Nothing left after the sign and prefix, as in "", "-" or "0x", is a syntax error.
  if (s.empty()) return syntax();
  // Unsigned kinds refuse any minus sign, even "-0"; this is why "--api-port -1" is a usage error.
  if (neg && std::is_unsigned_v<T>) return syntax();
  unsigned __int128 mag = 0;
  // Letters count as digits 10 to 35, so a letter or digit beyond the base fails at the base
  // check; "08" fails because '8' >= 8.
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') d = (c | 0x20) - 'a' + 10;
    else return syntax();
    if (d >= base) return syntax();
    mag = mag * unsigned(base) + unsigned(d);
    // Capping at the 64-bit maximum after every digit keeps the 128-bit product from overflowing,
    // however long the input is.
    if (mag > (unsigned __int128)(uint64_t(-1))) return range();
  }
  if constexpr (std::is_unsigned_v<T>) {
    // For uint32, "4294967296" (2^32) passes the 64-bit cap but fails here.
    if (mag > std::numeric_limits<T>::max()) return range();
    out = T(mag);
  } else {
    // A negative value may reach one past max: for int32 the limit is 2147483648, so "-2147483648"
    // is accepted and "2147483648" is not.
    unsigned __int128 limit = (unsigned __int128)std::numeric_limits<T>::max() + (neg ? 1 : 0);
    if (mag > limit) return range();
    // Negating in 128 bits keeps the most negative value from overflowing before the narrowing
    // cast. The out parameter is written only on success.
    out = neg ? T(-(__int128)mag) : T(mag);
  }
  return {};
}

// Only these twelve spellings are accepted; anything else, such as "yes", returns nullopt.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return std::nullopt;
}

// "" gives an empty vector, not {""}. Empty fields are kept: "a,,b" gives {"a","","b"} and "x,"
// gives {"x",""}.
std::vector<std::string> splitComma(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(',', start);
    out.emplace_back(s.substr(start, p == std::string_view::npos ? s.npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// The type word shown after a value-taking flag in help. Booleans take no value, so theirs is
// empty, and int64 shows as "int".
const char* typeName(FlagKind k) {
  switch (k) {
    case FlagKind::boolean: return "";
    case FlagKind::text: return "string";
    case FlagKind::uint32: return "uint32";
    case FlagKind::int32: return "int32";
    case FlagKind::int64: return "int";
    case FlagKind::duration: return "duration";
    case FlagKind::textList: return "strings";
  }
  return "";
}

}  // namespace

// Fills only the field that matches kind, and on failure leaves that field and changed as they
// were. The reason comes back wrapped with the value and the flag's spellings.
std::string Flag::Set(std::string_view value) {
  std::string why;
  switch (kind) {
    case FlagKind::boolean: {
      auto b = parseBool(value);
      if (!b) why = fmt::format("parsing {}: invalid syntax", quoted(value));
      else boolean = *b;
      break;
    }
    case FlagKind::text: text = std::string(value); break;
    case FlagKind::uint32: why = parseInt(value, uint32); break;
    case FlagKind::int32: why = parseInt(value, int32); break;
    case FlagKind::int64: why = parseInt(value, int64); break;
    case FlagKind::duration: {
      // Every duration flag bounds a wait: a negative one would be read as
      // the shortest wait instead of an error.
      auto d = ParseDuration(value);
      // ParseDuration's own failure text becomes the reason.
      if (!d) why = d.error();
      else if (d->count() < 0) why = "a duration must not be negative";
      else duration = *d;
      break;
    }
    case FlagKind::textList: {
      auto parts = splitAtComma ? splitComma(value) : std::vector<std::string>{std::string(value)};
      // The first time the flag is set on the command line, its defaults are dropped and later
      // uses append: "--tag x,y --tag=z" ends as {x,y,z}. An empty value adds no element when
      // splitting.
      if (!changed) list.clear();
      list.insert(list.end(), parts.begin(), parts.end());
      break;
    }
  }
  // For example: invalid argument "x" for "-o, --output" flag: ..., or "--api-port" alone when
  // there is no shorthand.
  if (!why.empty()) {
    return fmt::format("invalid argument {} for {} flag: {}", quoted(value),
                       quoted((shorthand ? fmt::format("-{}, --", shorthand) : std::string("--")) + name),
                       why);
  }
  // changed is set only after a successful parse, so the required checks in Run ignore a flag
  // whose value was refused.
  changed = true;
  return {};
}

// Flags are held through unique_ptr, so the returned reference stays valid when later adds grow
// the vector.
Flag& FlagSet::add(std::string name, char shorthand, FlagKind kind, std::string help) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->kind = kind;
  f->help = std::move(help);
  flags_.push_back(std::move(f));
  return *flags_.back();
}

Flag& FlagSet::Bool(std::string name, char shorthand, bool def, std::string help) {
  Flag& f = add(std::move(name), shorthand, FlagKind::boolean, std::move(help));
  f.boolean = def;
  f.defaultText = def ? "true" : "false";
  return f;
}

Flag& FlagSet::String(std::string name, char shorthand, std::string def, std::string help) {
  Flag& f = add(std::move(name), shorthand, FlagKind::text, std::move(help));
  f.text = def;
  f.defaultText = std::move(def);
  return f;
}

Flag& FlagSet::Uint32(std::string name, char shorthand, uint32_t def, std::string help) {
  Flag& f = add(std::move(name), shorthand, FlagKind::uint32, std::move(help));
  f.uint32 = def;
  f.defaultText = std::to_string(def);
  return f;
}

Flag& FlagSet::Int32(std::string name, char shorthand, int32_t def, std::string help) {
  Flag& f = add(std::move(name), shorthand, FlagKind::int32, std::move(help));
  f.int32 = def;
  f.defaultText = std::to_string(def);
  return f;
}

Flag& FlagSet::Int64(std::string name, char shorthand, int64_t def, std::string help) {
  Flag& f = add(std::move(name), shorthand, FlagKind::int64, std::move(help));
  f.int64 = def;
  f.defaultText = std::to_string(def);
  return f;
}

Flag& FlagSet::Duration(std::string name, char shorthand, std::chrono::nanoseconds def,
                        std::string help) {
  Flag& f = add(std::move(name), shorthand, FlagKind::duration, std::move(help));
  f.duration = def;
  f.defaultText = FormatDuration(def);
  return f;
}

Flag& FlagSet::StringSlice(std::string name, char shorthand, std::vector<std::string> def,
                           std::string help) {
  Flag& f = add(std::move(name), shorthand, FlagKind::textList, std::move(help));
  // The default is rendered as "[a,b]" for {"a","b"} and as "[]" for none; flagLines hides a list
  // default exactly when it reads "[]".
  f.defaultText = "[";
  for (size_t i = 0; i < def.size(); ++i) f.defaultText += (i ? "," : "") + def[i];
  f.defaultText += "]";
  f.list = std::move(def);
  return f;
}

Flag& FlagSet::StringArray(std::string name, char shorthand, std::vector<std::string> def,
                           std::string help) {
  Flag& f = StringSlice(std::move(name), shorthand, std::move(def), std::move(help));
  // The same as StringSlice, except that Set keeps each value whole, commas included.
  f.splitAtComma = false;
  return f;
}

// Linear scan. If two flags share a name, the first one added wins.
Flag* FlagSet::Find(std::string_view name) {
  for (auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::FindShort(char c) {
  // 0 means "no shorthand", so it must not match the first flag that has none.
  if (c == 0) return nullptr;
  for (auto& f : flags_) {
    if (f->shorthand == c) return f.get();
  }
  return nullptr;
}

Command::Command(std::string use_, std::string shortText_)
    : use(std::move(use_)), shortText(std::move(shortText_)) {}

// The first space-separated word of use: "help [command]" gives "help".
std::string Command::Name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::CommandPath() const {
  // Joins the names from the root down, for example "tool group list".
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // The parent is set before ownership moves, and the returned reference stays valid because
  // children are held by unique_ptr.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::Root() { return parent_ ? parent_->Root() : *this; }

Command* Command::FindChild(std::string_view name) const {
  for (auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

void Command::MarkFlagRequired(std::string_view name) {
  // The lookup includes inherited persistent flags; a name it cannot find marks nothing.
  if (Flag* f = LookupFlag(name)) f->required = true;
}

void Command::MarkFlagsRequiredTogether(std::vector<std::string> names) {
  requiredTogether_.push_back(std::move(names));
}

// Nearest first: local flags, then this command's persistent flags, then each ancestor's. Name
// lookups over this list find the nearest definition.
std::vector<Flag*> Command::allFlags() {
  std::vector<Flag*> out;
  for (auto& f : local_.All()) out.push_back(f.get());
  for (Command* c = this; c; c = c->parent_) {
    for (auto& f : c->persistent_.All()) out.push_back(f.get());
  }
  return out;
}

// Same order as allFlags, so a local flag shadows a persistent flag of the same name higher up.
Flag* Command::LookupFlag(std::string_view name) {
  if (Flag* f = local_.Find(name)) return f;
  for (Command* c = this; c; c = c->parent_) {
    if (Flag* f = c->persistent_.Find(name)) return f;
  }
  return nullptr;
}

// Each getter reads the nearest flag of that name and falls back to the zero value when no flag
// has the name.
std::string Command::GetString(std::string_view name) {
  Flag* f = LookupFlag(name);
  return f ? f->text : std::string();
}
uint32_t Command::GetUint32(std::string_view name) {
  Flag* f = LookupFlag(name);
  return f ? f->uint32 : 0;
}
int32_t Command::GetInt32(std::string_view name) {
  Flag* f = LookupFlag(name);
  return f ? f->int32 : 0;
}
int64_t Command::GetInt64(std::string_view name) {
  Flag* f = LookupFlag(name);
  return f ? f->int64 : 0;
}
bool Command::GetBool(std::string_view name) {
  Flag* f = LookupFlag(name);
  return f && f->boolean;
}
std::chrono::nanoseconds Command::GetDuration(std::string_view name) {
  Flag* f = LookupFlag(name);
  return f ? f->duration : std::chrono::nanoseconds{0};
}
std::vector<std::string> Command::GetStringSlice(std::string_view name) {
  Flag* f = LookupFlag(name);
  return f ? f->list : std::vector<std::string>{};
}
bool Command::Changed(std::string_view name) {
  Flag* f = LookupFlag(name);
  return f && f->changed;
}

// ---- parsing -------------------------------------------------------------

struct Parser {
  // Finds a flag among `flags` by long name or shorthand.
  static Flag* byName(const std::vector<Flag*>& flags, std::string_view name) {
    for (Flag* f : flags) {
      if (f->name == name) return f;
    }
    return nullptr;
  }
  static Flag* byShort(const std::vector<Flag*>& flags, char c) {
    for (Flag* f : flags) {
      if (f->shorthand == c) return f;
    }
    return nullptr;
  }

  // positional collects the non-flag words in order; stoppedEarly is set only in the early mode.
  struct Result {
    std::vector<std::string> positional;
    std::string error;  // empty: success
    bool help = false;
    bool stoppedEarly = false;
  };

  // Parses flags in `args` against `flags`. With `stopAtUnknown` an unknown
  // flag or a bad value ends the parse quietly (the early parse); otherwise
  // either is an error. "-h"/"--help" set `help` unless a flag owns them.
  static Result parse(const std::vector<Flag*>& flags, std::span<const std::string> args,
                      bool stopAtUnknown) {
    Result r;
    // In the early mode a failure only marks the stop. Every caller returns right after fail, so
    // flags set before the failure keep their values.
    auto fail = [&](std::string why) {
      if (stopAtUnknown) r.stoppedEarly = true;
      else r.error = std::move(why);
    };
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      // In the early parse "--" simply ends the scan. Otherwise every later word, even one
      // starting with "-", is positional.
      if (a == "--") {
        if (stopAtUnknown) return r;
        r.positional.insert(r.positional.end(), args.begin() + i + 1, args.end());
        return r;
      }
      // A word shorter than two characters, including a lone "-", or one not starting with "-", is
      // positional.
      if (a.size() < 2 || a[0] != '-') {
        r.positional.push_back(a);
        continue;
      }
      if (a[1] == '-') {
        std::string_view body = std::string_view(a).substr(2);
        auto eq = body.find('=');
        std::string_view name = body.substr(0, eq);
        // Only the text before the first "=" is the name, so "--ip=a=b" gives ip the value "a=b".
        Flag* f = byName(flags, name);
        if (!f) {
          // Help is recognised only in the full parse, and only when no defined flag is named
          // help.
          if (name == "help" && !stopAtUnknown) {
            r.help = true;
            continue;
          }
          fail(fmt::format("unknown flag: --{}", name));
          return r;
        }
        // The value comes from "=", or is "true" for a boolean, or is the next word. That word is
        // taken even if it starts with "-", so "--api-port -1" hands "-1" to Set.
        std::string value;
        if (eq != std::string_view::npos) {
          value = std::string(body.substr(eq + 1));
        } else if (!f->TakesValue()) {
          value = "true";
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          fail(fmt::format("flag needs an argument: --{}", name));
          return r;
        }
        if (auto why = f->Set(value); !why.empty()) {
          fail(why);
          return r;
        }
        continue;
      }
      // One or more shorthands: "-v", "-ix", "-i", "x", "-vi=x".
      std::string_view shorts = std::string_view(a).substr(1);
      for (size_t k = 0; k < shorts.size(); ++k) {
        char c = shorts[k];
        Flag* f = byShort(flags, c);
        if (!f) {
          if (c == 'h' && !stopAtUnknown) {
            r.help = true;
            continue;
          }
          fail(fmt::format("unknown shorthand flag: '{}' in -{}", c, shorts));
          return r;
        }
        std::string value;
        bool rest = false;
        if (k + 1 < shorts.size() && shorts[k + 1] == '=') {
          value = std::string(shorts.substr(k + 2));
          rest = true;
        } else if (!f->TakesValue()) {
          value = "true";
        } else if (k + 1 < shorts.size()) {
          value = std::string(shorts.substr(k + 1));
          rest = true;
        } else if (i + 1 < args.size()) {
          value = args[++i];
          rest = true;
        } else {
          fail(fmt::format("flag needs an argument: '{}' in -{}", c, shorts));
          return r;
        }
        if (auto why = f->Set(value); !why.empty()) {
          fail(why);
          return r;
        }
        // Once a value has used the rest of the word, the remaining characters are not shorthands.
        if (rest) break;
      }
    }
    return r;
  }

  // The words that stand at one level of the command path, parsed against
  // that level's flags: a flag before a sub-command's name belongs to the
  // level it stands at.
  struct Segment {
    Command* cmd;
    std::vector<std::string> args;
  };

  // Walks the command names in `args` from `root`: flags (with the values
  // they take) are passed over, the first word that names no child ends the
  // walk. Returns the words of each level; the last segment's command is the
  // one to run.
  static std::vector<Segment> find(Command* root, std::span<const std::string> args) {
    // The root always has the first segment, even when args is empty.
    std::vector<Segment> segments{{root, {}}};
    Command* cur = root;
    bool descending = true;
    for (size_t i = 0; i < args.size(); ++i) {
      // Fetched again on each word because push_back on segments may reallocate and invalidate an
      // earlier reference.
      std::vector<std::string>& rest = segments.back().args;
      const std::string& a = args[i];
      if (a == "--") {
        // "--" itself is kept with the rest, so parse sees it and treats what follows as
        // positional.
        rest.insert(rest.end(), args.begin() + i, args.end());
        break;
      }
      if (a.size() >= 2 && a[0] == '-') {
        rest.push_back(a);
        // Flags are resolved against the current level. The value word of a flag unknown here is
        // not skipped, and parse of that segment will reject the flag.
        std::vector<Flag*> flags = cur->allFlags();
        Flag* f = nullptr;
        bool inlineValue = false;
        if (a[1] == '-') {
          auto eq = a.find('=');
          f = byName(flags, std::string_view(a).substr(2, eq == std::string::npos ? a.npos : eq - 2));
          inlineValue = eq != std::string::npos;
        } else {
          // The last shorthand takes the next word only when nothing follows it.
          std::string_view s = std::string_view(a).substr(1);
          for (size_t k = 0; k < s.size(); ++k) {
            f = byShort(flags, s[k]);
            if (!f) break;
            if (f->TakesValue()) {
              inlineValue = k + 1 < s.size();
              break;
            }
          }
        }
        // This consumes the value word so that "--ip group" does not take "group" as a command
        // name.
        if (f && f->TakesValue() && !inlineValue && i + 1 < args.size()) rest.push_back(args[++i]);
        continue;
      }
      // After the first word that names no child, no later word is a command: in "group list a
      // list" the second "list" is positional.
      if (descending) {
        if (Command* c = cur->FindChild(a)) {
          cur = c;
          segments.push_back({c, {}});
          continue;
        }
        descending = false;
      }
      rest.push_back(a);
    }
    return segments;
  }
};

// Persistent flags go before local ones and the result is ignored. Only the side effect on the
// flags' values matters: root flags set before the stop keep their values for later lookups.
void Command::ParseRootFlagsEarly(std::span<const std::string> args) {
  std::vector<Flag*> flags;
  for (auto& f : persistent_.All()) flags.push_back(f.get());
  for (auto& f : local_.All()) flags.push_back(f.get());
  Parser::parse(flags, args, true);
}

int Command::Run(std::span<const std::string> args) {
  // The last segment names the command to run. Usage and help texts are that command's, even when
  // an earlier segment failed.
  std::vector<Parser::Segment> segments = Parser::find(this, args);
  Command* cmd = segments.back().cmd;
  Parser::Result r;
  // Each segment is read with its own level's flags, positionals are joined in order, and parsing
  // stops at the first error.
  for (auto& seg : segments) {
    Parser::Result part = Parser::parse(seg.cmd->allFlags(), seg.args, false);
    r.help = r.help || part.help;
    r.positional.insert(r.positional.end(), part.positional.begin(), part.positional.end());
    if (!part.error.empty()) {
      r.error = part.error;
      break;
    }
  }
  if (!r.error.empty()) {
    Err(fmt::format("Error: {}\n{}", r.error, cmd->UsageText()));
    return kExitUsage;
  }
  // Help is checked after parse errors but before the required checks, so "--help" works even when
  // required flags are missing.
  if (r.help) {
    Out(cmd->HelpText());
    return kExitOk;
  }
  std::vector<std::string> missing;
  // allFlags includes inherited persistent flags, so a required root flag is enforced for every
  // command below it.
  for (Flag* f : cmd->allFlags()) {
    if (f->required && !f->changed) missing.push_back(quoted(f->name));
  }
  if (!missing.empty()) {
    Err(fmt::format("Error: required flag(s) {} not set\n{}", fmt::join(missing, ", "),
                    cmd->UsageText()));
    return kExitUsage;
  }
  // Groups registered on the command and on each ancestor are all checked, with names looked up
  // from the running command. A group passes when none of its flags is set or all of them are.
  for (Command* c = cmd; c; c = c->parent_) {
    for (auto& group : c->requiredTogether_) {
      std::vector<std::string> unset;
      bool any = false;
      for (auto& n : group) {
        Flag* f = cmd->LookupFlag(n);
        if (f && f->changed) any = true;
        else unset.push_back(n);
      }
      if (any && !unset.empty()) {
        Err(fmt::format("Error: if any flags in the group [{}] are set they must all be set; "
                        "missing [{}]\n{}",
                        fmt::join(group, " "), fmt::join(unset, " "), cmd->UsageText()));
        return kExitUsage;
      }
    }
  }
  // A command without an action, such as a bare group, prints its help and succeeds.
  if (!cmd->action) {
    Out(cmd->HelpText());
    return kExitOk;
  }
  Status s = cmd->action(*cmd, r.positional);
  return s == Status::ok ? kExitOk : kExitFailed;
}

// ---- help ------------------------------------------------------------------

namespace {

// Renders the rows of one flag section, padding the left columns to a common width within this
// call only.
std::string flagLines(const std::vector<Flag*>& flags, bool withHelp, const std::string& name) {
  struct Line {
    std::string left, right;
  };
  std::vector<Line> lines;
  for (Flag* f : flags) {
    Line l;
    // A flag without a shorthand is indented six spaces so its "--" lines up with "  -o, --" on
    // the other rows.
    l.left = f->shorthand ? fmt::format("  -{}, --{}", f->shorthand, f->name)
                          : fmt::format("      --{}", f->name);
    if (f->TakesValue()) {
      l.left += " ";
      l.left += f->kind == FlagKind::textList && !f->splitAtComma ? "stringArray" : typeName(f->kind);
    }
    l.right = f->help;
    // A default is shown only when it differs from the kind's zero: a boolean only when true, text
    // when not empty (quoted), a list when not "[]", a duration when not "0s", a number when not
    // "0".
    bool show = false;
    switch (f->kind) {
      case FlagKind::boolean: show = f->defaultText == "true"; break;
      case FlagKind::text: show = !f->defaultText.empty(); break;
      case FlagKind::textList: show = f->defaultText != "[]"; break;
      case FlagKind::duration: show = f->defaultText != "0s"; break;
      default: show = f->defaultText != "0"; break;
    }
    if (show) {
      l.right += f->kind == FlagKind::text ? fmt::format(" (default \"{}\")", f->defaultText)
                                           : fmt::format(" (default {})", f->defaultText);
    }
    lines.push_back(std::move(l));
  }
  if (withHelp) lines.push_back({"  -h, --help", "help for " + name});
  // Padding is the widest left column plus 3 spaces. For the leaf flags, "  -l, --label
  // stringArray" is 25 wide, so "  -o, --output string" (21) gets 7 spaces.
  size_t w = 0;
  for (auto& l : lines) w = std::max(w, l.left.size());
  std::string out;
  for (auto& l : lines) {
    out += l.left + std::string(w - l.left.size() + 3, ' ') + l.right + "\n";
  }
  return out;
}

}  // namespace

std::string Command::UsageText() {
  std::string out = "Usage:\n";
  // The "[flags]" line uses the full use text, argument words included, after the parent's path;
  // it appears only for commands with an action.
  if (action) out += fmt::format("  {} [flags]\n", parent_ ? parent_->CommandPath() + " " + use : use);
  if (!children_.empty()) out += fmt::format("  {} [command]\n", CommandPath());
  if (!example.empty()) out += fmt::format("\nExamples:\n{}\n", example);
  if (!children_.empty()) {
    out += "\nAvailable Commands:\n";
    size_t w = 0;
    for (auto& c : children_) w = std::max(w, c->Name().size());
    for (auto& c : children_) {
      out += fmt::format("  {}{}{}\n", c->Name(), std::string(w - c->Name().size() + 1, ' '),
                         c->shortText);
    }
  }
  // own holds local flags then this command's persistent ones. The Flags section always appears,
  // because it carries the -h line even when own is empty.
  std::vector<Flag*> own, inherited;
  for (auto& f : local_.All()) own.push_back(f.get());
  for (auto& f : persistent_.All()) own.push_back(f.get());
  // A flag of this command hides an inherited one of the same name (lookup
  // finds the nearer one), so only the nearer one is listed.
  auto listed = [&](const Flag& f) {
    for (Flag* g : own) {
      if (g->name == f.name) return true;
    }
    for (Flag* g : inherited) {
      if (g->name == f.name) return true;
    }
    return false;
  };
  // Walks from the parent upward, so a shadowed flag is listed once, at its nearest definition, in
  // the same order LookupFlag uses.
  for (Command* c = parent_; c; c = c->parent_) {
    for (auto& f : c->persistent_.All()) {
      if (!listed(*f)) inherited.push_back(f.get());
    }
  }
  out += "\nFlags:\n" + flagLines(own, true, Name());
  if (!inherited.empty()) out += "\nGlobal Flags:\n" + flagLines(inherited, false, Name());
  if (!children_.empty()) {
    out += fmt::format("\nUse \"{} [command] --help\" for more information about a command.\n",
                       CommandPath());
  }
  return out;
}

std::string Command::HelpText() {
  // longText wins over shortText; with both empty, the help is the usage alone.
  const std::string& head = longText.empty() ? shortText : longText;
  std::string out;
  if (!head.empty()) out = head + "\n\n";
  return out + UsageText();
}

std::unique_ptr<Command> NewCommand(std::string use, std::string shortText, std::string example,
                                    Action action) {
  auto c = std::make_unique<Command>(std::move(use), std::move(shortText));
  c->example = std::move(example);
  c->action = std::move(action);
  return c;
}

std::unique_ptr<Command> NewGroup(std::string use, std::string shortText, std::string hint) {
  auto c = std::make_unique<Command>(std::move(use), std::move(shortText));
  // Because the group has an action, running it with no sub-command prints the hint instead of the
  // help text.
  c->action = [hint = std::move(hint)](Command&, const Args&) {
    Out(hint);
    return Status::ok;
  };
  return c;
}

// ---- default commands ------------------------------------------------------

void Command::AddDefaultCommands() {
  auto help = std::make_unique<Command>("help [command]", "Help about any command");
  help->longText =
      "Help provides help for any command in the application.\n"
      "Simply type " + Name() + " help [path to command] for full details.";
  // Runs with the help command itself, so the walk starts from the root and follows each
  // positional as a child name. Unknown names print the usage of the deepest command found and
  // fail.
  help->action = [](Command& self, const Args& args) {
    Command* target = &self.Root();
    for (auto& a : args) {
      Command* c = target->FindChild(a);
      if (!c) {
        Err(fmt::format("Unknown help topic [{}]\n", fmt::join(args, " ")));
        Out(target->UsageText());
        return Status::failed;
      }
      target = c;
    }
    Out(target->HelpText());
    return Status::ok;
  };
  AddCommand(std::move(help));

  auto completion = std::make_unique<Command>("completion", "Generate the autocompletion script for the specified shell");
  struct Shell {
    const char* name;
    const char* load;  // how to load it in the current session
    std::string (*script)(Command&);
  };
  // The load line holds a "{}" placeholder that is filled with the root's name.
  for (const Shell& sh : {Shell{"bash", "\tsource <({} completion bash)\n", BashCompletion},
                          Shell{"zsh", "\tsource <({} completion zsh)\n", ZshCompletion},
                          Shell{"fish", "\t{} completion fish | source\n", FishCompletion}}) {
    auto c = std::make_unique<Command>(sh.name, fmt::format("Generate the autocompletion script for {}", sh.name));
    // fmt::runtime is needed because the load pattern is a runtime string, not a compile-time
    // format.
    c->longText = fmt::format(
        "Generate the autocompletion script for the {} shell.\n\n"
        "To load completions in your current shell session:\n\n", sh.name) +
        fmt::format(fmt::runtime(sh.load), Name());
    // The script is always generated from the whole tree, starting at the root, whichever command
    // runs it.
    c->action = [script = sh.script](Command& self, const Args&) {
      Out(script(self.Root()));
      return Status::ok;
    };
    completion->AddCommand(std::move(c));
  }
  AddCommand(std::move(completion));
}

}  // namespace ombrix::command
