// The markup reader against the rule it implements, written out character
// by character: plain text copied up to '<' or the opening delimiter (with
// the line end after a line that wrote nothing dropped) that stands before
// a letter, a "/" and a letter, a '$' and a letter or '{', or '!' (a '<?'
// is text up to its '>', any other '<' is text), then the markup up to the
// first closing character of its kind outside a quoted value. The reader
// takes ordinary characters and whole markups in place from the stream's
// buffer; on random inputs of every awkward character, and of long runs
// and markups across buffer boundaries, from files and from memory, in
// both delimiter modes, both must give the same markups, kinds, lines (the
// one a message about a markup names too), columns and output bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "markup/reader.h"
#include "markup/task.h"
#include "markup/textfile.h"
#include "support/suballoc.h"

namespace {

namespace fs = std::filesystem;

// The reader's rule, one character at a time.
// The line a markup starts on is the line of its opening character.
int ReadMarkupByCharacter(const MarkupSyntax* syntax, TextFile* input, TextFile* output,
                          std::string* text, uint16_t* kind, uint32_t* line) {
  char c;
  text->clear();
  for (;;) {
    uint32_t column = input->readColumn;
    if (!GetFileChar(input, &c)) return 0;
    *line = input->lineNumber;
    if (c == '<' || c == syntax->openDelimiter) {
      char next;
      bool more = PeekFileChar(input, &next);
      if (more && (std::isalpha(static_cast<unsigned char>(next)) || next == '!')) break;
      if (more && next == '?') {
        // A processing instruction: text up to its first '>'.
        PutFileChar(output, c);
        while (GetFileChar(input, &c)) {
          PutFileChar(output, c);
          if (c == '>') break;
        }
        continue;
      }
      if (more && next == '$') {
        // A tag named by a macro: "<$" before '{' or a letter.
        GetFileChar(input, &next);
        char after;
        if (PeekFileChar(input, &after) &&
            (after == '{' || std::isalpha(static_cast<unsigned char>(after)))) {
          *text = "$";
          break;
        }
        PutFileChar(output, c);
        PutFileChar(output, next);
        continue;
      }
      if (more && next == '/') {
        GetFileChar(input, &next);
        char after;
        if (PeekFileChar(input, &after) && std::isalpha(static_cast<unsigned char>(after))) {
          *text = "/";
          break;
        }
        PutFileChar(output, c);
        PutFileChar(output, next);
        continue;
      }
    }
    if (c == '\n' && column > 0 && output->writeColumn == 0) continue;
    PutFileChar(output, c);
  }
  *kind = GetMarkupKind(syntax, c);
  char quote = '\0';
  for (;;) {
    if (!GetFileChar(input, &c)) return -1;
    bool closing = c == '>' || c == syntax->closeDelimiter;
    if (closing && quote == '\0' && GetMarkupKind(syntax, c) == *kind) return 1;
    // A quote opens a value only after '=' and the blanks behind it.
    size_t end = text->find_last_not_of(" \t\n\f\r");
    bool afterEquals = end != std::string::npos && (*text)[end] == '=';
    if (c == quote) {
      quote = '\0';
    } else if ((c == '"' || c == '\'') && quote == '\0' && afterEquals) {
      quote = c;
    }
    *text += c;
  }
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every awkward character often; or long runs and long markups, so that
// many of them cross the end of the read buffer, with CR LF line ends,
// lone carriage returns and '$'.
const std::string DENSE = "aaaaaaaaaaaaaaaa    <<>>[[]]\"\"''\n\n\r{}//?==$";
const std::string SPARSE = std::string(400, 'a') + std::string(100, ' ') + "<>\n\n\r\r\"=$";

std::string RandomInput(std::mt19937& random, size_t length, const std::string& alphabet) {
  std::string input;
  for (size_t i = 0; i < length; ++i) input += alphabet[random() % alphabet.size()];
  if (random() % 4 == 0) input[random() % length] = 26;  // a Ctrl-Z ends a text file
  return input;
}

// A round's input as a file, or as bytes in memory, whose stream serves
// the runs between carriage returns in place.
struct RoundInput {
  std::string bytes;
  bool inMemory;
};

int OpenRoundInput(const RoundInput& input, const fs::path& path, TextFile* file) {
  if (input.inMemory) {
    return OpenMemoryFile("in", "in", input.bytes.data(), input.bytes.size(), file);
  }
  return OpenFile("in", path.c_str(), "r", file);
}

TEST(ReaderComparison, RunsReadWhatCharacterByCharacterReads) {
  InitializeMemoryPool();
  std::string pattern = (fs::temp_directory_path() / "wox-reader-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  fs::path dir = pattern;
  std::mt19937 random(20261223);
  RunContext run;
  InitializeRunContext(&run);
  SetMessageThreshold(&run.messages, MSG_ERROR);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    SetMarkupDelimiters(&run.syntax, round % 2 ? "SQUARE" : "HTML");
    size_t length = round < 30 ? 1 + random() % 2000 : 150000 + random() % 100000;
    const std::string& alphabet = round < 30 || round % 3 == 0 ? DENSE : SPARSE;
    RoundInput input{RandomInput(random, length, alphabet), round % 5 == 4};
    std::ofstream((dir / "in.txt").string(), std::ios::binary) << input.bytes;
    TextFile runsIn, runsOut, plainIn, plainOut;
    ASSERT_EQ(OpenRoundInput(input, dir / "in.txt", &runsIn), 1);
    ASSERT_EQ(OpenFile("in", (dir / "in.txt").c_str(), "r", &plainIn), 1);
    ASSERT_EQ(OpenFile("out", (dir / "runs.txt").c_str(), "w", &runsOut), 1);
    ASSERT_EQ(OpenFile("out", (dir / "plain.txt").c_str(), "w", &plainOut), 1);
    for (int markup = 0;; ++markup) {
      char* text = nullptr;
      uint16_t kind = 0;
      std::string plainText;
      uint16_t plainKind = 0;
      uint32_t plainLine = 0;
      int result = ReadNextMarkup(&run, &runsIn, &runsOut, &text, &kind);
      int plainResult = ReadMarkupByCharacter(&run.syntax, &plainIn, &plainOut, &plainText,
                                              &plainKind, &plainLine);
      ASSERT_EQ(result, plainResult) << "markup " << markup;
      ASSERT_EQ(runsIn.lineNumber, plainIn.lineNumber) << "markup " << markup;
      ASSERT_EQ(runsIn.readColumn, plainIn.readColumn) << "markup " << markup;
      ASSERT_EQ(runsOut.writeColumn, plainOut.writeColumn) << "markup " << markup;
      if (result != 1) break;
      EXPECT_EQ(text, plainText) << "markup " << markup;
      EXPECT_EQ(kind, plainKind) << "markup " << markup;
      // Where a message about the markup places it.
      EXPECT_EQ(FileMessageLine(&runsIn), plainLine) << "markup " << markup;
      FreeMemory(text, "test");
    }
    CloseFile(&runsIn);
    CloseFile(&plainIn);
    CloseFile(&runsOut);
    CloseFile(&plainOut);
    EXPECT_EQ(ReadBytes(dir / "runs.txt"), ReadBytes(dir / "plain.txt"));
  }
  fs::remove_all(dir);
  EXPECT_EQ(GetReservedPool()->head, nullptr);
  ReleaseMemoryPool();
}

// The task loop's way with the reader: each markup is offered to a taker
// that writes back those it takes, as the plain writer does, and leaves
// the others to its caller. This one takes a markup whose text has an odd
// length and no 'x', so that runs of taken markups and left ones mix.
struct WritingTaker {
  TextFile* output;
  const MarkupSyntax* syntax;
  MarkupText* markup;
  int offered;
};

int TakeOddMarkup(const WritingTaker* taker, uint16_t kind) {
  const MarkupText* markup = taker->markup;
  if (markup->length % 2 == 0 || std::memchr(markup->text, 'x', markup->length) != nullptr) {
    return 0;
  }
  PutFileBetween(taker->output, OpenDelimiterFor(taker->syntax, kind), markup->text, markup->length,
                 CloseDelimiterFor(taker->syntax, kind), markup->lineEnds);
  return 1;
}

// As the reader asks: the offers are counted.
int TakeOfferedMarkup(void* context, uint16_t kind) {
  auto* taker = static_cast<WritingTaker*>(context);
  ++taker->offered;
  return TakeOddMarkup(taker, kind);
}

// Pages as the loop meets them: tags with and without attributes and
// quoted values, line ends between and inside them, CR LF, lone carriage
// returns, references in the text and in tags, raw text, svg, comments,
// stray openings, wox's own tags and a rare NUL.
const std::string PAGE_PIECES[] = {
    "<td>",
    "</td>",
    "<a href=\"x.html\">",
    "</a>",
    "<span class='c'>",
    "</span>",
    "<br/>",
    "\n",
    "\n\n",
    "\r\n",
    "\r",
    "text ",
    "a",
    " ",
    "${NAME}",
    "$",
    "<p title=\"a>b\">",
    "<div\nid=d>",
    "<script>if (a<b) {}</script>",
    "<svg><g/></svg>",
    "<!-- note -->",
    "< ",
    "<3",
    "[SET A=1]",
    "<IF A>",
    "<title>T</title>",
    "<i x=\"$y\">",
    "<q\r\n>",
    std::string(1, '\0'),
};

std::string RandomPage(std::mt19937& random, size_t length) {
  std::string page;
  while (page.size() < length) {
    size_t piece = random() % std::size(PAGE_PIECES);
    // A NUL ends the reading with an error: rare, so that most pages run on.
    if (PAGE_PIECES[piece].size() == 1 && PAGE_PIECES[piece][0] == '\0' && random() % 50 != 0) {
      continue;
    }
    page += PAGE_PIECES[piece];
  }
  return page;
}

// One side of the comparison: its input, output and markup buffer.
struct TakingSide {
  TextFile in;
  TextFile out;
  MarkupText markup;
  WritingTaker taker;
};

void OpenTakingSide(const RoundInput& input, const fs::path& in, const fs::path& out,
                    const RunContext* run, TakingSide* side) {
  ASSERT_EQ(OpenRoundInput(input, in, &side->in), 1);
  ASSERT_EQ(OpenFile("out", out.c_str(), "w", &side->out), 1);
  OpenMarkupText(&side->markup);
  side->taker = WritingTaker{&side->out, &run->syntax, &side->markup, 0};
}

void CloseTakingSide(TakingSide* side) {
  CloseMarkupText(&side->markup);
  CloseFile(&side->in);
  CloseFile(&side->out);
}

// The next markup that the taker leaves, read past the taken ones in one
// loop or read one by one with the taker asked after each; the references
// kept before it, as the task loop looks them up and clears them.
int NextLeftMarkup(RunContext* run, TakingSide* side, bool past, uint16_t* kind,
                   std::string* references) {
  const MarkupTaker taker{TakeOfferedMarkup, &side->taker};
  for (;;) {
    int result = past ? ReadMarkupPast(run, &side->in, &side->out, &side->markup, kind, &taker)
                      : ReadMarkupInto(run, &side->in, &side->out, &side->markup, kind);
    TextReferences* kept = &run->textReferences;
    for (unsigned i = 0; i < kept->count; ++i) {
      *references += std::string(kept->kept[i].name) + "@" + std::to_string(kept->kept[i].line);
    }
    bool looked = kept->count != 0;
    kept->count = 0;
    if (result != 1 || looked || !TakeOddMarkup(&side->taker, *kind)) return result;
  }
}

TEST(ReaderComparison, ReadingPastTakenMarkupsLeavesWhatOneByOneLeaves) {
  InitializeMemoryPool();
  std::string pattern = (fs::temp_directory_path() / "wox-reader-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  fs::path dir = pattern;
  std::mt19937 random(20261226);
  RunContext run;
  InitializeRunContext(&run);
  SetMessageThreshold(&run.messages, MSG_ERROR);
  int offered = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    SetMarkupDelimiters(&run.syntax, round % 4 == 3 ? "SQUARE" : "HTML");
    // Longer pages cross the end of the read buffer many times.
    size_t length = round < 12 ? 1 + random() % 3000 : 150000 + random() % 100000;
    RoundInput input{RandomPage(random, length), round % 3 == 2};
    std::ofstream((dir / "in.txt").string(), std::ios::binary) << input.bytes;
    TakingSide past, single;
    OpenTakingSide(input, dir / "in.txt", dir / "past.txt", &run, &past);
    OpenTakingSide(input, dir / "in.txt", dir / "single.txt", &run, &single);
    for (int markup = 0;; ++markup) {
      uint16_t pastKind = 0, singleKind = 0;
      std::string pastReferences, singleReferences;
      int result = NextLeftMarkup(&run, &past, true, &pastKind, &pastReferences);
      int singleResult = NextLeftMarkup(&run, &single, false, &singleKind, &singleReferences);
      ASSERT_EQ(result, singleResult) << "markup " << markup;
      ASSERT_EQ(past.in.lineNumber, single.in.lineNumber) << "markup " << markup;
      ASSERT_EQ(past.in.readColumn, single.in.readColumn) << "markup " << markup;
      ASSERT_EQ(past.out.writeColumn, single.out.writeColumn) << "markup " << markup;
      ASSERT_EQ(pastReferences, singleReferences) << "markup " << markup;
      if (result != 1) break;
      EXPECT_STREQ(past.markup.text, single.markup.text) << "markup " << markup;
      EXPECT_EQ(pastKind, singleKind) << "markup " << markup;
      EXPECT_EQ(past.markup.dollar, single.markup.dollar) << "markup " << markup;
      EXPECT_EQ(past.markup.lineEnds, single.markup.lineEnds) << "markup " << markup;
      EXPECT_EQ(FileMessageLine(&past.in), FileMessageLine(&single.in)) << "markup " << markup;
      EXPECT_EQ(past.out.html.rawText, single.out.html.rawText) << "markup " << markup;
      EXPECT_EQ(past.out.html.foreignDepth, single.out.html.foreignDepth) << "markup " << markup;
    }
    offered += past.taker.offered;
    CloseTakingSide(&past);
    CloseTakingSide(&single);
    EXPECT_EQ(ReadBytes(dir / "past.txt"), ReadBytes(dir / "single.txt"));
  }
  // The reader's own loop took most markups: the one-by-one side never
  // offers any from there.
  EXPECT_GT(offered, 100000);
  fs::remove_all(dir);
  EXPECT_EQ(GetReservedPool()->head, nullptr);
  ReleaseMemoryPool();
}

}  // namespace
