// The command-line frame: nested commands with persistent and local flags,
// help and usage texts, and the bash completion script of a command tree.
//
// Interface
//   Command        one node of the tree; a leaf has an Action.
//   Status         what an Action returns: ok, or failed after it printed why.
//   Command::Run   parses a whole command line and runs the command it names;
//                  returns the process exit status (0 ok, 1 failed, 2 usage).
//
// Flags are looked up by name at run time (GetString, GetUint32, ...): first
// the command's own flags, then the persistent flags of the command and of
// every ancestor. Looking up a flag nobody defined is a programming error
// and reads as the zero value.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::command {

enum class Status { ok, failed };

// Exit statuses of the process.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

enum class FlagKind { boolean, text, uint32, int32, int64, duration, textList };

struct Flag {
  std::string name;
  char shorthand = 0;
  FlagKind kind = FlagKind::text;
  std::string help;
  // Current values; only the one of `kind` is used.
  bool boolean = false;
  std::string text;
  uint32_t uint32 = 0;
  int32_t int32 = 0;
  int64_t int64 = 0;
  std::chrono::nanoseconds duration{0};
  std::vector<std::string> list;
  std::string defaultText;  // as the help listing shows it
  bool changed = false;     // set on the command line
  bool required = false;
  std::vector<std::string> completions;  // values offered by the completion script
  bool splitAtComma = true;              // textList only

  // Parses `value` into this flag. Returns an empty text or the reason.
  std::string Set(std::string_view value);
  bool TakesValue() const { return kind != FlagKind::boolean; }
};

class FlagSet {
 public:
  Flag& Bool(std::string name, char shorthand, bool def, std::string help);
  Flag& String(std::string name, char shorthand, std::string def, std::string help);
  Flag& Uint32(std::string name, char shorthand, uint32_t def, std::string help);
  Flag& Int32(std::string name, char shorthand, int32_t def, std::string help);
  Flag& Int64(std::string name, char shorthand, int64_t def, std::string help);
  Flag& Duration(std::string name, char shorthand, std::chrono::nanoseconds def, std::string help);
  // A list of texts: repeated flags append, and each value is split at ",".
  Flag& StringSlice(std::string name, char shorthand, std::vector<std::string> def, std::string help);
  // A list of texts: repeated flags append; a comma does not split a value.
  Flag& StringArray(std::string name, char shorthand, std::vector<std::string> def, std::string help);

  Flag* Find(std::string_view name);
  Flag* FindShort(char c);
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }

 private:
  Flag& add(std::string name, char shorthand, FlagKind kind, std::string help);
  std::vector<std::unique_ptr<Flag>> flags_;
};

class Command;
using Args = std::vector<std::string>;
using Action = std::function<Status(Command&, const Args&)>;

class Command {
 public:
  Command(std::string use, std::string shortText);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;       // first word is the name
  std::string shortText;
  std::string longText;
  std::string example;
  Action action;         // none: the command prints its help
  std::vector<std::string> validArgs;  // completion values for positional arguments

  std::string Name() const;
  std::string CommandPath() const;  // "ombrix-ctl agent list"

  FlagSet& Flags() { return local_; }
  FlagSet& PersistentFlags() { return persistent_; }

  // Takes ownership; returns the child for further set-up.
  Command& AddCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  Command* Parent() const { return parent_; }
  Command& Root();
  Command* FindChild(std::string_view name) const;

  // The framework refuses to run the command unless the flag was given.
  void MarkFlagRequired(std::string_view name);
  // When one of the flags is given, all of them must be.
  void MarkFlagsRequiredTogether(std::vector<std::string> names);

  // Flag lookup at run time (own, then inherited persistent flags).
  Flag* LookupFlag(std::string_view name);
  std::string GetString(std::string_view name);
  uint32_t GetUint32(std::string_view name);
  int32_t GetInt32(std::string_view name);
  int64_t GetInt64(std::string_view name);
  bool GetBool(std::string_view name);
  std::chrono::nanoseconds GetDuration(std::string_view name);
  std::vector<std::string> GetStringSlice(std::string_view name);
  bool Changed(std::string_view name);

  // Help and usage texts as the framework prints them.
  std::string HelpText();
  std::string UsageText();

  // Root only: parses `args` (without the program name) with the flags of
  // every level, runs the named command and returns the exit status. Usage
  // errors print "Error: <reason>" and the usage on standard error.
  int Run(std::span<const std::string> args);

  // Root only: the early parse. Parses `args` against the root's own flags,
  // passing over words that are not flags, and stops at "--", at the first
  // flag the root does not know, or at the first bad value. Never prints.
  void ParseRootFlagsEarly(std::span<const std::string> args);

  // Adds the framework's own "help" and "completion" commands (root only).
  void AddDefaultCommands();

 private:
  friend struct Parser;
  std::vector<Flag*> allFlags();  // own + inherited persistent, nearest first
  FlagSet local_;
  FlagSet persistent_;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<std::vector<std::string>> requiredTogether_;
  Command* parent_ = nullptr;
};

// Declarative building of command tables.
// A command with its texts and action (no action: it prints its help).
std::unique_ptr<Command> NewCommand(std::string use, std::string shortText,
                                    std::string example = {}, Action action = {});
// A group that prints `hint` unchanged on standard output when run without a
// sub-command (the "please run with ..." texts), and succeeds.
std::unique_ptr<Command> NewGroup(std::string use, std::string shortText, std::string hint);

// The completion scripts of the whole tree under `root`.
std::string BashCompletion(Command& root);
std::string ZshCompletion(Command& root);
std::string FishCompletion(Command& root);

// Writes `content` to `path` through a temporary file in the same directory
// and a rename; skips the write when a regular file (not a link) there
// already holds it. Returns false on failure.
bool WriteFileAtomic(const std::string& path, std::string_view content);

// Writes the bash completion script of `root` to `path` as WriteFileAtomic
// does, unless the file there is a regular file whose first line is the
// stamp this program and tree would write for the rest of the file (the
// program's build id, a hash of the tree and one of the rest): the script
// is then not generated at all. Returns false on failure.
bool WriteBashCompletion(const std::string& path, Command& root);

// For a build step that prints the scripts of another program built from
// the same tree, without running that program: bash scripts carry
// `buildId` (that program's GNU build id in hex, "" for none) in their
// stamp in place of this program's own, and WriteBashCompletion writes
// nothing and returns false. std::nullopt ends it.
void ActAsCompletionGenerator(std::optional<std::string> buildId);

// The GNU build id in ELF notes (a PT_NOTE segment's bytes) as hex, "" when
// they hold none.
std::string BuildIdOfNotes(std::span<const unsigned char> notes);

}  // namespace ombrix::command
