// Fuzz target: names through the dependency-file escaping. The first byte
// picks the role (target or prerequisite) and, from its other bits, a room
// too small to hold the name; the rest is the name. Every name written must
// be read back as itself (with '/' for '\') by a small model of how ninja
// and GNU make read a rule line, and hold no byte either reads as syntax.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/depfile.h"

namespace {

constexpr size_t ESCAPED_SIZE = 2 * 4096 + 2;

// The files of one rule line as read back, or failed when the line would
// not be read as one rule of plain files.
struct Rule {
  std::vector<std::string> targets;
  std::vector<std::string> prerequisites;
  bool failed = false;
};

bool IsNinjaPlain(unsigned char c) {
  return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("+,/_:.~()}{%=@[]!-", c) != nullptr;
}

// ninja's depfile lexer, for the forms wox writes: backslashes before
// blanks, '#' and ':' (but not a ':' before a blank or line end), "$$",
// plain runs, and a backslash and line end between files.
void AddNinjaName(Rule* rule, std::string name, bool* targets) {
  if (!name.empty() && name.back() == ':') {
    name.pop_back();
    *targets = false;
    if (!name.empty()) rule->targets.push_back(name);
    return;
  }
  if (name.empty()) return;
  (*targets ? rule->targets : rule->prerequisites).push_back(name);
}

Rule ReadLikeNinja(const std::string& line) {
  Rule rule;
  bool targets = true;
  std::string name;
  size_t i = 0;
  auto at = [&](size_t k) { return k < line.size() ? static_cast<unsigned char>(line[k]) : 0; };
  while (i < line.size()) {
    unsigned char c = at(i);
    if (c == '\\' && (at(i + 1) == ' ' || at(i + 1) == '#')) {
      name += static_cast<char>(at(i + 1));
      i += 2;
    } else if (c == '\\' && at(i + 1) == ':') {
      unsigned char next = at(i + 2);
      if (next == 0 || next == ' ' || next == '\n' || next == '\r' || next == '\t') {
        name += "\\:";  // kept, and the name ends
        i += 2;
      } else {
        name += ':';
        i += 2;
      }
    } else if (c == '\\' && at(i + 1) == '\n') {
      AddNinjaName(&rule, name, &targets);
      name.clear();
      i += 2;
    } else if (c == '\\' && at(i + 1) != 0) {
      name += line.substr(i, 2);  // any other backslash is kept
      i += 2;
    } else if (c == '$' && at(i + 1) == '$') {
      name += '$';
      i += 2;
    } else if (IsNinjaPlain(c)) {
      name += static_cast<char>(c);
      ++i;
    } else {
      // Anything else ends the name and is dropped.
      AddNinjaName(&rule, name, &targets);
      name.clear();
      ++i;
    }
  }
  AddNinjaName(&rule, name, &targets);
  if (targets) rule.failed = true;  // no ':' seen
  return rule;
}

// make: a word as stored, or failed when make would take it for a home
// directory, a library, a wildcard, an archive member or, in a target, a
// pattern or a special target.
bool IsPlainMakeWord(std::string* word, bool target) {
  while (word->size() > 2 && (*word)[0] == '.' && (*word)[1] == '/') {
    size_t skip = 2;
    while (skip < word->size() && (*word)[skip] == '/') ++skip;
    word->erase(0, skip);
  }
  const std::string& w = *word;
  if (w.empty() || w[0] == '~' || w.rfind("-l", 0) == 0) return false;
  if (w.find_first_of("*?") != std::string::npos) return false;
  size_t open = w.find('[');
  if (open != std::string::npos && w.find(']', open) != std::string::npos) return false;
  if (w.back() == ')') return false;
  if (target && w.find('%') != std::string::npos) return false;
  if (target && w[0] == '.' && w.size() > 1 &&
      w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_", 1) == std::string::npos) {
    return false;
  }
  return true;
}

// GNU make's reading of one rule line with continuations, for the forms
// wox writes: a backslash before a blank, '#' or ':' quotes it, "$$" is a
// '$', and any '$' else, unquoted '#', ';', '=', '|', control byte or
// quote is syntax (a reference, a comment, a recipe, an assignment, an
// order-only list, a new line). A quoted blank before a line's end is lost.
Rule ReadLikeMake(const std::string& line) {
  Rule rule;
  std::string word;
  bool targets = true;
  auto end_word = [&]() {
    if (word.empty()) return;
    if (!IsPlainMakeWord(&word, targets)) rule.failed = true;
    (targets ? rule.targets : rule.prerequisites).push_back(word);
    word.clear();
  };
  for (size_t i = 0; i < line.size(); ++i) {
    auto c = static_cast<unsigned char>(line[i]);
    unsigned char next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
    if (c == '\\' && next == '\n') {
      end_word();
      ++i;
    } else if (c == '\\' && (next == ' ' || next == '#' || next == ':')) {
      word += static_cast<char>(next);
      ++i;
      if (next == ' ' && (i + 1 == line.size() || line[i + 1] == '\n')) rule.failed = true;
      if (next == ' ' && i + 2 < line.size() && line[i + 1] == ' ' && line[i + 2] == '\\') {
        rule.failed = true;  // "x\  \": the blank goes with the line's end
      }
    } else if (c == '$' && next == '$') {
      word += '$';
      ++i;
    } else if (c == ' ') {
      end_word();
    } else if (c == ':' && targets) {
      end_word();
      targets = false;
    } else if (c == '\n' && i + 1 == line.size()) {
      end_word();
    } else if (c < 0x20 || c == 0x7f || std::strchr("$#;=|:&\"'`<>^", c) != nullptr) {
      rule.failed = true;
    } else {
      word += static_cast<char>(c);
    }
  }
  end_word();
  if (targets) rule.failed = true;
  return rule;
}

// Bytes that one of the tools reads as syntax must never be written bare.
void CheckNoBareSyntax(const char* escaped) {
  for (const char* p = escaped; *p != '\0'; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f || std::strchr(";|=&*?<>^`\"'", c) != nullptr) std::abort();
    if (c == '\\') {
      if (p[1] != ' ' && p[1] != '#' && p[1] != ':') std::abort();
      ++p;
    } else if (c == '$') {
      if (p[1] != '$') std::abort();
      ++p;
    } else if (c == ' ' || c == '#' || c == ':') {
      std::abort();
    }
  }
}

void CheckReadBack(const Rule& rule, const std::vector<std::string>& targets,
                   const std::vector<std::string>& prerequisites) {
  if (rule.failed || rule.targets != targets || rule.prerequisites != prerequisites) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4097) return 0;
  DepfileRole role = (data[0] & 1) != 0 ? DEPFILE_TARGET : DEPFILE_PREREQUISITE;
  std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  name = name.substr(0, std::strlen(name.c_str()));
  std::string host = name;
  for (char& c : host) c = c == '\\' ? '/' : c;

  static char escaped[ESCAPED_SIZE];
  DepfileEscape result = EscapeDepfileName(name.c_str(), role, escaped, sizeof escaped);
  if (result == DEPFILE_TOO_LONG) std::abort();  // the room always suffices
  if (result == DEPFILE_UNSAFE) return 0;
  CheckNoBareSyntax(escaped);
  std::string written = escaped;

  // A smaller room: too long exactly when the written name does not fit.
  size_t room = (data[0] >> 1) % (written.size() + 2);
  static char small[ESCAPED_SIZE];
  DepfileEscape cut = EscapeDepfileName(name.c_str(), role, small, room);
  if ((cut == DEPFILE_ESCAPED) != (written.size() < room)) std::abort();
  if (cut == DEPFILE_ESCAPED && written != small) std::abort();

  // The lines wox writes, with a plain neighbour after a prerequisite.
  // make keeps "./" off the front of a name.
  std::string stored = host;
  IsPlainMakeWord(&stored, role == DEPFILE_TARGET);
  if (role == DEPFILE_TARGET) {
    std::string line = written + ": \\\n  p.src\n";
    CheckReadBack(ReadLikeNinja(line), {host}, {"p.src"});
    CheckReadBack(ReadLikeMake(line), {stored}, {"p.src"});
  } else {
    std::string line = "t.htm: \\\n  " + written + " \\\n  z.src\n";
    std::string last = "t.htm: \\\n  " + written + "\n";
    CheckReadBack(ReadLikeNinja(line), {"t.htm"}, {host, "z.src"});
    CheckReadBack(ReadLikeNinja(last), {"t.htm"}, {host});
    CheckReadBack(ReadLikeMake(line), {"t.htm"}, {stored, "z.src"});
    CheckReadBack(ReadLikeMake(last), {"t.htm"}, {stored});
  }
  return 0;
}
