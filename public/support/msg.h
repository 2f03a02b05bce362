// Diagnostics: one console line per message with its severity mark, the
// name and line of the file being read, and the text, and a line for each
// replay of a macro body the text came through. A run's MessageLog holds
// the threshold that hides the lower severities (OPT QUIET).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

enum MessageSeverity : uint16_t {
  MSG_INFO = 0,
  MSG_WARNING = 1,
  MSG_ERROR = 2,
};

constexpr size_t MESSAGE_BUFFER_SIZE = 1024;

enum MessageForm : uint16_t {
  MSG_FORM_WOX = 0,  // "MARK NAME line N: TEXT" on the console
  MSG_FORM_GNU = 1,  // "NAME:N: SEVERITY: TEXT" on standard error, when there is a file
};

// The way from the directory wox started in to the jobs' directory, as
// long as the host's names.
constexpr size_t MESSAGE_PREFIX_SIZE = 4096;

struct MessageLog {
  uint16_t threshold;  // messages below it are not shown
  uint16_t form;       // how a message about a file's line is written
  // Put before a relative file name in the GNU form, so that an editor
  // started where wox was finds the file: "" or "sub/", ending in '/'.
  char prefix[MESSAGE_PREFIX_SIZE];
};

void InitializeMessageLog(MessageLog* log);

// A line of a file as a message names it: the name as wox read it and the
// way (a log's prefix) from where wox started to the directory it was read
// in. A name that is no file's (a body's "Block macro" name) has no prefix:
// none, not "".
struct MessagePlace {
  const char* name;
  const char* prefix;
  uint32_t line;
};

// One replay of a macro body that a message's text came through: the
// macro, where its body was declared (name none when that is not known)
// and the markup that replayed it.
struct MessageNote {
  const char* kind;  // "block macro", "metatag"
  const char* macro;
  MessagePlace declared;
  MessagePlace used;
};

// The notes a message shows: the innermost ones and the outermost, with the
// count of those between.
constexpr size_t MESSAGE_NOTES = 8;

// A message about the line of a file: "MARK NAME line N: TEXT"; without a
// name (none), "MARK TEXT". Without a log every message is shown. In the
// GNU form a message about a file's line is "NAME:N: SEVERITY: TEXT" on
// standard error, where editors and build tools read it, the name a file's
// read in the jobs' directory.
void PrintMessageAt(const MessageLog* log, uint16_t severity, const char* name, uint32_t line,
                    const char* format, ...) __attribute__((format(printf, 5, 6)));
void PrintMessageV(const MessageLog* log, uint16_t severity, const char* name, uint32_t line,
                   const char* format, va_list args);
// The same about a place, which may be no file's.
void PrintMessageAtPlace(const MessageLog* log, uint16_t severity, const MessagePlace* place,
                         const char* format, ...) __attribute__((format(printf, 4, 5)));
// A message about a line of a replayed body: the body's own place (`at`,
// the line the wox form names), the place in a file its text came from
// (`origin`, the one the GNU form names; the body's own when not known),
// and the replays, innermost first, one line each after the message.
// `count` replays took place; the notes hold the innermost of them and, when
// there are more than MESSAGE_NOTES, the outermost last.
void PrintNotedMessageV(const MessageLog* log, uint16_t severity, const MessagePlace* at,
                        const MessagePlace* origin, const MessageNote* notes, size_t count,
                        const char* format, va_list args);
void SetMessageThreshold(MessageLog* log, uint16_t level);
void SetMessageForm(MessageLog* log, uint16_t form);
// The way from where wox started to the jobs' directory ("" for none); a
// way too long for the log is taken as none.
void SetMessagePrefix(MessageLog* log, const char* prefix);
