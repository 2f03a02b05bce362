// End-to-end tests: runs the wox binary on the cases in tests/e2e/cases, one
// GoogleTest test per case file (E2E.<file name without .case>; characters
// other than letters, digits and '_' become '_'), and one per row of a table
// file (E2E.<file name without .table>_<row name>). Names in a case are paths
// relative to the case's scratch directory.
//
// A case file has header lines, then sections. Header lines ('#' comments and
// blank lines are skipped; they stand before the first section):
//
//   args: WORDS        the arguments, split at blanks; "a b" is one argument
//   env: NAME=VALUE    set in wox's environment (repeatable)
//   exit: N            expected exit code (default 0)
//   timeout: N         seconds before wox is killed and the case fails (60)
//   mkdir: NAME        directory made before the run (repeatable)
//   mtime: NAME YYYY-MM-DD HH:MM:SS[.FFF]   modification time (local) set before the run
//   absent: NAME       must not exist after the run
//   empty-dir: NAME    must be an existing, empty directory after the run
//   same: NAME         bytes and modification time unchanged by the run
//   symlink: NAME TARGET   a symbolic link made before the run
//   hardlink: NAME TARGET  a second name for an existing file (made after the files)
//   fifo: NAME         a named pipe made before the run
//   fsize: BYTES       the largest file wox may write (RLIMIT_FSIZE)
//   stdin: NAME        wox's standard input (default /dev/null)
//   mode: NAME OCTAL   permissions set last before the run (put back to 0700 after it)
//   user: NAME         the user wox runs as when the tests run as root (the
//                      scratch directory is given to it); another user runs it as itself
//
// WOXDEF, TEMP and TMP are removed from the environment unless set by env:;
// TMPDIR is a directory of the case's own, which must be empty after the run,
// and no temporary output (".NAME.wox-XXXXXX") may be left anywhere.
// @SCRATCH@ in args and env values stands for the scratch directory, which is
// the current directory of the run; in stdout and stderr lines for the same
// directory resolved (symlinks followed). Sections start with a line "--- KIND":
//
//   --- file NAME [crlf] [noeol] [escapes] [scratch]   input file, written before the
//                    run (scratch: @SCRATCH@ in it stands for the scratch directory)
//   --- expect NAME [raw] [noeol] [escapes]   output file, compared byte for byte
//   --- stdout       lines that must appear as whole lines, in this order
//   --- stdout-not   texts that no line of stdout may contain
//   --- stderr       lines that must appear on stderr, as stdout's
//   --- expect-stdout [raw] [noeol] [escapes]   the whole of stdout, as an expect section
//   --- table COLUMN...   rows "NAME | CELL | ...", each a case of its own: the
//                    file's headers and sections with the row's cells, by
//                    column: file=NAME (text, \n a line end), mtime=NAME,
//                    stdout (a line), exit (the code)
//
// A section runs to the next "--- " line or the end of the file; each of its
// lines ends in LF, blank lines included. file sections are written with LF
// (crlf: CR LF); expect sections are compared with CR LF line ends (raw: LF).
// noeol drops the last line end. A section whose only line is \empty has zero
// bytes. With escapes, \r \t \\ and \xNN stand for bytes; a line end is only
// ever a real one (\x2d-- writes a line that starts "--- "). Blank lines in
// stdout sections are ignored.
//
// Every case also fails on a sanitizer report on stderr. A failed case keeps
// its scratch directory and names it. WOX_E2E_BINARY and WOX_E2E_CASES_DIR in
// the environment replace the built-in binary and cases directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/launch.h"
#include "common/user.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char kScratchToken[] = "@SCRATCH@";
constexpr int kDefaultTimeoutSeconds = 60;

struct FileSection {
  std::string name;
  std::string bytes;
  int line = 0;
  bool scratch = false;  // @SCRATCH@ in the bytes stands for the scratch directory
};

struct LinkEntry {
  bool hard;
  std::string name;
  std::string target;
};

struct ModeEntry {
  std::string name;
  mode_t mode;
};

struct MtimeEntry {
  std::string name;
  time_t seconds;
  long nanoseconds;
};

struct Case {
  std::string name;
  std::string path;
  std::string error;  // a fault of the case file itself
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  int exitCode = 0;
  int timeoutSeconds = kDefaultTimeoutSeconds;
  long fileSizeLimit = -1;
  std::vector<std::string> mkdirs;
  std::vector<MtimeEntry> mtimes;
  std::vector<std::string> absent;
  std::vector<std::string> emptyDirs;
  std::vector<std::string> same;
  std::vector<LinkEntry> links;
  std::vector<std::string> fifos;
  std::vector<ModeEntry> modes;
  std::string user;  // run as, when root
  std::vector<FileSection> files;
  std::vector<FileSection> expects;
  std::vector<std::string> stdoutLines;
  std::vector<std::string> stdoutNot;
  std::vector<std::string> stderrLines;
  bool wholeStdout = false;  // expect-stdout given
  std::string stdoutBytes;
  int stdoutLine = 0;
  std::string stdinName;
  // A table: each row is a case of its own, this one with the row's cells.
  std::vector<std::string> tableColumns;
  std::vector<std::pair<int, std::string>> tableRows;  // line in the file, text
};

std::string ReadWholeFile(const fs::path& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Words at blanks; a double-quoted part may hold blanks ("" is an empty word).
bool SplitWords(const std::string& text, std::vector<std::string>* words) {
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words->push_back(word);
  return !quoted;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool DecodeEscapes(const std::string& line, std::string* out, std::string* error) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      *out += line[i];
      continue;
    }
    char kind = i + 1 < line.size() ? line[i + 1] : '\0';
    if (kind == 'r') {
      *out += '\r';
      ++i;
    } else if (kind == 't') {
      *out += '\t';
      ++i;
    } else if (kind == '\\') {
      *out += '\\';
      ++i;
    } else if (kind == 'x' && i + 3 < line.size() && HexDigit(line[i + 2]) >= 0 &&
               HexDigit(line[i + 3]) >= 0) {
      *out += static_cast<char>(HexDigit(line[i + 2]) * 16 + HexDigit(line[i + 3]));
      i += 3;
    } else {
      *error = "unknown escape in \"" + line + "\" (\\r \\t \\\\ \\xNN)";
      return false;
    }
  }
  return true;
}

struct SectionHeader {
  std::string kind;
  std::string name;
  std::vector<std::string> columns;  // of a table
  bool crlf = false;
  bool raw = false;
  bool noeol = false;
  bool escapes = false;
  bool scratch = false;
};

bool ParseSectionHeader(const std::string& line, SectionHeader* header, std::string* error) {
  std::vector<std::string> words;
  if (!SplitWords(line.substr(4), &words) || words.empty()) {
    *error = "bad section line \"" + line + "\"";
    return false;
  }
  header->kind = words[0];
  size_t flags = 1;
  if (header->kind == "file" || header->kind == "expect") {
    if (words.size() < 2) {
      *error = "section \"" + header->kind + "\" needs a file name";
      return false;
    }
    header->name = words[1];
    flags = 2;
  } else if (header->kind == "table") {
    header->columns.assign(words.begin() + 1, words.end());
    return true;
  } else if (header->kind != "stdout" && header->kind != "stdout-not" && header->kind != "stderr" &&
             header->kind != "expect-stdout") {
    *error = "unknown section \"" + header->kind + "\"";
    return false;
  }
  for (size_t i = flags; i < words.size(); ++i) {
    const std::string& flag = words[i];
    bool content =
        header->kind == "file" || header->kind == "expect" || header->kind == "expect-stdout";
    if (content && flag == "crlf") {
      header->crlf = true;
    } else if (content && flag == "raw") {
      header->raw = true;
    } else if (content && flag == "noeol") {
      header->noeol = true;
    } else if (content && flag == "escapes") {
      header->escapes = true;
    } else if (header->kind == "file" && flag == "scratch") {
      header->scratch = true;
    } else {
      *error = "unknown flag \"" + flag + "\" for section \"" + header->kind + "\"";
      return false;
    }
  }
  if (header->kind == "file" && header->raw && header->crlf) {
    *error = "flags raw and crlf together";
    return false;
  }
  return true;
}

// The bytes of a file or expect section from its lines.
bool SectionBytes(const SectionHeader& header, const std::vector<std::string>& lines,
                  std::string* bytes, std::string* error) {
  if (lines.size() == 1 && (lines[0] == "\\empty" || lines[0] == "\\\\empty")) return true;
  bool crlf = header.kind == "file" ? header.crlf : !header.raw;
  const char* lineEnd = crlf ? "\r\n" : "\n";
  for (const std::string& line : lines) {
    if (header.escapes) {
      if (!DecodeEscapes(line, bytes, error)) return false;
    } else {
      *bytes += line;
    }
    *bytes += lineEnd;
  }
  if (header.noeol && !lines.empty()) bytes->resize(bytes->size() - strlen(lineEnd));
  return true;
}

// "YYYY-MM-DD HH:MM:SS", with a fraction of the second after a '.' if
// wanted (up to nine digits).
bool ParseLocalTime(const std::string& text, time_t* result, long* nanoseconds) {
  struct tm fields = {};
  int consumed = 0;
  if (sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%n", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
             &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &consumed) != 6) {
    return false;
  }
  *nanoseconds = 0;
  size_t at = static_cast<size_t>(consumed);
  if (at < text.size() && text[at] == '.') {
    long scale = 100000000;
    for (++at; at < text.size() && isdigit(static_cast<unsigned char>(text[at])) && scale > 0;
         ++at, scale /= 10) {
      *nanoseconds += (text[at] - '0') * scale;
    }
  }
  if (at != text.size()) return false;
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  fields.tm_isdst = -1;
  *result = mktime(&fields);
  return *result != static_cast<time_t>(-1);
}

void ParseHeaderLine(Case* c, const std::string& line) {
  size_t colon = line.find(':');
  if (colon == std::string::npos) {
    c->error = "expected \"key: value\"";
    return;
  }
  std::string key = Trim(line.substr(0, colon));
  std::string value = Trim(line.substr(colon + 1));
  if (key == "args") {
    if (!SplitWords(value, &c->args)) c->error = "unbalanced double quote in args";
  } else if (key == "env") {
    size_t equals = value.find('=');
    if (equals == std::string::npos || equals == 0) {
      c->error = "env needs NAME=VALUE";
      return;
    }
    c->env.emplace_back(value.substr(0, equals), value.substr(equals + 1));
  } else if (key == "exit" || key == "timeout" || key == "fsize") {
    char* end = nullptr;
    long number = strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || number < 0 || (key != "fsize" && number > 100000)) {
      c->error = key + " needs a number";
      return;
    }
    if (key == "fsize") {
      c->fileSizeLimit = number;
    } else {
      (key == "exit" ? c->exitCode : c->timeoutSeconds) = static_cast<int>(number);
    }
  } else if (key == "symlink" || key == "hardlink") {
    size_t blank = value.find(' ');
    if (blank == std::string::npos || Trim(value.substr(blank + 1)).empty()) {
      c->error = key + " needs NAME TARGET";
      return;
    }
    c->links.push_back({key == "hardlink", value.substr(0, blank), Trim(value.substr(blank + 1))});
  } else if (key == "stdin") {
    if (value.empty()) {
      c->error = "stdin needs a name";
      return;
    }
    c->stdinName = value;
  } else if (key == "fifo") {
    if (value.empty()) {
      c->error = "fifo needs a name";
      return;
    }
    c->fifos.push_back(value);
  } else if (key == "mkdir" || key == "absent" || key == "empty-dir" || key == "same") {
    if (value.empty()) {
      c->error = key + " needs a name";
      return;
    }
    (key == "mkdir"       ? c->mkdirs
     : key == "absent"    ? c->absent
     : key == "empty-dir" ? c->emptyDirs
                          : c->same)
        .push_back(value);
  } else if (key == "mode") {
    size_t blank = value.find(' ');
    std::string octal = blank == std::string::npos ? "" : Trim(value.substr(blank + 1));
    char* end = nullptr;
    long mode = strtol(octal.c_str(), &end, 8);
    if (octal.empty() || *end != '\0' || mode < 0 || mode > 07777) {
      c->error = "mode needs NAME OCTAL";
      return;
    }
    c->modes.push_back({value.substr(0, blank), static_cast<mode_t>(mode)});
  } else if (key == "user") {
    if (value.empty()) {
      c->error = "user needs a name";
      return;
    }
    c->user = value;
  } else if (key == "mtime") {
    size_t blank = value.find(' ');
    if (blank == std::string::npos) {
      c->error = "mtime needs NAME YYYY-MM-DD HH:MM:SS";
      return;
    }
    time_t seconds;
    long nanoseconds;
    if (!ParseLocalTime(Trim(value.substr(blank + 1)), &seconds, &nanoseconds)) {
      c->error = "mtime needs NAME YYYY-MM-DD HH:MM:SS";
      return;
    }
    c->mtimes.push_back({value.substr(0, blank), seconds, nanoseconds});
  } else {
    c->error = "unknown key \"" + key + "\"";
  }
}

Case ParseCase(const fs::path& path) {
  Case c;
  c.name = path.stem().string();
  c.path = path.string();
  bool ok;
  std::string text = ReadWholeFile(path, &ok);
  if (!ok) {
    c.error = "cannot read the case file";
    return c;
  }
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  size_t i = 0;
  for (; i < lines.size() && !StartsWith(lines[i], "--- "); ++i) {
    std::string line = Trim(lines[i]);
    if (line.empty() || line[0] == '#') continue;
    ParseHeaderLine(&c, line);
    if (!c.error.empty()) {
      c.error = "line " + std::to_string(i + 1) + ": " + c.error;
      return c;
    }
  }
  while (i < lines.size()) {
    int headerLine = static_cast<int>(i + 1);
    SectionHeader header;
    std::string error;
    if (!ParseSectionHeader(lines[i], &header, &error)) {
      c.error = "line " + std::to_string(headerLine) + ": " + error;
      return c;
    }
    std::vector<std::string> body;
    for (++i; i < lines.size() && !StartsWith(lines[i], "--- "); ++i) body.push_back(lines[i]);
    if (header.kind == "table") {
      c.tableColumns = header.columns;
      for (size_t row = 0; row < body.size(); ++row) {
        std::string line = Trim(body[row]);
        if (line.empty() || line[0] == '#') continue;
        c.tableRows.emplace_back(headerLine + 1 + static_cast<int>(row), line);
      }
      continue;
    }
    if (header.kind == "stdout" || header.kind == "stdout-not" || header.kind == "stderr") {
      std::vector<std::string>& target = header.kind == "stdout"   ? c.stdoutLines
                                         : header.kind == "stderr" ? c.stderrLines
                                                                   : c.stdoutNot;
      for (const std::string& line : body) {
        if (!line.empty()) target.push_back(line);
      }
      continue;
    }
    if (header.kind == "expect-stdout") {
      c.wholeStdout = true;
      c.stdoutLine = headerLine;
      if (!SectionBytes(header, body, &c.stdoutBytes, &error)) {
        c.error = "section at line " + std::to_string(headerLine) + ": " + error;
        return c;
      }
      continue;
    }
    FileSection section{header.name, "", headerLine, header.scratch};
    if (!SectionBytes(header, body, &section.bytes, &error)) {
      c.error = "section at line " + std::to_string(headerLine) + ": " + error;
      return c;
    }
    (header.kind == "file" ? c.files : c.expects).push_back(section);
  }
  return c;
}

// Splits a table row at " | ".
std::vector<std::string> SplitCells(const std::string& row) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (size_t bar = row.find(" | "); bar != std::string::npos; bar = row.find(" | ", start)) {
    cells.push_back(Trim(row.substr(start, bar - start)));
    start = bar + 3;
  }
  cells.push_back(Trim(row.substr(start)));
  return cells;
}

// Puts one cell of a row into the row's case, as its column says:
// file=NAME (the file's text: \n is a line end, other escapes as in an
// escapes section, and a line end is added at the end), mtime=NAME (a time
// as in an mtime line), stdout (a line of stdout), exit (the exit code).
bool ApplyCell(Case* c, const std::string& column, const std::string& cell, int line,
               std::string* error) {
  if (StartsWith(column, "file=")) {
    FileSection file{column.substr(5), "", line};
    std::string text = ReplaceAll(cell, "\\n", "\n");
    if (!DecodeEscapes(text, &file.bytes, error)) return false;
    file.bytes += "\n";
    c->files.push_back(file);
  } else if (StartsWith(column, "mtime=")) {
    time_t seconds;
    long nanoseconds;
    if (!ParseLocalTime(cell, &seconds, &nanoseconds)) {
      *error = "bad time \"" + cell + "\"";
      return false;
    }
    c->mtimes.push_back({column.substr(6), seconds, nanoseconds});
  } else if (column == "stdout") {
    c->stdoutLines.push_back(cell);
  } else if (column == "exit") {
    c->exitCode = std::atoi(cell.c_str());
  } else {
    *error = "unknown table column \"" + column + "\" (file=NAME, mtime=NAME, stdout, exit)";
    return false;
  }
  return true;
}

// The cases of a table: the table's own headers and sections, and for each
// row (NAME | CELL | ...) its cells. A case without a table is itself.
std::vector<Case> ExpandTable(const Case& table) {
  if (table.tableRows.empty()) return {table};
  std::vector<Case> cases;
  for (const auto& [line, row] : table.tableRows) {
    std::vector<std::string> cells = SplitCells(row);
    Case c = table;
    c.tableRows.clear();
    c.name = table.name + "_" + cells[0];
    if (cells.size() != table.tableColumns.size() + 1) {
      c.error = "line " + std::to_string(line) + ": " + std::to_string(cells.size()) +
                " cells, expected the name and " + std::to_string(table.tableColumns.size());
    }
    for (size_t i = 1; i < cells.size() && c.error.empty(); ++i) {
      std::string error;
      if (!ApplyCell(&c, table.tableColumns[i - 1], cells[i], line, &error)) {
        c.error = "line " + std::to_string(line) + ": " + error;
      }
    }
    cases.push_back(c);
  }
  return cases;
}

// Bytes made readable: CR, LF and other control bytes as escapes, with a real
// line break after each LF; at most maxLines lines.
std::string Visible(const std::string& bytes, size_t maxLines = 200) {
  if (bytes.empty()) return "[empty]\n";
  std::string out;
  size_t lines = 0;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n\n";
      if (++lines == maxLines) return out + "[... cut]\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.empty() || out.back() != '\n') out += "[no line end]\n";
  return out;
}

std::string DescribeDifference(const std::string& expected, const std::string& actual) {
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  size_t line = 1 + static_cast<size_t>(std::count(expected.begin(), expected.begin() + at, '\n'));
  std::ostringstream out;
  out << "first difference at byte " << at << " (line " << line << "); expected " << expected.size()
      << " bytes, got " << actual.size() << "\n--- expected\n"
      << Visible(expected) << "--- actual\n"
      << Visible(actual);
  return out.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

struct Snapshot {
  std::string name;
  std::string bytes;
  struct timespec modified;
};

bool TakeSnapshot(const fs::path& dir, const std::string& name, Snapshot* snapshot) {
  struct stat status;
  fs::path path = dir / name;
  if (stat(path.c_str(), &status) != 0) return false;
  bool ok;
  snapshot->name = name;
  snapshot->bytes = ReadWholeFile(path, &ok);
  snapshot->modified = status.st_mtim;
  return ok;
}

struct RunResult {
  bool started = false;
  bool timedOut = false;
  int status = 0;
  std::string out;
  std::string err;
};

// Runs the binary in the scratch directory, in a process group of its own so
// that a timeout also ends the commands it started.
RunResult RunBinary(const std::string& binary, const Case& c, const fs::path& scratch,
                    const fs::path& capture, const fs::path& tmpdir,
                    const std::optional<OrdinaryUser>& user) {
  RunResult result;
  std::string scratchText = scratch.string();

  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(ReplaceAll(arg, kScratchToken, scratchText));
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    bool dropped = name == "WOXDEF" || name == "TEMP" || name == "TMP" || name == "TMPDIR";
    for (const auto& [setName, value] : c.env) dropped = dropped || setName == name;
    if (!dropped) env.push_back(text);
  }
  bool ownTmpdir = true;
  for (const auto& [name, value] : c.env) ownTmpdir = ownTmpdir && name != "TMPDIR";
  if (ownTmpdir) env.push_back("TMPDIR=" + tmpdir.string());
  for (const auto& [name, value] : c.env)
    env.push_back(name + "=" + ReplaceAll(value, kScratchToken, scratchText));

  std::string outPath = (capture / "stdout").string();
  std::string errPath = (capture / "stderr").string();
  Launch launch;
  launch.binary = binary;
  launch.args = args;
  launch.environment = env;
  launch.directory = scratch.string();
  if (!c.stdinName.empty()) launch.stdinPath = (scratch / c.stdinName).string();
  launch.stdoutPath = outPath;
  launch.stderrPath = errPath;
  launch.fileSizeLimit = c.fileSizeLimit;
  launch.ownProcessGroup = true;
  launch.user = user;
  Ended ended = RunProcess(launch, c.timeoutSeconds);
  result.started = ended.started;
  result.timedOut = ended.timedOut;
  result.status = ended.status;

  bool ok;
  result.out = ReadWholeFile(outPath, &ok);
  result.err = ReadWholeFile(errPath, &ok);
  return result;
}

std::string ConsoleReport(const RunResult& run) {
  return "--- stdout\n" + Visible(run.out) + "--- stderr\n" + Visible(run.err);
}

std::string BinaryPath() {
  const char* path = getenv("WOX_E2E_BINARY");
  return path != nullptr && *path != '\0' ? path : WOX_BINARY;
}

std::string CasesDir() {
  const char* path = getenv("WOX_E2E_CASES_DIR");
  return path != nullptr && *path != '\0' ? path : WOX_CASES_DIR;
}

fs::path MakeBaseDir(const std::string& name) {
  const char* tmp = getenv("TMPDIR");
  fs::path root = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string pattern = (root / ("wox-e2e-" + name + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Each wanted line must be a whole line of the text, after the one before.
void ExpectLinesInOrder(const char* where, const char* stream, const std::string& text,
                        const std::vector<std::string>& wanted) {
  std::vector<std::string> lines = SplitLines(text);
  size_t next = 0;
  for (const std::string& line : wanted) {
    auto found = std::find(lines.begin() + static_cast<long>(next), lines.end(), line);
    if (found == lines.end()) {
      bool elsewhere = std::find(lines.begin(), lines.end(), line) != lines.end();
      ADD_FAILURE_AT(where, 1) << stream << " lacks the line \"" << line << "\""
                               << (elsewhere
                                       ? " after the lines matched before it (it is there, earlier)"
                                       : "")
                               << "\n--- " << stream << "\n"
                               << Visible(text);
      return;
    }
    next = static_cast<size_t>(found - lines.begin()) + 1;
  }
}

// The lines with @SCRATCH@ standing for the scratch directory as wox
// resolves it (every symlink followed), as its messages show the tree.
std::vector<std::string> WithScratch(const std::vector<std::string>& lines,
                                     const fs::path& scratch) {
  std::error_code ec;
  std::string resolved = fs::canonical(scratch, ec).string();
  if (ec) resolved = scratch.string();
  std::vector<std::string> filled;
  for (const std::string& line : lines) filled.push_back(ReplaceAll(line, kScratchToken, resolved));
  return filled;
}

void RunCase(const Case& c) {
  const char* where = c.path.c_str();
  if (!c.error.empty()) {
    ADD_FAILURE_AT(where, 1) << "bad case file: " << c.error;
    return;
  }
  fs::path base = MakeBaseDir(c.name);
  ASSERT_FALSE(base.empty()) << "cannot make a scratch directory";
  fs::path scratch = base / "run";
  std::error_code ec;
  fs::create_directory(scratch, ec);
  ASSERT_FALSE(ec) << "cannot make " << scratch;

  for (const std::string& dir : c.mkdirs) {
    fs::create_directories(scratch / dir, ec);
    ASSERT_FALSE(ec) << "mkdir " << dir << ": " << ec.message();
  }
  for (const FileSection& file : c.files) {
    fs::path path = scratch / file.name;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    std::string bytes =
        file.scratch ? ReplaceAll(file.bytes, kScratchToken, scratch.string()) : file.bytes;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(static_cast<bool>(out)) << "cannot write input file " << file.name;
  }
  for (const LinkEntry& link : c.links) {
    fs::path name = scratch / link.name;
    fs::create_directories(name.parent_path(), ec);
    if (link.hard) {
      fs::create_hard_link(scratch / link.target, name, ec);
    } else {
      fs::create_symlink(link.target, name, ec);
    }
    ASSERT_FALSE(ec) << (link.hard ? "hardlink " : "symlink ") << link.name << ": " << ec.message();
  }
  for (const std::string& fifo : c.fifos) {
    ASSERT_EQ(mkfifo((scratch / fifo).c_str(), 0600), 0)
        << "fifo " << fifo << ": " << strerror(errno);
  }
  for (const MtimeEntry& entry : c.mtimes) {
    struct timespec times[2] = {{entry.seconds, entry.nanoseconds},
                                {entry.seconds, entry.nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, (scratch / entry.name).c_str(), times, 0), 0)
        << "mtime " << entry.name << ": " << strerror(errno);
  }
  std::vector<Snapshot> snapshots;
  for (const std::string& name : c.same) {
    Snapshot snapshot;
    ASSERT_TRUE(TakeSnapshot(scratch, name, &snapshot))
        << "same: " << name << " does not exist before the run";
    snapshots.push_back(snapshot);
  }

  fs::path tmpdir = base / "tmpdir";
  fs::create_directory(tmpdir, ec);
  ASSERT_FALSE(ec) << "cannot make " << tmpdir;
  std::optional<OrdinaryUser> user;
  if (!c.user.empty() && geteuid() == 0) {
    OrdinaryUser found;
    std::string why;
    ASSERT_TRUE(FindUser(c.user.c_str(), &found, &why) && GiveTreeTo(base.string(), found, &why))
        << "user " << c.user << ": " << why;
    user = found;
  }
  for (const ModeEntry& entry : c.modes) {
    ASSERT_EQ(chmod((scratch / entry.name).c_str(), entry.mode), 0)
        << "mode " << entry.name << ": " << strerror(errno);
  }
  std::string binary = BinaryPath();
  RunResult run = RunBinary(binary, c, scratch, base, tmpdir, user);
  // Back to what the checks and the clean-up can read.
  for (const ModeEntry& entry : c.modes) chmod((scratch / entry.name).c_str(), S_IRWXU);
  ASSERT_TRUE(run.started) << "cannot start " << binary;

  if (run.timedOut) {
    ADD_FAILURE_AT(where, 1) << "wox did not end within " << c.timeoutSeconds
                             << " s and was killed\n"
                             << ConsoleReport(run);
  } else if (WIFSIGNALED(run.status)) {
    ADD_FAILURE_AT(where, 1) << "wox was ended by signal " << WTERMSIG(run.status) << "\n"
                             << ConsoleReport(run);
  } else if (WEXITSTATUS(run.status) != c.exitCode) {
    ADD_FAILURE_AT(where, 1) << "exit code " << WEXITSTATUS(run.status) << ", expected "
                             << c.exitCode << "\n"
                             << ConsoleReport(run);
  }
  for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    if (run.err.find(report) != std::string::npos) {
      ADD_FAILURE_AT(where, 1) << "sanitizer report on stderr\n" << Visible(run.err);
      break;
    }
  }

  for (const FileSection& expect : c.expects) {
    bool ok;
    std::string actual = ReadWholeFile(scratch / expect.name, &ok);
    if (!ok) {
      ADD_FAILURE_AT(where, 1) << "output file \"" << expect.name << "\" was not created";
    } else if (actual != expect.bytes) {
      ADD_FAILURE_AT(where, expect.line)
          << "output file \"" << expect.name
          << "\" differs: " << DescribeDifference(expect.bytes, actual);
    }
  }

  ExpectLinesInOrder(where, "stdout", run.out, WithScratch(c.stdoutLines, scratch));
  ExpectLinesInOrder(where, "stderr", run.err, WithScratch(c.stderrLines, scratch));
  if (c.wholeStdout && run.out != c.stdoutBytes) {
    ADD_FAILURE_AT(where, c.stdoutLine)
        << "stdout differs: " << DescribeDifference(c.stdoutBytes, run.out);
  }
  std::vector<std::string> console = SplitLines(run.out);
  for (const std::string& line : console) {
    for (const std::string& banned : c.stdoutNot) {
      if (line.find(banned) != std::string::npos) {
        ADD_FAILURE_AT(where, 1) << "stdout line \"" << line << "\" contains \"" << banned << "\"";
      }
    }
  }

  for (const std::string& name : c.absent) {
    struct stat status;
    if (lstat((scratch / name).c_str(), &status) == 0) {
      ADD_FAILURE_AT(where, 1) << "\"" << name << "\" exists but must not";
    }
  }
  for (const std::string& name : c.emptyDirs) {
    fs::path path = scratch / name;
    if (!fs::is_directory(path, ec)) {
      ADD_FAILURE_AT(where, 1) << "directory \"" << name << "\" does not exist";
      continue;
    }
    std::string entries;
    for (const auto& entry : fs::directory_iterator(path, ec))
      entries += " " + entry.path().filename().string();
    if (!entries.empty()) {
      ADD_FAILURE_AT(where, 1) << "directory \"" << name << "\" is not empty:" << entries;
    }
  }
  for (const Snapshot& before : snapshots) {
    Snapshot after;
    if (!TakeSnapshot(scratch, before.name, &after)) {
      ADD_FAILURE_AT(where, 1) << "\"" << before.name << "\" is gone after the run";
      continue;
    }
    if (after.bytes != before.bytes) {
      ADD_FAILURE_AT(where, 1) << "\"" << before.name << "\" was changed: "
                               << DescribeDifference(before.bytes, after.bytes);
    }
    if (after.modified.tv_sec != before.modified.tv_sec ||
        after.modified.tv_nsec != before.modified.tv_nsec) {
      ADD_FAILURE_AT(where, 1) << "\"" << before.name << "\" has a new modification time";
    }
  }

  std::string leftInTmpdir;
  for (const auto& entry : fs::directory_iterator(tmpdir, ec))
    leftInTmpdir += " " + entry.path().filename().string();
  if (!leftInTmpdir.empty()) {
    ADD_FAILURE_AT(where, 1) << "temporary files left in TMPDIR:" << leftInTmpdir;
  }
  for (auto entry = fs::recursive_directory_iterator(scratch, ec);
       entry != fs::recursive_directory_iterator(); entry.increment(ec)) {
    std::string name = entry->path().filename().string();
    if (name[0] == '.' && name.find(".wox-") != std::string::npos) {
      ADD_FAILURE_AT(where, 1) << "temporary output file left: " << entry->path();
    }
  }

  if (testing::Test::HasFailure()) {
    printf("case %s: scratch directory kept at %s\n", c.name.c_str(), base.c_str());
  } else {
    fs::remove_all(base, ec);
  }
}

class CaseTest : public testing::Test {
 public:
  explicit CaseTest(Case c) : case_(std::move(c)) {}
  void TestBody() override { RunCase(case_); }

 private:
  Case case_;
};

// Test names may hold only letters, digits and '_' (a '-' would split a
// --gtest_filter); other characters become '_'.
std::string TestName(const std::string& stem) {
  std::string name = stem;
  for (char& ch : name) {
    if (!isalnum(static_cast<unsigned char>(ch)) && ch != '_') ch = '_';
  }
  return name;
}

// Registered before main: gtest_main runs whatever is registered by then.
int RegisterCases() {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(CasesDir(), ec)) {
    auto extension = entry.path().extension();
    if (extension == ".case" || extension == ".table") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  if (ec || paths.empty()) {
    std::string dir = CasesDir();
    testing::RegisterTest("E2E", "CasesDirectory", nullptr, nullptr, __FILE__, __LINE__,
                          [dir]() -> testing::Test* {
                            Case c;
                            c.path = dir;
                            c.error = "no .case files found";
                            return new CaseTest(c);
                          });
    return 0;
  }
  for (const fs::path& path : paths) {
    std::string file = path.string();
    for (const Case& c : ExpandTable(ParseCase(path))) {
      testing::RegisterTest("E2E", TestName(c.name).c_str(), nullptr, nullptr, file.c_str(), 1,
                            [c]() -> testing::Test* { return new CaseTest(c); });
    }
  }
  return static_cast<int>(paths.size());
}

const int registeredCases = RegisterCases();

}  // namespace
