// Watching directories for changes: the kernel's inotify, or a poll that
// compares each directory's listing with the last one (for file systems
// that send no events, and past the limit of watches). Owns the watches,
// the listings kept for polling and the buffer events are read into.
#pragma once

#include <cstddef>
#include <cstdint>

enum class WatchMode : uint8_t { NOTIFY, POLL };

// What happened to a name in a watched directory: a file made, written,
// renamed or removed; a directory made or removed there (what lies below
// it is not watched yet); the watched directory itself gone; or events
// lost (the kernel's queue overflowed): everything may have changed.
enum WatchEventKind : uint8_t {
  WATCH_FILE = 0,
  WATCH_DIRECTORY = 1,
  WATCH_GONE = 2,
  WATCH_OVERFLOW = 3,
};

struct HostWatchEvent {
  const char* directory;  // as it was watched; none for WATCH_OVERFLOW
  const char* name;       // the entry's name ("" for WATCH_GONE and WATCH_OVERFLOW)
  WatchEventKind kind;
};

using HostWatchVisitor = void (*)(const HostWatchEvent* event, void* data);

struct HostWatchedDirectory;

struct HostWatch {
  WatchMode mode;
  int descriptor;     // inotify's; -1 when polling
  uint32_t interval;  // between polls, in milliseconds
  int64_t nextPoll;   // when the next poll is due (monotonic ms)
  HostWatchedDirectory* directories;
  uint32_t count;
  uint32_t capacity;
  char* buffer;  // inotify's events are read into it
};

constexpr uint32_t DEFAULT_POLL_INTERVAL = 250;

// 1 ready; 0 (errno set) when inotify cannot be had or memory ran out.
int HostOpenWatch(HostWatch* watch, WatchMode mode, uint32_t interval);
void HostCloseWatch(HostWatch* watch);
// Watches a directory (absolute, resolved); one already watched is kept.
// 0 (errno set: ENOSPC is the system's limit of watches, ENOENT a
// directory not there) when it cannot be watched.
int HostAddWatch(HostWatch* watch, const char* directory);
uint32_t HostWatchCount(const HostWatch* watch);
// The descriptor to wait on for events, or -1 when polling (then wait at
// most HostPollDelay milliseconds).
int HostWatchDescriptor(const HostWatch* watch);
int HostPollDelay(const HostWatch* watch);
// Gives every event that is waiting, or that a poll due now finds, to the
// visitor, without waiting; the number of events, or -1 (errno set) when
// reading failed.
int HostReadWatch(HostWatch* watch, HostWatchVisitor visit, void* data);
// The milliseconds of a clock that only goes forward.
int64_t HostMonotonicMilliseconds();
