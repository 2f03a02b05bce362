// Options: the defaults, the word forms and their prefixes, the callback
// contract, the per-file store, and OPT-style markup attributes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markup/html.h"
#include "options/option.h"
#include "support/suballoc.h"
#include "tags/opttag.h"

namespace {

// Runs option words through the parser and checks two results of each run: the calls the callback
// received and the values the store then holds. The set under test, the recorded calls and the
// callback's two answers are shared by the fixture's tests, which is why the fixture resets them
// around each one. A test first fills the store with the defaults, then parses a text, a single
// word or a markup's attributes, and then compares. Memory failures are provoked by telling the
// pool which allocation is to fail.
OptionSet options;  // the store under test

struct Offer {
  bool named;
  std::string name;
  std::string value;
  void* userData;
};
std::vector<Offer> offers;
// What the recorder answers, by kind of offer. Zero for a recognised setting keeps it out of the
// store while the parse goes on; zero for an unrecognised word ends the parse with 0.
int recognisedResult = 1;
int unrecognisedResult = 1;

// A null name marks a word the parser did not recognise, and value then carries the word itself.
// Both texts are copied into strings, so a record stays valid after the parser has released or
// reused its buffers.
int RecordOffer(const char* name, const char* value, void* userData) {
  offers.push_back({name != nullptr, name != nullptr ? name : "", value, userData});
  return name != nullptr ? recognisedResult : unrecognisedResult;
}

Offer Named(const char* name, const char* value, void* userData = nullptr) {
  return {true, name, value, userData};
}
Offer Unnamed(const char* word, void* userData = nullptr) { return {false, "", word, userData}; }

// userData is compared by address, so a matching list also proves that the caller's context
// pointer arrived with each offer.
bool operator==(const Offer& a, const Offer& b) {
  return a.named == b.named && a.name == b.name && a.value == b.value && a.userData == b.userData;
}
// GoogleTest finds this by name and uses it in failure messages. The context pointer is left out,
// so two offers that differ just there print alike.
void PrintTo(const Offer& o, std::ostream* os) {
  *os << (o.named ? o.name : "(none)") << "=" << o.value;
}

// Turns a missing option into a visible text, since building a std::string from a null pointer is
// undefined.
std::string Value(const char* name) {
  const char* value = GetOptionValue(&options, name);
  return value != nullptr ? value : "(none)";
}

class OptionTest : public ::testing::Test {
 protected:
  // The pool comes first because the option store allocates from it. The answers are reset because
  // some tests set them to 0 and do not restore them.
  void SetUp() override {
    InitializeMemoryPool();
    offers.clear();
    recognisedResult = 1;
    unrecognisedResult = 1;
  }
  // The set is destroyed before the reserved list is checked, or its own blocks would count as
  // left behind. Several tests have destroyed it already, so this relies on a second destroy being
  // harmless. Fault injection is switched off here too, in case a failed assertion left a test
  // early with it still armed.
  void TearDown() override {
    DestroyOptions(&options);
    SetPoolFailAfter(0);
    EXPECT_EQ(GetReservedPool()->head, nullptr) << "blocks left reserved";
    ReleaseMemoryPool();
  }
  // Starts with the defaults and forgets their offers.
  void Start() {
    ASSERT_EQ(InitializeOptions(&options, RecordOffer, nullptr), 1);
    offers.clear();
  }
};

TEST_F(OptionTest, DefaultsAreOfferedInOrderAndStored) {
  int context = 0;
  ASSERT_EQ(InitializeOptions(&options, RecordOffer, &context), 1);
  EXPECT_EQ(offers, (std::vector<Offer>{
                        Named("IMGXY", "TRUE", &context), Named("QUIET", "FALSE", &context),
                        Named("DEPEND", "TRUE", &context), Named("PRECIOUS", "FALSE", &context),
                        Named("CONDENSE", "FALSE", &context), Named("USAGE", "FALSE", &context),
                        Named("DELIM", "HTML", &context), Named("KEEPTEMP", "FALSE", &context),
                        Named("EOL", "CRLF", &context), Named("MSGFORMAT", "WOX", &context),
                        Named("SAFE", "FALSE", &context), Named("STAMP", "TRUE", &context),
                        Named("SILENT", "FALSE", &context), Named("STRICT", "FALSE", &context)}));
  EXPECT_EQ(IsOptionEnabled(&options, "IMGXY"), 1);
  EXPECT_EQ(IsOptionEnabled(&options, "STAMP"), 1);
  EXPECT_EQ(IsOptionEnabled(&options, "depend"), 1);
  // Zero covers three situations: a stored FALSE, a stored text that is not TRUE (DELIM holds
  // HTML), and a name with no entry at all (NOSUCH).
  for (const char* name :
       {"QUIET", "PRECIOUS", "CONDENSE", "USAGE", "KEEPTEMP", "DELIM", "STRICT", "NOSUCH"}) {
    EXPECT_EQ(IsOptionEnabled(&options, name), 0) << name;
  }
  EXPECT_EQ(Value("DELIM"), "HTML");
  EXPECT_EQ(Value("NOSUCH"), "(none)");
}

TEST_F(OptionTest, WordFormsStoreTheirSetting) {
  // The expected option and value are checked against both the store and the last offer, so in a
  // text of several words the last one must concern the option named here.
  struct WordCase {
    const char* text;
    const char* option;
    const char* value;
  };
  // A prefix is one or two characters, each '-' or '/', or none. Some words set another name:
  // "-verbose" stores QUIET as FALSE. In "-DELIM=SQUARE=x" the part from the second '=' on has no
  // effect.
  const WordCase cases[] = {
      {"-quiet", "QUIET", "TRUE"},
      {"/Quiet", "QUIET", "TRUE"},
      {"--QUIET", "QUIET", "TRUE"},
      {"/-QUIET", "QUIET", "TRUE"},
      {"QUIET", "QUIET", "TRUE"},
      {"-quiet -verbose", "QUIET", "FALSE"},
      {"-?", "USAGE", "TRUE"},
      {"-h", "USAGE", "TRUE"},
      {"-/H", "USAGE", "TRUE"},
      {"-DELIM=square", "DELIM", "SQUARE"},
      {"/delim=Curly", "DELIM", "CURLY"},
      {"-DELIM=CURLY -DELIM=html", "DELIM", "HTML"},
      {"-DELIM=SQUARE=x", "DELIM", "SQUARE"},
      {"-EOL=lf", "EOL", "LF"},
      {"-EOL=LF -EOL=CRLF", "EOL", "CRLF"},
      {"-MSGFORMAT=gnu", "MSGFORMAT", "GNU"},
      {"/msgformat=GNU -MSGFORMAT=WOX", "MSGFORMAT", "WOX"},
      {"-SAFE", "SAFE", "TRUE"},
      {"-SAFE -NOSAFE", "SAFE", "FALSE"},
      {"-nostamp", "STAMP", "FALSE"},
      {"-NOSTAMP -STAMP", "STAMP", "TRUE"},
      {"-strict", "STRICT", "TRUE"},
      {"-STRICT -NOSTRICT", "STRICT", "FALSE"},
      {"-silent", "SILENT", "TRUE"},
      {"-NoImgXY", "IMGXY", "FALSE"},
      {"-NODEPEND", "DEPEND", "FALSE"},
      {"-PRECIOUS", "PRECIOUS", "TRUE"},
      {"-CONDENSE", "CONDENSE", "TRUE"},
      {"-keeptemp", "KEEPTEMP", "TRUE"},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.text);
    Start();
    EXPECT_EQ(ParseOptionText(&options, c.text, RecordOffer, nullptr), 1);
    EXPECT_EQ(Value(c.option), c.value);
    // Fatal, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(offers.empty());
    EXPECT_EQ(offers.back(), Named(c.option, c.value));  // the stored texts, upper case
    DestroyOptions(&options);
  }
}

TEST_F(OptionTest, UnrecognisedWordsGoToTheCallback) {
  Start();
  int context = 0;
  // These fail for different reasons: a missing or empty value, a value unknown to the option, a
  // value that belongs to another option (DELIM=LF), a NO form that does not exist (NOKEEPTEMP),
  // and unknown names.
  for (const char* word : {"DELIM", "DELIM=", "DELIM=BOLD", "FOO=1", "NOKEEPTEMP", "HTML", "EOL",
                           "EOL=CR", "DELIM=LF", "EOL=SQUARE", "MSGFORMAT=MSVC"}) {
    SCOPED_TRACE(word);
    offers.clear();
    std::string text = std::string("-") + word;
    unrecognisedResult = 1;
    EXPECT_EQ(ParseOptionText(&options, text.c_str(), RecordOffer, &context), 1);
    unrecognisedResult = 0;
    EXPECT_EQ(ParseOptionText(&options, text.c_str(), RecordOffer, &context), 0);
    // The two parses with the recorder give two equal offers, each without the leading '-'. The
    // parse below has no callback, and there an unrecognised word fails by itself.
    EXPECT_EQ(offers, (std::vector<Offer>{Unnamed(word, &context), Unnamed(word, &context)}));
    EXPECT_EQ(ParseOptionText(&options, text.c_str(), nullptr, nullptr), 0);
  }
  EXPECT_EQ(Value("DELIM"), "HTML");
  EXPECT_EQ(Value("KEEPTEMP"), "FALSE");
}

// Only single spaces split: two give an empty word, a tab does not split.
TEST_F(OptionTest, TextsSplitAtSingleSpaces) {
  Start();
  EXPECT_EQ(ParseOptionText(&options, "-QUIET  -NOIMGXY", RecordOffer, nullptr), 1);
  EXPECT_EQ(offers,
            (std::vector<Offer>{Named("QUIET", "TRUE"), Unnamed(""), Named("IMGXY", "FALSE")}));
  offers.clear();
  // After the leading '-' is removed the rest is one unknown word, inner '-' included. The parse
  // still returns 1 because the recorder accepts it.
  EXPECT_EQ(ParseOptionText(&options, "-CONDENSE\t-PRECIOUS", RecordOffer, nullptr), 1);
  EXPECT_EQ(offers, std::vector<Offer>{Unnamed("CONDENSE\t-PRECIOUS")});
  EXPECT_EQ(IsOptionEnabled(&options, "CONDENSE"), 0);
}

TEST_F(OptionTest, ParsingStopsAtTheFirstFailedWord) {
  Start();
  unrecognisedResult = 0;
  // QUIET is stored before FOO is refused and stays stored; CONDENSE is not even offered.
  EXPECT_EQ(ParseOptionText(&options, "-QUIET -FOO -CONDENSE", RecordOffer, nullptr), 0);
  EXPECT_EQ(offers, (std::vector<Offer>{Named("QUIET", "TRUE"), Unnamed("FOO")}));
  EXPECT_EQ(IsOptionEnabled(&options, "QUIET"), 1);
  EXPECT_EQ(IsOptionEnabled(&options, "CONDENSE"), 0);
}

TEST_F(OptionTest, RefusedSettingIsNotStoredAndParseSucceeds) {
  Start();
  recognisedResult = 0;
  EXPECT_EQ(ParseOptionText(&options, "-CONDENSE -DELIM=CURLY", RecordOffer, nullptr), 1);
  EXPECT_EQ(offers, (std::vector<Offer>{Named("CONDENSE", "TRUE"), Named("DELIM", "CURLY")}));
  EXPECT_EQ(IsOptionEnabled(&options, "CONDENSE"), 0);
  EXPECT_EQ(Value("DELIM"), "HTML");
  // Emptied so that the next start builds its store anew, with recognisedResult still 0.
  DestroyOptions(&options);

  // Refused defaults leave the store empty; the start still succeeds.
  ASSERT_EQ(InitializeOptions(&options, RecordOffer, nullptr), 1);
  EXPECT_EQ(Value("IMGXY"), "(none)");
  EXPECT_EQ(IsOptionEnabled(&options, "IMGXY"), 0);
}

TEST_F(OptionTest, NoCallbackStoresRecognisedWords) {
  ASSERT_EQ(InitializeOptions(&options, nullptr, nullptr), 1);
  EXPECT_EQ(ParseOptionWord(&options, "condense", nullptr, nullptr), 1);
  EXPECT_EQ(IsOptionEnabled(&options, "CONDENSE"), 1);
  EXPECT_EQ(ParseOptionWord(&options, "-CONDENSE", nullptr, nullptr),
            0);  // no prefix stripping here
}

TEST_F(OptionTest, LocalStoreShadowsUntilPopped) {
  Start();
  // TRUE differs from the default, so the checks below can tell the parent's value from a default.
  ASSERT_EQ(ParseOptionText(&options, "-PRECIOUS", RecordOffer, nullptr), 1);
  ASSERT_EQ(PushLocalOptionStore(&options), 1);
  EXPECT_EQ(IsOptionEnabled(&options, "PRECIOUS"), 1);  // seen through the parent
  // Settings go to the pushed store and leave the global one alone, which is why the pop brings
  // PRECIOUS back and CONDENSE returns to its default.
  ASSERT_EQ(ParseOptionText(&options, "-NOPRECIOUS -CONDENSE", RecordOffer, nullptr), 1);
  EXPECT_EQ(IsOptionEnabled(&options, "PRECIOUS"), 0);
  EXPECT_EQ(IsOptionEnabled(&options, "CONDENSE"), 1);
  PopLocalOptionStore(&options);
  EXPECT_EQ(IsOptionEnabled(&options, "PRECIOUS"), 1);
  EXPECT_EQ(IsOptionEnabled(&options, "CONDENSE"), 0);

  // A store still pushed goes with the global one.
  ASSERT_EQ(PushLocalOptionStore(&options), 1);
  ASSERT_EQ(ParseOptionText(&options, "-CONDENSE", RecordOffer, nullptr), 1);
  DestroyOptions(&options);
  EXPECT_EQ(GetOptionValue(&options, "CONDENSE"), nullptr);
}

// The flags the set keeps answer as the stores do, through every change:
// the global store, a per-file store hiding it and its pop, and a store
// that fails (which drops the old value).
TEST_F(OptionTest, FlagsFollowTheStores) {
  Start();
  // safe and strict are the answers expected once the step is done, not inputs to it.
  struct Step {
    const char* words;  // none: push a per-file store; "": pop it
    bool failStore;
    bool safe;
    bool strict;
  };
  // The first failing "-STRICT" runs in a per-file store that holds STRICT as FALSE. That value is
  // dropped and the new one is not stored, so the lookup reaches the global TRUE and strict is
  // true. The last step fails in the global store itself, where nothing lies behind it, so strict
  // becomes false.
  const Step steps[] = {
      {"-QUIET", false, false, false}, {"-STRICT", false, false, true},
      {nullptr, false, false, true},   {"-SAFE -NOSTRICT", false, true, false},
      {"", false, false, true},        {"-SAFE", false, true, true},
      {nullptr, false, true, true},    {"-NOSAFE -NOSTRICT", false, false, false},
      {"-STRICT", true, false, true},  {"", false, true, true},
      {"-STRICT", true, true, false},
  };
  for (const Step& step : steps) {
    if (step.words == nullptr) {
      ASSERT_EQ(PushLocalOptionStore(&options), 1);
    } else if (step.words[0] == '\0') {
      PopLocalOptionStore(&options);
    } else {
      if (step.failStore) SetPoolFailAfter(2);  // the copy of the text, then the store
      // The result is ignored because the steps with a failing store return 0 by design.
      ParseOptionText(&options, step.words, nullptr, nullptr);
      SetPoolFailAfter(0);
    }
    const char* at = step.words == nullptr ? "(push)" : step.words;
    EXPECT_EQ(IsOptionOn(&options, OPTION_FLAG_SAFE), step.safe) << at;
    EXPECT_EQ(IsOptionOn(&options, OPTION_FLAG_STRICT), step.strict) << at;
    EXPECT_EQ(IsOptionEnabled(&options, "SAFE"), step.safe ? 1 : 0) << at;
    EXPECT_EQ(IsOptionEnabled(&options, "STRICT"), step.strict ? 1 : 0) << at;
  }
  DestroyOptions(&options);
  // SAFE was on after the last step, so this shows that destroying the set clears the kept flags
  // as well.
  EXPECT_FALSE(IsOptionOn(&options, OPTION_FLAG_SAFE));
}

TEST_F(OptionTest, MarkupAttributesAreOptionWords) {
  Start();
  int context = 0;
  Markup m;
  // Attributes are taken as bare words: no prefix is stripped, so "-QUIET" arrives unrecognised
  // with its '-'. The tag name OPT is not offered.
  ASSERT_EQ(PlaintextToMarkup("OPT CONDENSE NOCONDENSE delim=square -QUIET", &m), 1);
  EXPECT_EQ(ParseMarkupOptions(&options, &m, RecordOffer, &context), 1);
  EXPECT_EQ(offers, (std::vector<Offer>{
                        Named("CONDENSE", "TRUE", &context), Named("CONDENSE", "FALSE", &context),
                        Named("DELIM", "SQUARE", &context), Unnamed("-QUIET", &context)}));
  EXPECT_EQ(Value("CONDENSE"), "FALSE");
  EXPECT_EQ(Value("DELIM"), "SQUARE");
  DestroyMarkupStruct(&m);

  unrecognisedResult = 0;
  ASSERT_EQ(PlaintextToMarkup("OPT FOO QUIET", &m), 1);
  EXPECT_EQ(ParseMarkupOptions(&options, &m, RecordOffer, &context), 0);
  EXPECT_EQ(IsOptionEnabled(&options, "QUIET"), 0);
  DestroyMarkupStruct(&m);

  // unrecognisedResult is still 0 here, yet a tag without attributes succeeds because there is no
  // word to refuse.
  ASSERT_EQ(PlaintextToMarkup("OPT", &m), 1);
  EXPECT_EQ(ParseMarkupOptions(&options, &m, RecordOffer, &context), 1);
  DestroyMarkupStruct(&m);
}

// The word is "name=value" cut to 127 characters.
TEST_F(OptionTest, MarkupWordsAreCutTo127Characters) {
  Start();
  struct CutCase {
    size_t nameLength;
    const char* value;
    std::string word;
  };
  // With 126 N's the '=' is the 127th character and the value is lost; with 125, "=v" fits and the
  // 'w' is cut. Quotes around a value are not part of the word, and an empty quoted value still
  // leaves its '='.
  const CutCase cases[] = {
      {200, nullptr, std::string(127, 'N')},      {200, "v", std::string(127, 'N')},
      {126, "v", std::string(126, 'N') + "="},    {125, "vw", std::string(125, 'N') + "=v"},
      {100, "\"\"", std::string(100, 'N') + "="}, {10, "\"x y\"", std::string(10, 'N') + "=x y"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.nameLength);
    std::string text = "OPT " + std::string(c.nameLength, 'N');
    if (c.value != nullptr) text += std::string("=") + c.value;
    Markup m;
    ASSERT_EQ(PlaintextToMarkup(text.c_str(), &m), 1);
    offers.clear();
    EXPECT_EQ(ParseMarkupOptions(&options, &m, RecordOffer, nullptr), 1);
    EXPECT_EQ(offers, std::vector<Offer>{Unnamed(c.word.c_str())});
    DestroyMarkupStruct(&m);
  }
}

// Out of memory: a failed start leaves no store; a failed store ends the parse.
TEST_F(OptionTest, OutOfMemoryFailsWithoutAStore) {
  SetPoolFailAfter(1);
  EXPECT_EQ(InitializeOptions(&options, RecordOffer, nullptr), 0);
  EXPECT_TRUE(offers.empty());
  EXPECT_EQ(GetOptionValue(&options, "IMGXY"), nullptr);

  SetPoolFailAfter(2);  // the bucket array succeeds, the first default does not
  EXPECT_EQ(InitializeOptions(&options, RecordOffer, nullptr), 0);
  EXPECT_EQ(offers.size(), 14u);  // every default is still attempted
  EXPECT_EQ(GetOptionValue(&options, "QUIET"), nullptr);
  SetPoolFailAfter(0);

  // Starts again right after the failed starts, with no destroy between them, so a failed start
  // must leave the set ready for another.
  Start();
  SetPoolFailAfter(1);
  EXPECT_EQ(ParseOptionText(&options, "-QUIET", RecordOffer, nullptr), 0);
  SetPoolFailAfter(2);  // the copy of the text succeeds, storing fails
  EXPECT_EQ(ParseOptionText(&options, "-QUIET -CONDENSE", RecordOffer, nullptr), 0);
  SetPoolFailAfter(0);
  // One offer from two parses: the first failed on copying the text, before any word was read, and
  // the second offered QUIET, failed to store it and stopped before CONDENSE.
  EXPECT_EQ(offers, std::vector<Offer>{Named("QUIET", "TRUE")});
  EXPECT_EQ(GetOptionValue(&options, "QUIET"), nullptr);  // replaced, then the store failed
  EXPECT_EQ(IsOptionEnabled(&options, "CONDENSE"), 0);
}

// Which arguments starting with '/' hold options: the MS-DOS forms do, an
// absolute file name does not.
TEST(OptionWords, SlashFormsAreOptionsOnlyWithAnOptionWord) {
  // This test does not use the fixture, so it sets up, checks and releases the pool itself.
  InitializeMemoryPool();
  struct Case {
    const char* text;
    int option;
  };
  // The whole word must match, not just its start: "/h" is an option but "/home" is not, and
  // "/quiet/a.src" stays a file name. A known name with an unknown value, "/DELIM=ROUND", is no
  // option either.
  const Case cases[] = {
      {"/QUIET", 1},        {"/condense", 1},        {"/?", 1},         {"/h", 1},
      {"/DELIM=SQUARE", 1}, {"/QUIET /CONDENSE", 1}, {"/tmp/a.src", 0}, {"/home", 0},
      {"/DELIM=ROUND", 0},  {"/quiet/a.src", 0},     {"/", 0},          {"-NOSUCH", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOptionWord(c.text), c.option) << c.text;
  EXPECT_EQ(GetReservedPool()->head, nullptr);
  ReleaseMemoryPool();
}

}  // namespace
