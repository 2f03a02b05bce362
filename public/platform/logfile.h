// A file that runs keep records in, read a piece at a time and appended to
// by several
// runs at once (a build tool's parallel jobs): each append is one write
// under an exclusive lock, and a rewrite takes the file's place by rename
// under the same lock. Owns the descriptor it appends through.
#pragma once

#include <cstddef>

struct HostLogFile {
  int descriptor;  // for appending; -1 until the first append
  int reader;      // the file as it was read, kept for reading back; or -1
  size_t size;     // the file's size as this run last saw it
  size_t lineEnd;  // where an append through descriptor left the file at a
                   // line's end, known without reading it back; 0: unknown
  char path[4096];
};

void HostInitializeLogFile(HostLogFile* log, const char* hostPath);
void HostCloseLogFile(HostLogFile* log);

// Opens the file to be read a piece at a time with HostReadLogBytes, up
// to *size (0 when it does not exist), under a shared lock that
// HostEndLogRead lets go of: no append or rewrite is halfway meanwhile.
// 0 (errno set) when it exists but cannot be read.
int HostOpenLogToRead(HostLogFile* log, size_t* size);
void HostEndLogRead(HostLogFile* log);
// Bytes of the file as read, from the offset; 0 when they cannot be had.
int HostReadLogBytes(const HostLogFile* log, size_t offset, char* bytes, size_t length);
// Appends the bytes as one record; a file that is empty first gets the
// header, one whose last line was cut gets a line end. 0 (errno set) when
// the record could not be stored whole; what of it was written is then
// taken back.
int HostAppendLogFile(HostLogFile* log, const char* header, const char* bytes, size_t length);
// Removes the file (a log this run cannot read would else stand with
// entries it cannot bring up to date); 0 (errno set) when it cannot.
int HostRemoveLogFile(HostLogFile* log);
// Makes the file, with the header, if it is not there yet: a run takes its
// one inode before any page does, whatever else fills the disk meanwhile.
// 0 (errno set) when it cannot.
int HostPrepareLogFile(HostLogFile* log, const char* header);
// Replaces the file by the bytes, through a new file renamed over it while
// the old one is locked: appends of other runs wait, then go to the new.
// Only a file of the size this run last saw is replaced (else another run
// added to it, and its entries would be lost); 0 then, or on failure.
int HostReplaceLogFile(HostLogFile* log, const char* bytes, size_t length);
// The same with the new file's bytes written by the writer (through
// HostWriteLogPiece, as many pieces as it likes), so that they need not
// be held in memory at once: the writer's 0 leaves the old file.
struct HostLogPieces;
using HostLogWriter = int (*)(HostLogPieces* pieces, void* data);
int HostReplaceLogFileBy(HostLogFile* log, HostLogWriter writer, void* data);
int HostWriteLogPiece(HostLogPieces* pieces, const char* bytes, size_t length);
