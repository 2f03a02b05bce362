// The host layer: the one place where wox calls the operating system.
// It stands in for the MS-DOS run time the program was designed on: text and
// binary streams, file status, deletion, temporary files, the environment,
// the current directory, the command interpreter and local time. The console
// is a module of its own (platform/console.h).
// Names passed in use '\' between directories; '\' becomes '/' only here.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

// An open stream. Text mode ("r", "w", "at") drops carriage returns and ends
// at a Ctrl-Z on reading, and stores every line end as CR LF on writing.
// Binary mode ("rb") passes bytes unchanged and can seek.
struct HostStream;

constexpr int HOST_EOF = -1;
constexpr int HOST_SEEK_SET = 0;
constexpr int HOST_SEEK_CUR = 1;

// Reading ("r", "rb") opens regular files only: a directory, a pipe, a
// socket or a device is refused (none, errno set), so that nothing reads
// as empty or waits forever.
HostStream* HostOpen(const char* path, const char* mode);
// A text stream over bytes in memory: it reads as a file holding them would
// (carriage returns dropped, a Ctrl-Z ends it) and has no descriptor. The
// bytes must outlive it; with a release, the stream holds the owner's
// reference on them and gives it back when it is closed.
using HostBytesRelease = void (*)(void* owner);
HostStream* HostOpenMemory(const char* bytes, size_t length, HostBytesRelease release = nullptr,
                           void* owner = nullptr);
// A text output into memory alone: HostKeptWrites gives what it stored.
HostStream* HostCreateMemoryOutput();
// Tells a stream over memory which file its bytes were read from, so that
// it is known as that file (HostResolveOpenedPath, HostIsOutputOf).
void HostIdentifyMemory(HostStream* stream, uint64_t device, uint64_t inode);

// What tells whether a file changed: which file it is, its size, and its
// modification and status change times in nanoseconds.
struct stat;

struct HostFileStamp {
  uint64_t device;
  uint64_t inode;
  uint64_t size;
  int64_t modified;
  int64_t changed;
  bool regular;
};
int HostFileStampOf(const char* path, HostFileStamp* stamp);
// Tells the observer of accesses of a look at the name whose outcome the
// caller knows from an earlier look (none: nothing was found), without
// asking the system again.
void HostNoteKnownStamp(const char* path, const HostFileStamp* stamp);
// Counts what this process did that may have changed a file (an output
// made or placed, a file removed, a command run): what was looked at
// under another count may have changed since.
uint64_t HostChangeCount();
// Counts one more such change; for the platform's own modules.
void HostNoteFileChange();
void HostStampFromStatus(const struct stat& info, HostFileStamp* stamp);
int HostStreamStamp(const HostStream* stream, HostFileStamp* stamp);
inline bool HostIsSameStamp(const HostFileStamp& stamp, const HostFileStamp& other) {
  return stamp.device == other.device && stamp.inode == other.inode && stamp.size == other.size &&
         stamp.modified == other.modified && stamp.changed == other.changed &&
         stamp.regular == other.regular;
}
// What a memory output stored, as a file would hold it; valid until the
// stream is closed (none when memory ran out).
const char* HostKeptWrites(HostStream* stream, size_t* length);
void HostClose(HostStream* stream);

// The page read from standard input and the page written to standard
// output ("-" on the command line), both in text mode. The output is a
// direct one: HostCloseOutput only flushes it. A command run after the
// input was taken reads nothing.
HostStream* HostOpenStandardInput();
HostStream* HostCreateStandardOutput();
// Whether a text-mode output stores its line ends as CR LF (else LF).
void HostSetLineEnds(HostStream* stream, int crlf);

// The system's reason (an errno value) for the first write, flush, sync or
// close of the stream that failed, 0 when none has; and its text.
int HostStreamError(const HostStream* stream);
const char* HostErrorText(int code);

int HostEndOfFile(const HostStream* stream);
// What text mode took from an input that its reader should hear of: a
// carriage return that ends no line (the old Mac line end, dropped as
// every carriage return is), and a Ctrl-Z with bytes after it, which
// ends the text there. A bit set of the two, from the bytes read so far.
constexpr uint8_t HOST_TEXT_LONE_RETURN = 1;
constexpr uint8_t HOST_TEXT_CUT_BY_CONTROL_Z = 2;
uint8_t HostTextNotes(const HostStream* stream);
int HostFlush(HostStream* stream);
int HostSeek(HostStream* stream, long offset, int whence);
size_t HostRead(HostStream* stream, void* buffer, size_t count);
void HostWrite(HostStream* stream, const char* text, size_t count);
// HostWriteRun's way for a run that the buffer has no room for.
void HostWriteLongRun(HostStream* stream, const char* text, size_t count);

// Reads one character (text mode: carriage returns dropped, Ctrl-Z is the
// end), or HOST_EOF. Inline because every byte of every input passes here.
int HostFillBuffer(HostStream* stream);
void HostFlushBuffer(HostStream* stream);

struct HostStreamBuffer {
  unsigned char* next;
  unsigned char* end;
  // A write stream's buffer: where its next byte goes, and where the buffer
  // ends; none for other streams.
  unsigned char* put;
  unsigned char* limit;
  // A write stream in text mode, which stores a line end as CR LF; kept
  // with the stream's own flag.
  bool crlf;
};
inline HostStreamBuffer* HostBufferOf(HostStream* stream) {
  return reinterpret_cast<HostStreamBuffer*>(stream);
}

// As HostWrite, for bytes that hold no line end: nothing to look for. Inline
// because every run of text of every output passes here: one that leaves
// room in the buffer is copied at once.
inline void HostWriteRun(HostStream* stream, const char* text, size_t count) {
  if (stream == nullptr) return;
  HostStreamBuffer* buffer = HostBufferOf(stream);
  if (static_cast<size_t>(buffer->limit - buffer->put) > count) {
    std::memcpy(buffer->put, text, count);
    buffer->put += count;
    return;
  }
  HostWriteLongRun(stream, text, count);
}
inline int HostGetChar(HostStream* stream) {
  HostStreamBuffer* buffer = HostBufferOf(stream);
  if (buffer->next == buffer->end) return HostFillBuffer(stream);
  return *buffer->next++;
}

// The next character without reading it, or HOST_EOF.
inline int HostPeekChar(HostStream* stream) {
  HostStreamBuffer* buffer = HostBufferOf(stream);
  if (buffer->next != buffer->end) return *buffer->next;
  int c = HostFillBuffer(stream);
  if (c != HOST_EOF) --buffer->next;
  return c;
}

// The characters buffered for reading, from the next one on, without
// reading them (the buffer is filled when empty); 0 at the end. For a look
// at the first bytes of a file.
inline size_t HostPeekBuffered(HostStream* stream, const unsigned char** bytes) {
  if (HostPeekChar(stream) == HOST_EOF) return 0;
  HostStreamBuffer* buffer = HostBufferOf(stream);
  *bytes = buffer->next;
  return static_cast<size_t>(buffer->end - buffer->next);
}

// Writes one character; a line end in text mode is stored as CR LF.
void HostPutChar(HostStream* stream, int c);

// As HostPutChar of a line end. Inline because every line end of a page's
// text passes here: with room for both bytes it is stored at once.
inline void HostPutLineEnd(HostStream* stream) {
  HostStreamBuffer* buffer = HostBufferOf(stream);
  if (buffer->limit - buffer->put < 2) {
    HostPutChar(stream, '\n');
    return;
  }
  if (buffer->crlf) *buffer->put++ = '\r';
  *buffer->put++ = '\n';
}

struct HostFileStatus {
  uint64_t size;
  int64_t modified;  // seconds since the epoch, 64-bit
  uint64_t device;   // device and inode tell one file from another, whatever
  uint64_t inode;    // its name: a link, a symlink or another spelling
  bool regular;      // a regular file, not a directory, pipe or device
};

int HostFileStatusOf(const char* path, HostFileStatus* status);

inline bool HostIsSameFile(const HostFileStatus& file, const HostFileStatus& other) {
  return file.device == other.device && file.inode == other.inode;
}

// Outputs. A regular file, or a name that does not exist yet, is written
// under a temporary name in its own directory (a symlink: its target's)
// and takes the place of the old file only when HostCloseOutput is told the
// text is complete, so that no reader ever sees a half-written file. Any
// other file (a device, a pipe) is written directly. The directory is
// opened once, by its resolved name and without following a symlink, and
// every step is made through it; directories not there yet are made
// (as mkdir -p). With bounds (a resolved directory: safe
// mode's tree) an output whose directory lies outside them, or that is a
// symlink pointing nowhere, is refused with HOST_OUTSIDE_BOUNDS.
constexpr int HOST_OUTSIDE_BOUNDS = EXDEV;
HostStream* HostCreateOutput(const char* path, const char* bounds = nullptr);
// Gives the output the permission bits it will be placed with (a copied
// file keeps its source's); 1, or 0 when the system refused.
int HostSetOutputMode(HostStream* stream, uint32_t mode);
// How many directories the output's creation made on the way to it (its
// directory and those above it that were not there); 0 for other streams.
unsigned HostDirectoriesMade(const HostStream* stream);
// Makes the directory an output at the path would be placed in, as
// HostCreateOutput would (through no symlink, within the bounds), without
// making the output: how many directories were made, or -1 with errno set.
// Refused ahead of a page's turn, as making one there is.
int HostMakeOutputDirectory(const char* path, const char* bounds = nullptr);

// 1 when the input stream reads the file that the output writes or will
// replace. The output then never replaces or deletes that file.
int HostIsOutputOf(const HostStream* input, HostStream* output);
// The same for the file of that device and inode, not open.
int HostIsOutputFile(uint64_t device, uint64_t inode, HostStream* output);

// What the caller of HostCloseOutput learns as an output is placed: the
// stamp of the file placed (its change time the one before the rename),
// and, when asked for, a call once the text is stored, just before the
// file takes its name (not for a page built ahead, whose name waits for
// its turn).
struct HostPlacing {
  HostFileStamp stamp;
  void (*before)(const HostFileStamp* stamp, void* data);  // none: no call
  void* data;
};

// Whether a page's text reaches the disk before its name does (-SYNC): a
// sync before each rename, or one for each group of pages built ahead.
// Off by default: the rename alone keeps a page whole against a program
// killed, and file systems that write data before the names that point
// at it (ext4, XFS, Btrfs) keep it whole against a power cut too.
void HostSetSyncOutputs(bool sync);
bool HostSyncOutputs();

// Freeing a replaced page's blocks is the dearest step of replacing it on
// file systems that discard freed blocks at once, and the rename that
// replaces it frees them in the process that places it. A process that
// builds pages another places (a worker of a parallel run) holds each
// file its outputs will replace open (tagged with its job), so that the
// freeing is done where it lets go of them, in parallel with the placing:
// HostReleaseReplacedFiles(limit) lets go of those of jobs below limit,
// HOST_ALL_JOBS of all. Holding is off by default.
constexpr uint32_t HOST_ALL_JOBS = UINT32_MAX;
void HostHoldReplacedFiles(bool hold);
void HostTagReplacedFiles(uint32_t job);
void HostReleaseReplacedFiles(uint32_t limit);
// The job after the last one whose replaced file is still held; 0 when
// none is.
uint32_t HostHeldReplacedFilesEnd();

// Ends an output. Complete: the text is flushed, synced and put in place;
// 1, or 0 with the reason in *error (and the output then ends as an
// incomplete one). Incomplete: with keepPartial the text written so far
// takes the place of the file; else only the temporary file is deleted and
// the old file stays as it was. A direct output is only closed; it is never
// deleted.
int HostCloseOutput(HostStream* stream, int complete, int keepPartial, int* error,
                    HostPlacing* placing = nullptr);
int HostRemove(const char* path);
const char* HostGetEnv(const char* name);

// Creates a new file exclusively (never one that exists, mode 0600) named
// from the directory, the prefix and a unique part; stores its name in the
// '\' form and returns the descriptor of its creation, or -1. The file is
// read and written only through that descriptor, never by its name, so that
// nobody can put another file in its place meanwhile; it is deleted by name
// only after checking that the name still reaches it.
int HostCreateTempFile(const char* directory, const char* prefix, char* name, size_t size);

// A name of the temporary-file form (DIRECTORY\PREFIXxxxxxx, random) that no
// file is made for; 0 when it does not fit or no randomness is had.
int HostMakeTempName(const char* directory, const char* prefix, char* name, size_t size);

// A stream of its own over a temporary file: "w" (text) empties it and
// writes from its start, "r" reads it from its start, whatever other
// streams over it do.
HostStream* HostOpenTemp(int descriptor, const char* mode);
// Deletes the temporary file (only while its name still reaches it) and
// closes its descriptor; streams still open over it read on to their end.
void HostRemoveTemp(const char* name, int descriptor);

// The absolute name of a file with every symlink, "." and ".." resolved,
// in the host's form ('/'); 0 when the file does not exist.
int HostResolvePath(const char* path, char* resolved, size_t size);
// The same for a file open as the stream under that name: 0 unless the
// resolved name reaches the very file the stream reads.
int HostResolveOpenedPath(const HostStream* stream, const char* path, char* resolved, size_t size);
// Where an output of that name is written: the file, or the symlink's
// target, if it exists; else its resolved directory and its own name.
int HostResolveOutputPath(const char* path, char* resolved, size_t size);

// The current directory, in the host's form ('/'), as messages show names.
int HostGetCurrentDirectory(char* buffer, size_t size);
// The name in the host's form made absolute against the current directory
// as text (no "." or ".." cleared, no symlink followed); 0 when too long.
int HostAbsolutePath(const char* path, char* absolute, size_t size);
int HostChangeDirectory(const char* path);

// Runs the command line through the command interpreter in a process group
// of its own, its standard output going to the descriptor (-1: wox's own);
// returns its exit status (0 for success), or -1 when the interpreter could
// not be started or wox was interrupted, in which case the command's whole
// group has been stopped.
int HostRunCommand(const char* commandLine, int outputDescriptor = -1);

int HostLocalTime(int64_t seconds, struct tm* result);

// Ends the program with the code after the registered exit functions ran.
[[noreturn]] void HostExit(int code);
int HostAtExit(void (*function)());

// Heap of the run time, on which the tracked pool is built.
void* HostHeapAlloc(size_t size);
void* HostHeapResize(void* block, size_t size);
void HostHeapFree(void* block);
// Lets the heap keep memory freed at its top, a few megabytes of it, for
// the next allocations instead of giving it back to the system at once.
void HostKeepFreedHeap();
