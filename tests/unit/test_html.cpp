// Markup records: parsing into tag and attributes, the rebuilt text, the
// queries and changes, and that a failed parse leaves no texts behind.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "markup/html.h"
#include "support/suballoc.h"

namespace {

// Checks markup parsing and rebuilding by taking texts through a record and back, then comparing
// the fields and the rebuilt text with what was expected. Some tests use a record of their own per
// text; others keep one opened record and one rebuild buffer through a run of parses, with the
// first kind serving as the yardstick. All texts and records live in a memory pool set up anew for
// each test. Teardown first switches off any simulated allocation failure, then looks for blocks
// still reserved before it releases the pool, so a test must destroy or close whatever it parsed
// or it fails there.
class HtmlTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeMemoryPool(); }
  void TearDown() override {
    SetPoolFailAfter(0);
    EXPECT_EQ(GetReservedPool()->head, nullptr) << "blocks left reserved";
    ReleaseMemoryPool();
  }
};

// The rebuilt text is a block the caller must free, so it is copied into a string and released
// here; otherwise the check in TearDown would find it reserved. The failure text holds no expected
// rebuild, so a failed rebuild shows as a plain mismatch.
std::string Rebuild(const Markup& markup) {
  char* text = nullptr;
  if (!MarkupToPlaintext(&markup, &text)) return "<rebuild failed>";
  std::string result = text;
  FreeMemory(text, "test");
  return result;
}

struct Attr {
  const char* name;
  const char* value;  // nullptr: no value
  // 0 stands for no quotes, 1 for double and 2 for single quotes. The rebuild depends on it: a
  // value of two words comes back as "two words" for 1 and as 'two words' for 2.
  uint16_t quoted;
};

struct ParseCase {
  const char* input;
  const char* rebuilt;
  const char* tag;
  std::vector<Attr> attributes;
};

// Blanks after an equal sign are skipped, but a blank before it ends the name. So ALIGN=  left is
// one attribute, while SRC = "a.gif" becomes SRC without a value followed by an attribute with an
// empty name and the value a.gif. A quote left open runs to the end of the text and is closed in
// the rebuild.
TEST_F(HtmlTest, ParsesAndRebuildsExamples) {
  const ParseCase cases[] = {
      {"IMG SRC=a.gif  ALT=\"two words\"",
       "IMG SRC=a.gif ALT=\"two words\"",
       "IMG",
       {{"SRC", "a.gif", 0}, {"ALT", "two words", 1}}},
      {"  img   src=x  ", "img src=x", "img", {{"src", "x", 0}}},
      {"IMG SRC = \"a.gif\"", "IMG SRC =\"a.gif\"", "IMG", {{"SRC", nullptr, 0}, {"", "a.gif", 1}}},
      {"P ALIGN=", "P ALIGN", "P", {{"ALIGN", nullptr, 0}}},
      {"P ALIGN", "P ALIGN", "P", {{"ALIGN", nullptr, 0}}},
      {"P ALIGN=\"\"", "P ALIGN=\"\"", "P", {{"ALIGN", "", 1}}},
      {"P ALIGN=\"left", "P ALIGN=\"left\"", "P", {{"ALIGN", "left", 1}}},
      {"P ALIGN=\"", "P ALIGN", "P", {{"ALIGN", nullptr, 0}}},
      {"P ALIGN=  left", "P ALIGN=left", "P", {{"ALIGN", "left", 0}}},
      {"A TITLE='two words'", "A TITLE='two words'", "A", {{"TITLE", "two words", 2}}},
      {"A X=x\"y", "A X=x\"y", "A", {{"X", "x\"y", 0}}},
      {"A X=\"v\"NEXT", "A X=\"v\" NEXT", "A", {{"X", "v", 1}, {"NEXT", nullptr, 0}}},
      {"A B=1\r\n  C=2", "A B=1 C=2", "A", {{"B", "1", 0}, {"C", "2", 0}}},
      {"A T=\"x\ny\"", "A T=\"x\ny\"", "A", {{"T", "x\ny", 1}}},
      {"A\tB\vC\fD\rE\nF",
       "A B C D E F",
       "A",
       {{"B", nullptr, 0},
        {"C", nullptr, 0},
        {"D", nullptr, 0},
        {"E", nullptr, 0},
        {"F", nullptr, 0}}},
      {"A\xA0"
       "B C=\xE9\x85",
       "A\xA0"
       "B C=\xE9\x85",
       "A\xA0"
       "B",
       {{"C", "\xE9\x85", 0}}},
      {"!--  a comment  --", "!-- a comment  --", "!--", {{"a comment  --", nullptr, 0}}},
      {"!-- x=\"y\" z", "!-- x=\"y\" z", "!--", {{"x=\"y\" z", nullptr, 0}}},
      {"!--  ", "!-- ", "!--", {{"", nullptr, 0}}},  // the tag, one space, the (empty) rest
      {"!--x", "!--x", "!--x", {}},
      // An attribute with neither name nor value keeps its blank: nothing is lost.
      {"P C =", "P C ", "P", {{"C", nullptr, 0}, {"", nullptr, 0}}},
      {"IMG", "IMG", "IMG", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    Markup m;
    ASSERT_EQ(PlaintextToMarkup(c.input, &m), 1);
    ASSERT_NE(m.tag, nullptr);
    EXPECT_STREQ(m.tag, c.tag);
    ASSERT_EQ(m.attributeCount, c.attributes.size());
    for (size_t i = 0; i < c.attributes.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_STREQ(m.attributes[i].name, c.attributes[i].name);
      // No value and an empty value are different results: ALIGN= gives a null value and rebuilds
      // as ALIGN, while ALIGN="" gives an empty text and keeps its quotes.
      if (c.attributes[i].value == nullptr) {
        EXPECT_EQ(m.attributes[i].value, nullptr);
      } else {
        EXPECT_STREQ(m.attributes[i].value, c.attributes[i].value);
      }
      EXPECT_EQ(m.attributes[i].quoted, c.attributes[i].quoted);
    }
    EXPECT_EQ(Rebuild(m), c.rebuilt);
    DestroyMarkupStruct(&m);
    EXPECT_EQ(m.tag, nullptr);
    EXPECT_EQ(m.attributeCount, 0);
  }
}

// The byte E9 matches itself but not C9, although the two are a lower and upper case pair in
// Latin-1. IM and IMGX show that the whole tag must match, not just the start of either name.
TEST_F(HtmlTest, TagAndAttributeNamesFoldOnlyAsciiLetters) {
  Markup m;
  ASSERT_EQ(PlaintextToMarkup("  img   src=x \xE9=1 ", &m), 1);
  EXPECT_EQ(IsMarkupTag(&m, "IMG"), 1);
  EXPECT_EQ(IsMarkupTag(&m, "IM"), 0);
  EXPECT_EQ(IsMarkupTag(&m, "IMGX"), 0);
  EXPECT_EQ(IsAttributeInMarkup(&m, "SRC"), 1);
  EXPECT_EQ(IsAttributeInMarkup(&m, "\xE9"), 1);
  EXPECT_EQ(IsAttributeInMarkup(&m, "\xC9"), 0);
  DestroyMarkupStruct(&m);
}

TEST_F(HtmlTest, FirstOfDuplicateAttributesWins) {
  Markup m;
  ASSERT_EQ(PlaintextToMarkup("A HREF=x href=y NAME", &m), 1);
  EXPECT_STREQ(MarkupAttributeValue(&m, "HREF"), "x");
  EXPECT_EQ(MarkupAttributeIndex(&m, "href"), 0);
  // Duplicates stay in the record and count in the index: HREF is 0, href is 1 and so NAME is 2,
  // though a search by name stops at the first.
  EXPECT_EQ(MarkupAttributeIndex(&m, "name"), 2);
  EXPECT_EQ(MarkupAttributeIndex(&m, "HRE"), -1);
  EXPECT_EQ(MarkupAttributeValue(&m, "NAME"), nullptr);  // present, no value
  EXPECT_EQ(MarkupAttributeValue(&m, "TITLE"), nullptr);
  // A null value alone does not tell a missing attribute from one without a value, so presence has
  // its own query.
  EXPECT_EQ(IsAttributeInMarkup(&m, "TITLE"), 0);
  // The result points into the record's own array, so writing through it changes the record. Index
  // 3 equals the count and is the first one out of range.
  EXPECT_EQ(GetMarkupAttribute(&m, 2), &m.attributes[2]);
  EXPECT_EQ(GetMarkupAttribute(&m, 3), nullptr);
  DestroyMarkupStruct(&m);
}

std::string TagWithAttributes(int count) {
  std::string text = "T";
  // Single blanks and unquoted values make the text equal to its own rebuild: a count of 2 gives T
  // A0=0 A1=1.
  for (int i = 0; i < count; i++) text += " A" + std::to_string(i) + "=" + std::to_string(i);
  return text;
}

TEST_F(HtmlTest, AnyNumberOfAttributesParsesAndRebuilds) {
  for (int count : {15, 16, 17, 33, 1000}) {
    Markup m;
    std::string full = TagWithAttributes(count);
    ASSERT_EQ(PlaintextToMarkup(full.c_str(), &m), 1) << count;
    EXPECT_EQ(m.attributeCount, static_cast<uint32_t>(count));
    std::string last = "A" + std::to_string(count - 1);
    EXPECT_STREQ(MarkupAttributeValue(&m, last.c_str()), std::to_string(count - 1).c_str());
    EXPECT_EQ(Rebuild(m), full);
    // The array must also take one more attribute after a parse of each size, and the new one goes
    // to the end.
    EXPECT_EQ(AddAttributeToMarkup(&m, "X", "1", 0), 1);
    EXPECT_EQ(Rebuild(m), full + " X=1");
    DestroyMarkupStruct(&m);
  }
  EXPECT_EQ(GetReservedPool()->head, nullptr);
}

// Runs of blanks shrink to one only between attributes, never inside quotes. The kind of quote has
// to be kept too: say "hi" put back between double quotes would end at its first inner quote.
TEST_F(HtmlTest, QuotedValuesKeepTheirQuotesAndEveryByte) {
  struct Row {
    const char* text;
    const char* name;
    const char* value;
    const char* rebuilt;
  };
  const Row rows[] = {
      {"a title='0x0001 = 1'", "title", "0x0001 = 1", "a title='0x0001 = 1'"},
      {"a class='c  d'", "class", "c  d", "a class='c  d'"},
      {"a title='two\nlines'", "title", "two\nlines", "a title='two\nlines'"},
      {"a title=\"say 'hi'\"", "title", "say 'hi'", "a title=\"say 'hi'\""},
      {"a title='say \"hi\"'", "title", "say \"hi\"", "a title='say \"hi\"'"},
      {"a  title=\"x  y\"   class=z", "title", "x  y", "a title=\"x  y\" class=z"},
      {"img src='pic.png'", "src", "pic.png", "img src='pic.png'"},
  };
  for (const Row& row : rows) {
    Markup m;
    ASSERT_EQ(PlaintextToMarkup(row.text, &m), 1) << row.text;
    EXPECT_STREQ(MarkupAttributeValue(&m, row.name), row.value) << row.text;
    EXPECT_EQ(Rebuild(m), row.rebuilt);
    DestroyMarkupStruct(&m);
  }
}

TEST_F(HtmlTest, WhiteSpaceOnlyGivesNoTagAndEmptyFails) {
  Markup m;
  ASSERT_EQ(PlaintextToMarkup(" \t\n\v\f\r ", &m), 1);
  EXPECT_EQ(m.tag, nullptr);
  EXPECT_EQ(m.attributeCount, 0);
  // A null tag matches no name, not even the empty one.
  EXPECT_EQ(IsMarkupTag(&m, ""), 0);
  EXPECT_EQ(MarkupAttributeIndex(&m, ""), -1);
  EXPECT_EQ(Rebuild(m), "");
  DestroyMarkupStruct(&m);

  // An empty text fails before the record is touched.
  char sentinel[] = "kept";
  m.tag = sentinel;
  m.attributeCount = 7;
  // The record is not destroyed after this, since its tag now points at a local array and not at a
  // block of the pool.
  EXPECT_EQ(PlaintextToMarkup("", &m), 0);
  EXPECT_EQ(m.tag, sentinel);
  EXPECT_EQ(m.attributeCount, 7);
}

TEST_F(HtmlTest, ChangesShowInTheRebuild) {
  Markup m;
  ASSERT_EQ(PlaintextToMarkup("img src=a.gif", &m), 1);
  ASSERT_EQ(AddAttributeToMarkup(&m, "WIDTH", "10", 0), 1);
  ASSERT_EQ(AddAttributeToMarkup(&m, "ALT", "", 1), 1);
  // Without a value the quote kind has no effect: ISMAP rebuilds bare, while the empty ALT above
  // it keeps its pair of quotes.
  ASSERT_EQ(AddAttributeToMarkup(&m, "ISMAP", nullptr, 1), 1);
  ASSERT_EQ(ChangeMarkupTag(&m, "IMG"), 1);
  ASSERT_EQ(ChangeAttributeValue(GetMarkupAttribute(&m, 0), "b c.gif", 1), 1);
  EXPECT_EQ(Rebuild(m), "IMG src=\"b c.gif\" WIDTH=10 ALT=\"\" ISMAP");
  // Added attributes follow the parsed ones, so src is 0 and WIDTH is 1. Renaming leaves the value
  // 10 in place.
  ASSERT_EQ(ChangeAttributeName(GetMarkupAttribute(&m, 1), "HEIGHT"), 1);
  ASSERT_EQ(ChangeAttributeValue(GetMarkupAttribute(&m, 0), nullptr, 0), 1);
  EXPECT_EQ(GetMarkupAttribute(&m, 0)->value, nullptr);
  EXPECT_EQ(Rebuild(m), "IMG src HEIGHT=10 ALT=\"\" ISMAP");
  DestroyMarkupStruct(&m);
}

// Every allocation of a parse in turn runs out: each failure leaves the
// record without texts and nothing reserved.
TEST_F(HtmlTest, FailedAllocationLeavesNoTexts) {
  const char* text = "A B=1 C=\"2\" D";
  int failures = 0;
  // There is no upper bound: the loop ends at the first parse that gets all its allocations. Here
  // n = 1 and n = 2 fail and n = 3 succeeds.
  for (uint64_t n = 1;; n++) {
    SCOPED_TRACE(n);
    Markup m{};
    SetPoolFailAfter(n);
    int result = PlaintextToMarkup(text, &m);
    // Failing is switched off before the checks, because the rebuild in the successful pass
    // allocates as well.
    SetPoolFailAfter(0);
    if (result == 1) {
      EXPECT_EQ(Rebuild(m), "A B=1 C=\"2\" D");
      DestroyMarkupStruct(&m);
      break;
    }
    failures++;
    EXPECT_EQ(m.tag, nullptr);
    EXPECT_EQ(m.attributeCount, 0);
    EXPECT_EQ(GetReservedPool()->head, nullptr);
  }
  // The storage the text is parsed in and the attributes: no piece takes a
  // block of its own.
  EXPECT_EQ(failures, 2);

  Markup m;
  ASSERT_EQ(PlaintextToMarkup(text, &m), 1);
  char sentinel[] = "kept";
  char* out = sentinel;
  SetPoolFailAfter(1);
  EXPECT_EQ(MarkupToPlaintext(&m, &out), 0);
  // A failed rebuild must leave the caller's pointer as it was.
  EXPECT_EQ(out, sentinel);
  SetPoolFailAfter(0);
  DestroyMarkupStruct(&m);
}

// The record's texts as one line: tag, then name=value/quoted per attribute.
std::string Fields(const Markup& markup) {
  std::string fields = markup.tag != nullptr ? markup.tag : "<none>";
  for (unsigned i = 0; i < markup.attributeCount; i++) {
    const MarkupAttribute& a = markup.attributes[i];
    fields += " [" + std::string(a.name) + "]";
    // The quote kind is left out when there is no value, so records that differ only there compare
    // equal. An attribute X gives [X] without a value and [X]=[]/1 with an empty quoted one.
    if (a.value != nullptr) fields += "=[" + std::string(a.value) + "]/" + std::to_string(a.quoted);
  }
  return fields;
}

std::string RebuildReused(const Markup& markup, RebuiltText* rebuilt) {
  if (!RebuildMarkupInto(&markup, '<', '>', rebuilt)) return "<rebuild failed>";
  EXPECT_EQ(rebuilt->length, std::strlen(rebuilt->text));
  // The result is a copy, because the next rebuild uses the same buffer again.
  return std::string(rebuilt->text, rebuilt->length);
}

// One record and one rebuild buffer serve a run of markups, short and long,
// one that fails between them, and changes made to some: each parse must
// give what a record of its own gives, whatever the one before held, and
// every text a change put in must be released.
TEST_F(HtmlTest, AReusedRecordParsesEachMarkupAsAFreshOneDoes) {
  const std::string longValue(3000, 'v');
  const std::vector<std::string> texts = {
      "P",
      "A HREF=x.htm NAME=\"top\" CLASS=c ID=i",
      "B",
      "IMG SRC=\"" + longValue + "\" ALT=\"" + longValue + "\" WIDTH=1",
      "I X",
      TagWithAttributes(33),
      "T A=1",
      TagWithAttributes(32),
      "!-- a comment\n over two lines --",
      " \t\n ",
      "P ALIGN=\"left",
      "IMG SRC = \"a.gif\"",
      "Q V=\"" + longValue + longValue + "\"",
      "BR",
  };
  Markup reused;
  // ParseMarkupInto works on what the record already holds, so the record is opened once before
  // the first parse and closed once after the last. PlaintextToMarkup needs no such preparation.
  OpenMarkupRecord(&reused);
  RebuiltText rebuilt;
  OpenRebuiltText(&rebuilt);
  for (size_t n = 0; n < texts.size(); n++) {
    const std::string& text = texts[n];
    SCOPED_TRACE(text.substr(0, 40));
    Markup fresh;
    int expected = PlaintextToMarkup(text.c_str(), &fresh);
    ASSERT_EQ(ParseMarkupInto(&reused, text.c_str(), text.size()), expected);
    if (expected == 0) {
      EXPECT_EQ(reused.tag, nullptr);
      EXPECT_EQ(reused.attributeCount, 0);
      continue;
    }
    EXPECT_EQ(Fields(reused), Fields(fresh));
    EXPECT_EQ(RebuildReused(reused, &rebuilt), "<" + Rebuild(fresh) + ">");
    DestroyMarkupStruct(&fresh);
    // This picks n = 1, 4, 7 and 10; 13 is BR, which has no attribute to change. Of these, 4 and
    // 10 are cleared below, while 1 and 7 stay full, so the next parse has to release the changed
    // texts itself.
    if (n % 3 == 1 && reused.attributeCount > 0) {
      // Texts of their own in a record whose other texts are in its storage.
      ASSERT_EQ(ChangeMarkupTag(&reused, "CHANGED"), 1);
      ASSERT_EQ(ChangeAttributeValue(GetMarkupAttribute(&reused, 0), "new value", 1), 1);
      ASSERT_EQ(ChangeAttributeName(GetMarkupAttribute(&reused, reused.attributeCount - 1), "N"),
                1);
      ASSERT_EQ(AddAttributeToMarkup(&reused, "ADDED", "1", 0), 1);
      std::string changed = RebuildReused(reused, &rebuilt);
      EXPECT_EQ(changed.rfind("<CHANGED ", 0), 0u) << changed;
      // The name is left out of the search because I X has a single attribute: the one given the
      // new value is then also the one renamed to N.
      EXPECT_NE(changed.find("=\"new value\""), std::string::npos) << changed;
    }
    // The task loop empties the record after each markup; a parse into a
    // record left full must empty it as well.
    if (n % 2 == 0) ClearMarkupRecord(&reused);
  }
  CloseMarkupRecord(&reused);
  CloseRebuiltText(&rebuilt);
  EXPECT_EQ(reused.storage, nullptr);
  EXPECT_EQ(rebuilt.text, nullptr);
}

}  // namespace

namespace {

// A reused record's parse of the text: the rebuild between '<' and '>',
// and whether the record said it rebuilds as read.
struct Reparse {
  std::string rebuilt;
  bool asRead;
};

// What the check without a parse says of the text, told nothing of its
// tag name, then told of its first character when that is no white space.
bool CheckedAsRead(const std::string& text) {
  bool unknown = RebuildsAsRead(text.c_str(), ParsedTagLength(text.c_str(), 0));
  // The second argument of ParsedTagLength is how many leading characters are already known to
  // belong to the tag. An empty text must give 0, since its terminator is no white space and would
  // otherwise count as one. The cast is needed because isspace is undefined for negative values.
  size_t known = text.empty() || std::isspace(static_cast<unsigned char>(text[0])) ? 0 : 1;
  EXPECT_EQ(RebuildsAsRead(text.c_str(), ParsedTagLength(text.c_str(), known)), unknown) << text;
  return unknown;
}

Reparse ParseAndRebuild(const std::string& text) {
  Markup record;
  OpenMarkupRecord(&record);
  RebuiltText rebuilt;
  OpenRebuiltText(&rebuilt);
  // This stands when the parse refuses the text. For an empty text it differs from <>, so the
  // comparison with the text still agrees with asRead being false.
  Reparse result{"<parse failed>", false};
  if (ParseMarkupInto(&record, text.c_str(), text.size())) {
    result = Reparse{RebuildReused(record, &rebuilt), record.asRead};
  }
  CloseMarkupRecord(&record);
  CloseRebuiltText(&rebuilt);
  return result;
}

// A text rebuilds as read when the rebuild has nothing to normalise: single spaces between the
// parts, none at the ends, each quote closed and followed by a space or the end, and no equal sign
// left without a value. So p a="b"c fails, as it comes back with a space before c, while p a==b
// passes with the value =b. White space inside quotes does not matter.
TEST_F(HtmlTest, AParseTellsWhetherItsRecordRebuildsAsRead) {
  struct Case {
    const char* text;
    bool asRead;
  };
  const Case cases[] = {
      {"p", true},
      {"/p", true},
      {"br/", true},
      {"a href=\"x y.htm\" class=c title='q\"q'", true},
      {"a href=\"x y.htm\" class=c title='it''s' id=", false},
      {"!-- a comment --", true},
      {"!--  two blanks", false},
      {"img src=\"a\nb\" alt=\"\"", true},
      {"a b=c=d e\"f", true},
      {"p =v", true},
      {"p a =b", true},
      {" p", false},
      {"p ", false},
      {"p  a", false},
      {"p\ta", false},
      {"p\na", false},
      {"p a= b", false},
      {"p a=", false},
      {"p a=\"", false},
      {"p a=\"b", false},
      {"p a=\"b\"c", false},
      {"p a=\"b\" ", false},
      {"p a=b  c", false},
      {"p a='b' c=\"d\" e", true},
      {"p a='b'  c", false},
      {"p a='b", false},
      {"p a=b\tc", false},
      {"P\vA", false},
      {"p a\r", false},
      {"p a==b", true},
      {"!--", true},
      {"!--\nx", false},
      {" ", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reparse reparse = ParseAndRebuild(c.text);
    EXPECT_EQ(reparse.asRead, c.asRead);
    EXPECT_EQ(CheckedAsRead(c.text), c.asRead);
    EXPECT_EQ(reparse.rebuilt == "<" + std::string(c.text) + ">", c.asRead) << reparse.rebuilt;
  }
}

// On random texts of the characters the parse tells apart, a record says
// it rebuilds as read exactly when it does.
TEST_F(HtmlTest, ARecordSaysItRebuildsAsReadExactlyWhenItDoes) {
  static const char ALPHABET[] = "ab=\"' \t\n\r!-/";
  std::mt19937 random(20261225);
  // Both bounds are inclusive and the array ends with a terminator: 12 characters make a size of
  // 13, so the last index to pick is 11.
  std::uniform_int_distribution<size_t> pick(0, sizeof ALPHABET - 2);
  // Lengths start at 1 because an empty text does not parse.
  std::uniform_int_distribution<size_t> size(1, 14);
  size_t told = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (size_t length = size(random); text.size() < length;) text += ALPHABET[pick(random)];
    Reparse reparse = ParseAndRebuild(text);
    ASSERT_EQ(reparse.asRead, reparse.rebuilt == "<" + text + ">") << "text: " << text;
    ASSERT_EQ(CheckedAsRead(text), reparse.asRead) << "text: " << text;
    told += reparse.asRead ? 1 : 0;
  }
  // Without this, the equality above could hold merely because nearly every random text is changed
  // by its rebuild; it makes sure the true case is met often enough.
  EXPECT_GT(told, 1000u);
}

// The flag must fall as soon as the record may no longer match its text. GetMarkupAttribute clears
// it without any change made, because the caller can write through the pointer it returns;
// MarkupAttributeValue leaves it alone.
TEST_F(HtmlTest, EveryChangeAndWritableLookMarksTheRecord) {
  Markup record;
  OpenMarkupRecord(&record);
  const char text[] = "A HREF=x";
  using Change = void (*)(Markup*);
  const Change changes[] = {
      [](Markup* m) { ChangeMarkupTag(m, "B"); },
      [](Markup* m) { AddAttributeToMarkup(m, "C", "1", 0); },
      [](Markup* m) { GetMarkupAttribute(m, 0); },
      [](Markup* m) { ClearMarkupRecord(m); },
  };
  for (Change change : changes) {
    // Each pass parses again to set the flag anew, even after a change or a clear. The length
    // passed is 8, without the terminator.
    ASSERT_EQ(ParseMarkupInto(&record, text, sizeof text - 1), 1);
    EXPECT_TRUE(record.asRead);
    EXPECT_EQ(MarkupAttributeValue(&record, "HREF"), std::string("x"));
    EXPECT_TRUE(record.asRead) << "a look that cannot write changes nothing";
    change(&record);
    EXPECT_FALSE(record.asRead);
  }
  CloseMarkupRecord(&record);
}

}  // namespace
