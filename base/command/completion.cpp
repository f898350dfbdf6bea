// The completion scripts of a command tree (bash, zsh, fish). A script
// holds only the tree's names (commands, flags, completion values), each as
// a quoted word, and compares them as plain texts, never through compgen -W
// or eval: loading or running it expands nothing that came from the tree.
// "help" completes the names of the commands it can describe.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "base/command/command.h"
#include "base/command/output.h"

namespace ombrix::command {
namespace {

// A single-quoted word of bash and zsh.
std::string sq(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

// A single-quoted word of fish (only \' and \\ are escapes there).
std::string fq(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

std::string words(const std::vector<std::string>& ws, std::string (*quote)(std::string_view)) {
  std::string out;
  for (auto& w : ws) {
    if (!out.empty()) out += ' ';
    out += quote(w);
  }
  return out;
}

// What completion needs of one command: its path (" agent list"), the names
// of its sub-commands, every flag it takes, those that take a value, its
// positional values and the values offered after a flag.
struct Node {
  std::string path;
  std::vector<std::string> cmds, flags, valflags, args;
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> vals;  // flag spellings, values
  std::vector<std::string> files;  // spellings of the flags whose value is a file name
};

// Flags whose value names a file to read: file names complete after them.
bool takesFile(const Flag& f) { return f.TakesValue() && (f.name == "filename" || f.name == "image"); }

void collect(Command& c, const std::string& path, std::vector<Node>& out) {
  Node n;
  n.path = path;
  for (auto& child : c.Commands()) n.cmds.push_back(child->Name());
  std::vector<const Flag*> all;
  for (auto& f : c.Flags().All()) all.push_back(f.get());
  for (Command* p = &c; p; p = p->Parent()) {
    for (auto& f : p->PersistentFlags().All()) all.push_back(f.get());
  }
  for (const Flag* f : all) {
    n.flags.push_back("--" + f->name);
    if (f->TakesValue()) {
      n.valflags.push_back("--" + f->name);
      if (f->shorthand) n.valflags.push_back(std::string("-") + f->shorthand);
    }
    if (!f->completions.empty()) {
      std::vector<std::string> spell = {"--" + f->name};
      if (f->shorthand) spell.push_back(std::string("-") + f->shorthand);
      n.vals.emplace_back(std::move(spell), f->completions);
    } else if (takesFile(*f)) {
      n.files.push_back("--" + f->name);
      if (f->shorthand) n.files.push_back(std::string("-") + f->shorthand);
    }
  }
  n.flags.push_back("--help");
  n.args = c.validArgs;
  out.push_back(std::move(n));
  for (auto& child : c.Commands()) collect(*child, path + " " + child->Name(), out);
}

std::string funcName(Command& root) {
  std::string fn = "_";
  for (char ch : root.Name()) fn += (isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  return fn;
}

// The data functions, in the syntax bash and zsh share.
std::string posixData(const std::string& fn, const std::vector<Node>& nodes) {
  std::string tree, vals;
  for (const Node& n : nodes) {
    tree += "    " + sq(n.path) + ")\n      cmds=(" + words(n.cmds, sq) + ")\n      flags=(" +
            words(n.flags, sq) + ")\n      valflags=(" + words(n.valflags, sq) + ")\n      args=(" +
            words(n.args, sq) + ") ;;\n";
    for (const auto& [spell, values] : n.vals) {
      vals += "    ";
      for (std::size_t i = 0; i < spell.size(); ++i) vals += (i ? "|" : "") + sq(n.path + "|" + spell[i]);
      vals += ") vals=(" + words(values, sq) + ") ;;\n";
    }
    if (!n.files.empty()) {
      vals += "    ";
      for (std::size_t i = 0; i < n.files.size(); ++i) vals += (i ? "|" : "") + sq(n.path + "|" + n.files[i]);
      vals += ") files=1 ;;\n";
    }
  }
  std::string s;
  s += fn + "_tree() {\n  cmds=() flags=() valflags=() args=()\n  case \"$1\" in\n" + tree +
       "  esac\n}\n\n";
  // A flag whose value is a file sets `files` (bash: no candidates, so its
  // default completion offers file names).
  s += fn + "_vals() {\n  vals=() files=0\n  case \"$1|$2\" in\n" + vals + "  esac\n}\n\n";
  s += fn + "_has() {\n  local w=$1 x\n  shift\n  for x in \"$@\"; do [[ \"$x\" == \"$w\" ]] && "
            "return 0; done\n  return 1\n}\n\n";
  // Walks the words before the cursor ($@) and leaves the candidates for
  // the current word ($cur) in `cands`. `value` tells that $cur is a flag's
  // value; `pre` is the flag's part of $cur when both share the word.
  s += fn + "_walk() {\n"
       "  local w path=\"\" skip=0 helping=0\n"
       "  " + fn + "_tree \"\"\n"
       "  for w in \"$@\"; do\n"
       "    if ((skip)); then skip=0; continue; fi\n"
       "    case \"$w\" in\n"
       "      --*=*) continue ;;\n"
       "      -*) " + fn + "_has \"$w\" \"${valflags[@]}\" && skip=1; continue ;;\n"
       "    esac\n"
       "    if " + fn + "_has \"$w\" \"${cmds[@]}\"; then\n"
       "      if [[ -z \"$path\" && \"$w\" == help ]] && ((!helping)); then\n"
       "        helping=1\n"
       "        " + fn + "_tree \"\"\n"
       "        continue\n"
       "      fi\n"
       "      path=\"$path $w\"\n"
       "      " + fn + "_tree \"$path\"\n"
       "    fi\n"
       "  done\n"
       "  cands=() value=1 pre=\"\"\n"
       "  case \"$cur\" in\n"
       "    --*=*) pre=\"${cur%%=*}=\" ;;\n"
       "    -[!-]?*) pre=\"${cur:0:2}\" ;;\n"
       "  esac\n"
       "  if ((skip)); then\n"
       "    pre=\"\"\n"
       "    " + fn + "_vals \"$path\" \"$w\"\n"
       "    cands=(\"${vals[@]}\")\n"
       "  elif [[ -n \"$pre\" ]] && " + fn + "_has \"${pre%=}\" \"${valflags[@]}\"; then\n"
       // The value in the same word as its flag: --name=value, -xvalue.
       "    " + fn + "_vals \"$path\" \"${pre%=}\"\n"
       "    for w in \"${vals[@]}\"; do cands+=(\"$pre$w\"); done\n"
       "  else\n"
       "    value=0 pre=\"\"\n"
       "    if [[ \"$cur\" == -* ]]; then\n"
       "      cands=(\"${flags[@]}\")\n"
       "    elif ((helping)); then\n"
       "      cands=(\"${cmds[@]}\")\n"
       "    else\n"
       "      cands=(\"${cmds[@]}\" \"${args[@]}\")\n"
       "    fi\n"
       "  fi\n"
       "}\n\n";
  return s;
}

}  // namespace

std::string BuildIdOfNotes(std::span<const unsigned char> notes) {
  for (size_t at = 0; at + sizeof(ElfW(Nhdr)) <= notes.size();) {
    ElfW(Nhdr) n;
    std::memcpy(&n, notes.data() + at, sizeof n);
    const size_t name = at + sizeof n;
    const size_t desc = name + ((size_t(n.n_namesz) + 3) & ~size_t(3));
    at = desc + ((size_t(n.n_descsz) + 3) & ~size_t(3));
    if (at > notes.size()) break;
    if (n.n_type == NT_GNU_BUILD_ID && n.n_namesz == 4 && std::memcmp(&notes[name], "GNU", 4) == 0) {
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string hex;
      for (unsigned k = 0; k < n.n_descsz; ++k) {
        hex += kDigits[notes[desc + k] >> 4];
        hex += kDigits[notes[desc + k] & 15];
      }
      return hex;
    }
  }
  return {};
}

namespace {

// The GNU build id of the running program as hex, "" without one. With the
// tree's hash it stamps the bash script: the same program and tree write the
// same script, so a file with the stamp need not be generated again.
const std::string& buildId() {
  static const std::string id = [] {
    std::string hex;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
          for (int i = 0; i < info->dlpi_phnum && static_cast<std::string*>(out)->empty(); ++i) {
            const ElfW(Phdr)& ph = info->dlpi_phdr[i];
            if (ph.p_type != PT_NOTE) continue;
            const auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
            *static_cast<std::string*>(out) = BuildIdOfNotes({p, size_t(ph.p_memsz)});
          }
          return 1;  // the first object is the program itself
        },
        &hex);
    return hex;
  }();
  return id;
}

// Another program's build id that stamps the scripts in place of this
// one's (ActAsCompletionGenerator).
std::optional<std::string>& generatingFor() {
  static std::optional<std::string> id;
  return id;
}

const std::string& stampId() { return generatingFor() ? *generatingFor() : buildId(); }

// A 64-bit hash taken eight bytes a step (four lanes side by side over long
// texts), so that checking a current file costs little beside reading it.
// Each step is a bijection of the state, so a change of one word always
// changes the result; the length ends each text.
struct WordHash {
  static constexpr uint64_t kMul = 0xff51afd7ed558ccdull;
  uint64_t h = 0x9e3779b97f4a7c15ull;
  void word(uint64_t w) {
    h = (h ^ w) * kMul;
    h ^= h >> 32;
  }
  static uint64_t load(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  void add(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    if (n >= 32) {
      uint64_t a = h, b = h + 1, c = h + 2, d = h + 3;
      for (; n >= 32; p += 32, n -= 32) {
        a = (a ^ load(p)) * kMul;
        b = (b ^ load(p + 8)) * kMul;
        c = (c ^ load(p + 16)) * kMul;
        d = (d ^ load(p + 24)) * kMul;
      }
      for (uint64_t lane : {a, b, c, d}) word(lane);
    }
    for (; n >= 8; p += 8, n -= 8) word(load(p));
    uint64_t w = 0;
    for (size_t i = 0; i < n; ++i) w |= uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    word(w);
    word(s.size());
  }
};

// The hash of what collect() reads of the tree, in the same walk order.
struct TreeHash : WordHash {
  void flags(const FlagSet& set) {
    for (auto& f : set.All()) {
      add(f->name);
      word(uint64_t(uint8_t(f->shorthand)) | (f->TakesValue() ? 0x100u : 0u));
      for (auto& c : f->completions) add(c);
      word(~0ull);  // ends the flag's list
    }
  }
  void walk(Command& c) {
    add(std::string_view(c.use).substr(0, c.use.find(' ')));
    flags(c.Flags());
    flags(c.PersistentFlags());
    for (auto& a : c.validArgs) add(a);
    word(~0ull);
    for (auto& child : c.Commands()) walk(*child);
    word(~1ull);  // ends the children
  }
};

uint64_t textHash(std::string_view s) {
  WordHash w;
  w.add(s);
  return w.h;
}

std::string hex64(uint64_t v) {
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
  return out;
}

// "# bash completion for NAME; generated by NAME, do not edit", then the
// stamp: build id, tree hash and the hash of what follows the line.
std::string bashHeader(Command& root, std::string_view body) {
  std::string s = "# bash completion for " + root.Name() + "; generated by " + root.Name() + ", do not edit";
  if (!stampId().empty()) {
    TreeHash t;
    t.walk(root);
    s += " (build " + stampId() + ", tree " + hex64(t.h) + ", body " + hex64(textHash(body)) + ")";
  }
  return s + "\n";
}

// Whether `path` is a regular file (not a link) whose first line is the
// stamp this program and tree would write for the rest of the file: then
// its bytes are what this build writes, and nothing need be generated.
bool bashStampCurrent(const std::string& path, Command& root) {
  if (stampId().empty()) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::unique_ptr<char[]> have;  // not zero-filled first
  size_t got = 0;
  // A script is some tens of KiB; anything far larger is no script of ours.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= (16 << 20)) {
    const size_t size = size_t(st.st_size);
    have = std::make_unique_for_overwrite<char[]>(size);
    while (got < size) {
      ssize_t n = pread(fd, have.get() + got, size - got, off_t(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
  }
  close(fd);
  const std::string_view text(have.get(), got);
  const size_t eol = text.find('\n');
  if (eol == std::string_view::npos) return false;
  return bashHeader(root, text.substr(eol + 1)) == text.substr(0, eol + 1);
}

}  // namespace

std::string BashCompletion(Command& root) {
  std::vector<Node> nodes;
  collect(root, "", nodes);
  std::string fn = funcName(root);
  std::string s = "\n";
  s += posixData(fn, nodes);
  s += fn + "() {\n"
       "  local cur w i files=0 value=0 pre=\"\" keep=\"\" glue=0\n"
       "  local -a cmds flags valflags args vals cands ws=()\n"
       // COMP_WORDBREAKS cuts --name=value into "--name" "=" "value": join
       // them again. `keep` is what readline keeps of the current word.
       "  for ((i = 1; i <= COMP_CWORD; i++)); do\n"
       "    w=${COMP_WORDS[i]}\n"
       "    if ((glue)); then\n"
       "      ws[-1]+=$w glue=0\n"
       "    elif [[ \"$w\" == = ]] && ((${#ws[@]})) && [[ \"${ws[-1]}\" == --?* ]]; then\n"
       "      ws[-1]+== glue=1\n"
       "      keep=${ws[-1]}\n"
       "    else\n"
       "      ws+=(\"$w\") keep=\"\"\n"
       "    fi\n"
       "  done\n"
       "  cur=${ws[-1]}\n"
       "  " + fn + "_walk \"${ws[@]:0:${#ws[@]}-1}\"\n"
       "  COMPREPLY=()\n"
       "  if ((files)); then\n"
       // Where readline sees the file name alone (-f x, --name=x cut at
       // the "="), -o default completes it as any file name.
       "    [[ -n \"$pre\" && \"$keep\" != \"$pre\" ]] || return 0\n"
       // The flag in the same word (-fx): complete the rest, put -f back.
       "    compopt -o filenames +o default 2>/dev/null\n"
       "    while IFS= read -r w; do\n"
       "      [[ -d \"$w\" ]] && w+=/\n"
       "      COMPREPLY+=(\"$pre$w\")\n"
       "    done < <(compgen -f -- \"${cur#\"$pre\"}\")\n"
       // One folder: no space after it, so that its files complete next.
       "    [[ ${#COMPREPLY[@]} == 1 && \"${COMPREPLY[0]}\" == */ ]] && compopt -o nospace 2>/dev/null\n"
       "    return 0\n"
       "  fi\n"
       "  for w in \"${cands[@]}\"; do\n"
       "    [[ \"$w\" == \"$cur\"* ]] && COMPREPLY+=(\"${w#\"$keep\"}\")\n"
       "  done\n"
       // A value that is no file name gets no file names either.
       "  ((${#COMPREPLY[@]} || !value)) || compopt +o default 2>/dev/null\n"
       "  return 0\n"
       "}\n\n";
  s += "complete -o default -F " + fn + " " + sq(root.Name()) + "\n";
  return bashHeader(root, s) + s;
}

std::string ZshCompletion(Command& root) {
  std::vector<Node> nodes;
  collect(root, "", nodes);
  std::string fn = funcName(root);
  std::string s = "#compdef " + root.Name() + "\n# zsh completion for " + root.Name() +
                  "; generated by " + root.Name() + ", do not edit\n\n";
  s += posixData(fn, nodes);
  s += fn + "() {\n"
       "  local cur w files=0 value=0 pre=\"\"\n"
       "  local -a cmds flags valflags args vals cands out\n"
       "  cur=\"${words[CURRENT]}\"\n"
       "  " + fn + "_walk \"${(@)words[2,CURRENT-1]}\"\n"
       "  if ((files)); then\n"
       // The flag's part of the word stays (-f, --name=); files complete the rest.
       "    [[ -n \"$pre\" ]] && compset -P \"${(b)pre}\"\n"
       "    _files\n"
       "    return\n"
       "  fi\n"
       "  for w in \"${cands[@]}\"; do\n"
       "    [[ \"$w\" == \"$cur\"* ]] && out+=(\"$w\")\n"
       "  done\n"
       "  compadd -Q -- \"${out[@]}\"\n"
       "}\n\n";
  // Run as a function (autoloaded from $fpath under any file name, or
  // called again): complete now. Sourced or evaluated: register.
  s += "if [[ \"${zsh_eval_context[-1]}\" == (loadautofunc|evalautofunc|shfunc) ]]; then\n  compdef " + fn +
       " " + sq(root.Name()) + "\n  " + fn + " \"$@\"\nelse\n  compdef " + fn + " " + sq(root.Name()) +
       "\nfi\n";
  return s;
}

std::string FishCompletion(Command& root) {
  std::vector<Node> nodes;
  collect(root, "", nodes);
  std::string fn = "_" + funcName(root);
  std::string tree, vals;
  std::vector<std::string> fileKeys;  // "path|spelling" of every flag that takes a file
  for (const Node& n : nodes) {
    for (auto& sp : n.files) fileKeys.push_back(n.path + "|" + sp);
    tree += "    case " + fq(n.path) + "\n      set cmds " + words(n.cmds, fq) + "\n      set flags " +
            words(n.flags, fq) + "\n      set valflags " + words(n.valflags, fq) + "\n      set args " +
            words(n.args, fq) + "\n";
    for (const auto& [spell, values] : n.vals) {
      std::vector<std::string> keys;
      for (auto& sp : spell) keys.push_back(n.path + "|" + sp);
      vals += "    case " + words(keys, fq) + "\n      printf '%s\\n' " + words(values, fq) + "\n";
    }
    if (!n.files.empty()) {
      std::vector<std::string> keys;
      for (auto& sp : n.files) keys.push_back(n.path + "|" + sp);
      vals += "    case " + words(keys, fq) + "\n      __fish_complete_path $cur\n";
    }
  }
  std::string s = "# fish completion for " + root.Name() + "; generated by " + root.Name() +
                  ", do not edit\n\n";
  // Prints the candidates for the current token from the tokens before it.
  s += "function " + fn + "\n"
       "  set -l tokens (commandline -opc)\n"
       "  set -l cur (commandline -ct)\n"
       "  set -l path ''\n"
       "  set -l skip 0\n"
       "  set -l helping 0\n"
       "  set -l prev ''\n"
       "  set -l cmds; set -l flags; set -l valflags; set -l args\n"
       "  function " + fn + "_tree --no-scope-shadowing\n"
       "    set cmds; set flags; set valflags; set args\n"
       "    switch $argv[1]\n" + tree +
       "    end\n"
       "  end\n"
       "  " + fn + "_tree ''\n"
       "  for w in $tokens[2..-1]\n"
       "    set prev $w\n"
       "    if test $skip = 1\n      set skip 0\n      continue\n    end\n"
       "    if string match -q -- '--*=*' $w\n      continue\n    end\n"
       "    if string match -q -- '-*' $w\n"
       "      contains -- $w $valflags; and set skip 1\n"
       "      continue\n"
       "    end\n"
       "    if contains -- $w $cmds\n"
       "      if test -z \"$path\" -a \"$w\" = help -a $helping = 0\n"
       "        set helping 1\n"
       "        continue\n"
       "      end\n"
       "      set path \"$path $w\"\n"
       "      " + fn + "_tree $path\n"
       "    end\n"
       "  end\n"
       "  set -l inword (string match -r -- '^(--[^=]+)=(.*)$' $cur; or string match -r -- '^(-[^-])(.+)$' $cur)\n"
       "  if test $skip = 1\n"
       "    switch \"$path|$prev\"\n" + vals +
       "    end\n"
       "  else if set -q inword[1]; and contains -- \"$path|$inword[2]\" " + words(fileKeys, fq) + "\n"
       // The file name in the same word as its flag: --filename=x, -fx.
       "    set -l pre (string sub -l (math (string length -- $cur) - (string length -- $inword[3])) -- $cur)\n"
       "    for p in (__fish_complete_path $inword[3])\n"
       "      printf '%s%s\\n' $pre $p\n"
       "    end\n"
       "  else if string match -q -- '-*' $cur\n"
       "    printf '%s\\n' $flags\n"
       "  else if test $helping = 1\n"
       "    printf '%s\\n' $cmds\n"
       "  else\n"
       "    printf '%s\\n' $cmds $args\n"
       "  end\n"
       "end\n\n";
  s += "complete -c " + fq(root.Name()) + " -f -a '(" + fn + ")'\n";
  return s;
}

bool WriteFileAtomic(const std::string& path, std::string_view content) {
  // Only a regular file of the same size is read to compare; a link, a FIFO
  // or a device at `path` is replaced, never followed or waited on.
  if (int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
    struct stat st;
    bool same = false;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == content.size()) {
      std::string have(content.size(), '\0');
      size_t got = 0;
      while (got < have.size()) {
        ssize_t n = pread(fd, have.data() + got, have.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
      }
      same = got == have.size() && have == content;
    }
    close(fd);
    if (same) return true;
  }
  // Until the temporary is renamed or removed, so that a Ctrl-C leaves none.
  HeldSignals held;
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = true;
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  ok = ok && fchmod(fd, 0644) == 0;
  ok = close(fd) == 0 && ok;
  // rename replaces a symlink at `path` itself; it never writes through it.
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

void ActAsCompletionGenerator(std::optional<std::string> buildId) { generatingFor() = std::move(buildId); }

bool WriteBashCompletion(const std::string& path, Command& root) {
  if (generatingFor()) return false;  // the file belongs to the other program's runs
  if (bashStampCurrent(path, root)) return true;
  return WriteFileAtomic(path, BashCompletion(root));
}

}  // namespace ombrix::command
