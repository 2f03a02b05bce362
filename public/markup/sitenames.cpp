// Site mode's names. The file a text was written in is known from its
// place, the one messages name: a page's or include's own name, or for a
// replayed body the place of its declaration. That name is relative to the
// directory it was read in, so it is used only while the run is still there
// (its message prefix is the run's), or when it is absolute.
#include "markup/sitenames.h"

#include <cstring>

#include "markup/task.h"
#include "markup/textfile.h"
#include "support/msg.h"
#include "support/suballoc.h"

bool IsSiteRun(const RunContext* run) { return run->siteRoot[0] != '\0'; }

static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The length of the name's directory part, through its last separator; 0
// when it has none, or when it is only "./" parts, the current directory.
static size_t DirectoryLength(const char* name) {
  size_t length = 0;
  for (size_t i = 0; name[i] != '\0'; ++i) {
    if (IsSeparator(name[i])) length = i + 1;
  }
  size_t here = 0;
  while (here < length) {
    if (name[here] == '.' && IsSeparator(name[here + 1])) {
      here += 2;
    } else if (here > 0 && IsSeparator(name[here])) {
      ++here;  // "./" followed by more separators
    } else {
      break;
    }
  }
  return here == length ? 0 : length;
}

// The name of the file the text being read was written in, as it can be
// opened from the current directory; none when that is not known.
static const char* NamingFile(const RunContext* run, const TextFile* file) {
  MessagePlace place = FileLinePlace(&run->messages, file, 0);
  if (place.name == nullptr || place.prefix == nullptr) return nullptr;
  if (!IsSeparator(place.name[0]) && std::strcmp(place.prefix, run->messages.prefix) != 0) {
    return nullptr;
  }
  return place.name;
}

int NameBesideNamingFile(const RunContext* run, const TextFile* file, const char* name,
                         char** candidate) {
  *candidate = nullptr;
  if (!IsSiteRun(run)) return 0;
  const char* naming = NamingFile(run, file);
  return naming != nullptr ? NameBesideFile(run, naming, name, candidate) : 0;
}

int NameBesideFile(const RunContext* run, const char* naming, const char* name, char** candidate) {
  *candidate = nullptr;
  if (!IsSiteRun(run) || name[0] == '\0' || IsSeparator(name[0])) return 0;
  size_t directory = DirectoryLength(naming);
  if (directory == 0) return 0;
  size_t length = std::strlen(name);
  auto* made = static_cast<char*>(AllocMemory(directory + length + 1, "wox"));
  if (made == nullptr) return -1;
  std::memcpy(made, naming, directory);
  std::memcpy(made + directory, name, length + 1);
  *candidate = made;
  return 1;
}

static bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A scheme is a letter, then letters, digits, '+', '-' and '.', then ':'.
static bool HasScheme(const char* url) {
  if (!IsAsciiLetter(url[0])) return false;
  for (const char* p = url + 1; *p != '\0'; ++p) {
    if (*p == ':') return true;
    if (!IsAsciiLetter(*p) && !IsAsciiDigit(*p) && *p != '+' && *p != '-' && *p != '.') {
      return false;
    }
  }
  return false;
}

static int HexValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies the URL's path, up to its first '?' or '#', with each "%XX"
// decoded; an escape that is not two hex digits, or that stands for a zero
// byte, stays as written. The length copied, which is never more than the
// URL's.
static size_t DecodePath(const char* url, char* path) {
  size_t used = 0;
  for (const char* p = url; *p != '\0' && *p != '?' && *p != '#'; ++p) {
    int high = *p == '%' ? HexValue(p[1]) : -1;
    int low = high >= 0 ? HexValue(p[2]) : -1;
    if (low >= 0 && (high | low) != 0) {
      path[used++] = static_cast<char>(high * 16 + low);
      p += 2;
    } else {
      path[used++] = *p;
    }
  }
  path[used] = '\0';
  return used;
}

// The length of the page's directory in its name, with its separator; 0
// for a page of the current directory.
static size_t PageDirectoryLength(const char* pageName) {
  size_t length = 0;
  for (size_t i = 0; pageName != nullptr && pageName[i] != '\0'; ++i) {
    if (IsSeparator(pageName[i])) length = i + 1;
  }
  return length;
}

int SiteImageFile(const RunContext* run, const char* pageName, const char* url, char** filename) {
  bool kept = !IsSiteRun(run) || HasScheme(url) || (url[0] == '/' && url[1] == '/');
  bool fromRoot = !kept && url[0] == '/';
  // A relative URL is the page's: the browser resolves it against the page,
  // which lies in the output tree where its source lies in the site's.
  size_t page = kept || fromRoot ? 0 : PageDirectoryLength(pageName);
  // Room for the root or the page's directory before the path, or for "./"
  // before a relative path that decodes to one starting with a separator.
  size_t before = fromRoot ? std::strlen(run->siteRoot) : page + 2;
  auto* made = static_cast<char*>(AllocMemory(before + std::strlen(url) + 1, "wox"));
  if (made == nullptr) return -1;
  if (kept) {
    std::memcpy(made, url, std::strlen(url) + 1);
  } else if (fromRoot) {
    std::memcpy(made, run->siteRoot, before);
    DecodePath(url, made + before);
  } else {
    std::memcpy(made, pageName, page);
    if (DecodePath(url, made + page) > 0 && IsSeparator(made[page]) && page == 0) {
      // "%2Fetc" is a name in the page's directory, as the browser has it.
      DecodePath(url, made + 2);
      made[0] = '.';
      made[1] = '/';
    }
  }
  *filename = made;
  return 1;
}
