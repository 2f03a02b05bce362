// Worker processes: copies of the running program that take numbered jobs
// from a shared counter, in rising order, and send one result for each back
// through a socket of their own, with the descriptors of the unnamed files
// its journal places (platform/journal.h). The pool belongs to the process
// that starts it; each worker ends when no job is left below the limit.
#pragma once

#include <cstddef>
#include <cstdint>

// At most this many workers run at once.
constexpr unsigned MAX_WORKERS = 256;

struct WorkerShared;
struct WorkerResult;

struct WorkerPool {
  unsigned count;            // workers started
  unsigned running;          // workers whose socket is still open
  int sockets[MAX_WORKERS];  // their result sockets; -1 once ended
  int processes[MAX_WORKERS];
  WorkerResult* partial[MAX_WORKERS];  // the result each is sending, not yet whole
  WorkerResult* ready;                 // whole results not yet given out, oldest first
  WorkerResult* readyLast;
  char* packet;          // room for the first packet of a result
  WorkerShared* shared;  // the job counter, in memory every worker shares
};

// The body of a worker, run in the new process; the process ends after it.
using WorkerMain = void (*)(WorkerPool* pool, void* userData);

// The processors this process may run on (at least 1).
unsigned HostProcessorCount();

// Starts count workers over the jobs first..limit-1. What waits on the
// console is written first, so that no worker inherits it. The process may
// hold as many descriptors as its hard limit allows while the pool runs. 0
// when not even one worker could start (nothing runs then).
int HostStartWorkers(WorkerPool* pool, unsigned count, uint32_t first, uint32_t limit,
                     WorkerMain main, void* userData);

// In a worker: the next job, 0 when none is left below the limit.
int HostTakeJob(WorkerPool* pool, uint32_t* job);
// In a worker: one result, whole, whose bytes end with the journal's from
// journalOffset on; the journal's descriptors go with it, and are closed
// here. 0 when the socket is gone.
int HostSendResult(const void* bytes, size_t length, size_t journalOffset);

// No job at or after the limit is taken from now on; jobs already taken
// still send their results.
void HostLimitJobs(WorkerPool* pool, uint32_t limit);

// In the run's process: every job below the limit is placed, so that the
// workers may let go of the files those jobs replaced (each holds them
// until then: see HostHoldReplacedFiles); and, once no more is placed,
// that they need not wait for it.
void HostNotePlaced(WorkerPool* pool, uint32_t limit);
void HostEndPlacing(WorkerPool* pool);

enum WorkerReceipt {
  RECEIVED_RESULT = 1,
  WORKERS_ENDED = 0,
  RECEIVE_INTERRUPTED = -1,
  NOTHING_WAITING = 2,
};
enum class ReceiveMode {
  WAIT,   // until a result comes; RECEIVE_INTERRUPTED once the run is interrupted
  POLL,   // only what is there: NOTHING_WAITING when no result is
  DRAIN,  // until a result comes or every worker has ended, interrupted or not
};
// The next whole result of any worker, its journal holding the descriptors
// that came with it (those that could not come, or be kept within this
// process's budget, are -1), in host memory that the caller frees with
// HostFreeResult; WORKERS_ENDED when every worker has ended and every
// result was given out.
WorkerReceipt HostReceiveResult(WorkerPool* pool, char** bytes, size_t* length,
                                ReceiveMode mode = ReceiveMode::WAIT);
// Closes the descriptors that came with a result and frees its bytes.
void HostFreeResult(char* bytes);

// Once every result was received: waits for every worker to end and frees
// the pool; what was received and not given out is freed too.
void HostEndWorkers(WorkerPool* pool);
