// String and path helpers shared by every module: bounded copies, tracked
// duplicates, the in-place tokenizer, file-name parts, '\' conversion and names
// as messages show them.
#pragma once

#include <cstddef>
#include <cstdint>

char* StringCopy(char* destination, const char* source, size_t size);
// As StringCopy, cut the same, but without the zeros behind the copy: for a
// buffer that is read only as a string.
char* CopyStringCut(char* destination, const char* source, size_t size);
char* DuplicateString(const char* text);

struct StringTokenizer {
  const char* delimiters;
  char* end;       // the terminating zero of the whole text
  char* position;  // the zero that ended the last token
};

char* StringFirstToken(StringTokenizer* tokenizer, char* text, const char* delimiters);
char* StringNextToken(StringTokenizer* tokenizer);

const char* FindFilename(const char* path);
char* ConvertDirDelimiter(const char* path);
int FileExists(const char* path);

// Every byte as names compare it: 'a' to 'z' as their capitals, any other
// byte as it is. One table for the compares here and the variable store's
// hashes, which fold each byte of every name looked up.
struct NameFoldTable {
  unsigned char folded[256];
};

constexpr NameFoldTable MakeNameFoldTable() {
  NameFoldTable table{};
  for (unsigned c = 0; c < 256; ++c) {
    table.folded[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return table;
}

inline constexpr NameFoldTable NAME_FOLD = MakeNameFoldTable();

inline unsigned FoldNameByte(char c) { return NAME_FOLD.folded[static_cast<unsigned char>(c)]; }

// ASCII-only case-insensitive equality, as names of tags, attributes,
// variables and options compare.
int NamesEqual(const char* a, const char* b);
// The same for at most the first count characters.
int NamesEqualN(const char* a, const char* b, size_t count);

// 0 when a markup's text cannot have the name as its tag: the text starts
// with a letter, or with '/' and a letter, that is not where the name's
// starts (folded). Letters and '/' are no white space, so the tag starts
// with them; any other start (white space, a digit, a quote) gives 1 and is
// left to a parse. A look at two characters that spares most parses.
int MayBeTagged(const char* text, const char* name);

// 1 when the two names (lengths given) differ by exactly one edit, folded
// as names compare: one character inserted, deleted or replaced, or two
// adjacent characters swapped. Equal names are no edit apart.
int NamesOneEditApart(const char* a, size_t aLength, const char* b, size_t bLength);

// 1 when the path is relative and never climbs out of the current directory
// (no ".." part), with either separator.
int IsPathBelowCurrentDirectory(const char* path);

// The name made absolute from the current directory, in the '\' form, into
// the buffer; a name that is absolute already, or that does not fit, is
// copied as it is (cut by StringCopy).
void MakeAbsoluteName(const char* name, char* buffer, size_t size);

// Room for a name in a message; a longer one is cut, ending in "...".
constexpr size_t SHOWN_NAME_SIZE = 1024;
// The name as messages show one that comes from a page or the file system:
// control bytes, '\' and '"' as the escapes of C, so that the message stays
// one line and no name can close its quotes. Into SHOWN_NAME_SIZE bytes.
void ShowNameInMessage(const char* name, char* shown);

// Sets the bit in the entry of a character of a table indexed by bytes,
// and in its small letter's when it is a capital: tables that wox's tag
// names, which are read in either case, are looked up in.
constexpr void MarkFoldedCharacter(uint32_t* table, char c, uint32_t bit) {
  auto index = static_cast<unsigned char>(c);
  table[index] |= bit;
  if (c >= 'A' && c <= 'Z') table[index - 'A' + 'a'] |= bit;
}
