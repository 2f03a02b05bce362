// Text files: every file wox reads or writes as text, and the null file.
// A TextFile counts lines for messages, keeps the read and write columns the
// markup reader uses to drop line ends, and can condense line ends to blanks.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct HostStream;

constexpr uint16_t TEXTFILE_FLAG_NULL = 1;
constexpr uint16_t TEXTFILE_FLAG_CONDENSE = 2;
constexpr size_t TEXTFILE_FORMAT_BUFFER_SIZE = 16384;

struct TextFile {
  char* name;      // for messages, owned
  char* filename;  // the file opened, '\' form, owned
  HostStream* stream;
  uint32_t lineNumber;  // counters are wide: long inputs must not wrap them
  uint32_t readColumn;
  uint32_t writeColumn;
  uint16_t flags;
};

int OpenFile(const char* name, const char* filename, const char* mode, TextFile* file);
void CreateNullWriteFile(TextFile* file);
void CloseFile(TextFile* file);
void SuppressLinefeeds(TextFile* file);
void AllowLinefeeds(TextFile* file);
int GetFileChar(TextFile* file, char* c);
int PutFileChar(TextFile* file, char c);
int PutFileText(TextFile* file, const char* text, size_t length);
int PutFileString(TextFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int GetFileLine(TextFile* file, char* buffer, size_t size);
