// Fuzz target: parsing a markup text and rebuilding it. Besides crashes and
// leaks it checks that rebuilding settles: a rebuilt text parses, and from
// the second rebuild on the text rebuilds to itself (the first may keep a
// blank for an attribute with neither name nor value, as in "P C =", which
// the next parse drops). A record that says it rebuilds as read must
// rebuild into the very text parsed, and one that does must say so.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "markup/html.h"
#include "support/suballoc.h"

static std::string Rebuild(const char* text, bool* parsed) {
  Markup markup;
  *parsed = PlaintextToMarkup(text, &markup) != 0;
  if (!*parsed) return std::string();
  char* rebuilt = nullptr;
  if (!MarkupToPlaintext(&markup, &rebuilt)) std::abort();
  std::string result(rebuilt);
  if (markup.asRead != (result == text)) std::abort();
  FreeMemory(rebuilt, "fuzz");
  DestroyMarkupStruct(&markup);
  return result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InitializeMemoryPool();
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, std::strlen(text.c_str()));
  bool parsed = false;
  std::string once = Rebuild(text.c_str(), &parsed);
  if (parsed && !once.empty()) {
    bool again = false;
    std::string twice = Rebuild(once.c_str(), &again);
    if (!again) std::abort();
    if (!twice.empty()) {
      std::string thrice = Rebuild(twice.c_str(), &again);
      if (!again || thrice != twice) std::abort();
    }
  }
  if (GetReservedPool()->head != nullptr) std::abort();  // a leak
  ReleaseMemoryPool();
  return 0;
}
