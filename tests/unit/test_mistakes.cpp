// The mistyped-tag check: which names resemble a wox tag, and that no name
// of a browser's elements, no closing tag of one and no custom element is
// ever taken for one.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/strings.h"
#include "tags/elements.h"
#include "tags/mistakes.h"

namespace {

const char* Resembled(const char* name) { return ResembledWoxTag(name, std::strlen(name)); }

std::string Shown(const char* tag) { return tag != nullptr ? tag : "(none)"; }

TEST(MistakesTest, TagsOneEditFromAWoxTagNameIt) {
  struct Case {
    const char* name;
    const char* meant;
  };
  const Case cases[] = {
      {"FIEL", "FILE"},      {"fiel", "FILE"},   {"SETT", "SET"},         {"ST", "SET"},
      {"ESLE", "ELSE"},      {"BLOK", "BLOCK"},  {"LBOCK", "BLOCK"},      {"/BLOK", "/BLOCK"},
      {"ALTEXT", "ALTTEXT"}, {"UNSTE", "UNSET"}, {"UNDFE", "UNDEF"},      {"OTP", "OPT"},
      {"/FI", "/IF"},        {"F", "IF"},        {"ALTTEXTS", "ALTTEXT"}, {"USEE", "USE"},
      {"/DEFF", "/DEF"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(Resembled(c.name)), c.meant) << c.name;
}

TEST(MistakesTest, WoxTagsThemselvesAndFarNamesAreNotReported) {
  for (const char* name :
       {"SET", "FILE", "if", "/BLOCK", "IFNOT", "div", "span", "p", "SETTINGS", "X", "",
        "ALTTEXTSS", "/FILE", "/SET", "BLOCK/", "/", "FIEL-D", "se:t", "$X"}) {
    EXPECT_EQ(Resembled(name), nullptr) << name;
  }
}

// The whole table, as written and in capitals, and each closing tag: a
// browser's element is never a mistyped wox tag.
TEST(MistakesTest, NoKnownElementIsEverReported) {
  ASSERT_GT(KnownElementCount(), 400u);
  for (size_t i = 0; i < KnownElementCount(); ++i) {
    std::string name = KnownElementName(i);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (const std::string& form : {name, upper, "/" + name, "/" + upper}) {
      EXPECT_EQ(Resembled(form.c_str()), nullptr) << form;
    }
    EXPECT_EQ(IsKnownElementName(upper.c_str(), upper.size()), 1) << upper;
  }
  EXPECT_EQ(KnownElementName(KnownElementCount()), nullptr);
}

// These are one edit from a wox tag: the table is what keeps them quiet.
TEST(MistakesTest, ElementsOneEditFromAWoxTagAreKeptQuietByTheTable) {
  struct Case {
    const char* element;
    const char* woxTag;
  };
  const Case cases[] = {{"del", "DEF"}, {"/del", "/DEF"}, {"defs", "DEF"}, {"sep", "SET"},
                        {"sec", "SET"}, {"in", "IF"},     {"i", "IF"},     {"/i", "/IF"}};
  for (const Case& c : cases) {
    EXPECT_EQ(NamesOneEditApart(c.element, std::strlen(c.element), c.woxTag, std::strlen(c.woxTag)),
              1)
        << c.element;
    EXPECT_EQ(Resembled(c.element), nullptr) << c.element;
  }
}

// The places in the table are those of its first version, in either case;
// a name that is no HTML element, or only starts or ends like one, has none.
TEST(MistakesTest, HtmlElementsAreFoundInAnyCase) {
  struct Case {
    const char* name;
    int index;
  };
  const Case cases[] = {
      {"a", 0},        {"A", 0},     {"abbr", 1},  {"DIV", 28},  {"Nav", 65},     {"p", 72},
      {"section", 84}, {"wbr", 111}, {"WBR", 111}, {"h6", 43},   {"navlink", -1}, {"event", -1},
      {"", -1},        {"ab", -1},   {"wbrx", -1}, {"\xE4", -1}, {"/div", -1},    {nullptr, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlElementIndex(c.name), c.index) << Shown(c.name);
}

}  // namespace
