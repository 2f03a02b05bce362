// The journal of a page built ahead of its turn by a worker of a parallel
// run: the outputs it would put in place (left for its turn), and whether
// it did something that must run in order. What it looked at is in the
// page's record (platform/access.h).
// One journal per process, active only while such a page is built.
#pragma once

#include <cstddef>
#include <cstdint>

struct stat;

// Starts an empty journal: from now on the host defers every output's
// placing. 0 when memory runs out.
int HostStartJournal();
// Ends the journal; its bytes stay readable until the next start.
void HostStopJournal();
bool HostJournalActive();

// Notes, while a journal is active: an output put in place from its temporary
// file, both named in their resolved directory (with the file it replaces,
// the name as given, and the temporary file's status); a step that must
// run in order (a command, a standard stream, a direct
// output), which the page can only fail at, ahead of its turn.
// An output is placed from a named temporary file (tempName, descriptor
// -1) or from an unnamed one (tempName "", its descriptor), which the
// journal then holds open until it is sent or a new one starts.
void HostJournalPlace(const char* directoryPath, const char* tempName, const char* finalName,
                      const char* givenPath, const struct stat* replaced, const struct stat* temp,
                      int descriptor);
// Notes, while a journal is active, an output whose new bytes are those of
// the file in its place (target, by its status): its turn gives that file
// the new build's modification time instead of replacing it, provided it
// is still that file, of that size.
void HostJournalKeep(const char* directoryPath, const char* finalName, const char* givenPath,
                     const struct stat* target, const struct timespec* modified);
void HostJournalNeedsOrder();
bool HostJournalNeededOrder();

// The journal as bytes, to send to the process that does the page's turn.
const char* HostJournalBytes(size_t* length);

// The unnamed outputs of a page are sent with its journal: at most this
// many, so that they fit one message of descriptors.
constexpr unsigned MAX_JOURNAL_DESCRIPTORS = 64;
// Room for one more unnamed output: 0 when the journal holds as many as it
// may (the page then builds its outputs in its turn).
int HostJournalReserveDescriptor();
// The descriptors the journal holds, in the order of its placings.
unsigned HostJournalDescriptors(const int** descriptors);
// Closes them, once sent: the files live on in the messages.
void HostCloseJournalDescriptors();
// In the process that received the journal's bytes: its placings from
// unnamed files take those descriptors, in order; one left without (too
// few came) fails to commit.
void HostAdoptJournalDescriptors(char* bytes, size_t length, const int* descriptors,
                                 unsigned count);

// For the page's turn. Keys stand for names and files: the same name (made
// absolute) or the same file gives the same key; two keys that are equal
// may, rarely, stand for different ones.
using JournalKeyVisitor = void (*)(uint64_t key, void* userData);
// Visits the keys of every name and file the journal would write.
void HostVisitJournalWrites(const char* bytes, size_t length, JournalKeyVisitor visit,
                            void* userData);
// Brings the data of every file the journals would put in place to the
// disk (one sync per file system), so that they may then be committed in
// order with their text on disk before their names; 0 (errno set) when a
// sync failed.
int HostSyncJournals(const char* const* journals, const size_t* lengths, unsigned count);
// Does what the journal deferred, in order; 0 (errno set) at the first
// step that fails: the temporary files of the rest are deleted then. An
// unnamed file is linked by its descriptor, which stays open: it belongs
// to whoever holds the journal's bytes.
int HostCommitJournal(const char* bytes, size_t length);
// Deletes the temporary files of a journal that will not be committed
// (an unnamed one goes when its descriptor is closed).
void HostDiscardJournal(const char* bytes, size_t length);
