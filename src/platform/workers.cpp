// Worker processes over fork(2): the counter lives in a shared anonymous
// mapping, each result travels as a 32-bit length and its bytes. A worker
// ends with its parent: the kernel sends it SIGTERM then, which the run
// takes for an interruption.
#include "platform/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/interrupt.h"

struct WorkerShared {
  std::atomic<uint32_t> next;
  std::atomic<uint32_t> limit;
};

static int resultDescriptor = -1;  // in a worker: the write end of its pipe

unsigned HostProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

static int WriteWhole(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    data += n;
    count -= static_cast<size_t>(n);
  }
  return 1;
}

int HostSendResult(const void* bytes, size_t length) {
  uint32_t header = static_cast<uint32_t>(length);
  return WriteWhole(resultDescriptor, reinterpret_cast<const char*>(&header), sizeof header) &&
         WriteWhole(resultDescriptor, static_cast<const char*>(bytes), length);
}

int HostTakeJob(WorkerPool* pool, uint32_t* job) {
  uint32_t next = pool->shared->next.fetch_add(1);
  if (next >= pool->shared->limit.load()) return 0;
  *job = next;
  return 1;
}

void HostLimitJobs(WorkerPool* pool, uint32_t limit) {
  if (limit < pool->shared->limit.load()) pool->shared->limit.store(limit);
}

// In the new process: only its own write end stays open.
[[noreturn]] static void RunWorker(WorkerPool* pool, int writeEnd, WorkerMain main,
                                   void* userData) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  for (unsigned i = 0; i < pool->count; ++i) close(pool->descriptors[i]);
  resultDescriptor = writeEnd;
  main(pool, userData);
  _exit(0);
}

static int StartWorker(WorkerPool* pool, WorkerMain main, void* userData) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return 0;
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    RunWorker(pool, ends[1], main, userData);
  }
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    return 0;
  }
  unsigned i = pool->count++;
  pool->descriptors[i] = ends[0];
  pool->processes[i] = child;
  pool->received[i] = nullptr;
  pool->used[i] = 0;
  pool->size[i] = 0;
  ++pool->running;
  return 1;
}

int HostStartWorkers(WorkerPool* pool, unsigned count, uint32_t first, uint32_t limit,
                     WorkerMain main, void* userData) {
  pool->count = 0;
  pool->running = 0;
  void* shared = mmap(nullptr, sizeof(WorkerShared), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 0;
  pool->shared = new (shared) WorkerShared;
  pool->shared->next.store(first);
  pool->shared->limit.store(limit);
  HostConsoleFlush();
  if (count > MAX_WORKERS) count = MAX_WORKERS;
  while (pool->count < count && StartWorker(pool, main, userData)) {
  }
  if (pool->count > 0) return 1;
  munmap(shared, sizeof(WorkerShared));
  return 0;
}

// A whole result waiting in a worker's bytes, taken out; 0 when none.
static int TakeWaiting(WorkerPool* pool, unsigned i, char** bytes, size_t* length) {
  uint32_t header;
  if (pool->used[i] < sizeof header) return 0;
  std::memcpy(&header, pool->received[i], sizeof header);
  if (pool->used[i] - sizeof header < header) return 0;
  char* result = static_cast<char*>(HostHeapAlloc(header ? header : 1));
  if (!result) return 0;
  std::memcpy(result, pool->received[i] + sizeof header, header);
  pool->used[i] -= sizeof header + header;
  std::memmove(pool->received[i], pool->received[i] + sizeof header + header, pool->used[i]);
  *bytes = result;
  *length = header;
  return 1;
}

static void EndWorker(WorkerPool* pool, unsigned i) {
  close(pool->descriptors[i]);
  pool->descriptors[i] = -1;
  --pool->running;
  int status;
  while (waitpid(pool->processes[i], &status, 0) < 0 && errno == EINTR) {
  }
}

// Reads what a worker's pipe holds; its end ends the worker.
static void ReadFrom(WorkerPool* pool, unsigned i) {
  constexpr size_t CHUNK = 65536;
  if (pool->size[i] - pool->used[i] < CHUNK) {
    size_t size = pool->size[i] ? pool->size[i] * 2 : CHUNK * 2;
    auto* grown = static_cast<char*>(HostHeapResize(pool->received[i], size));
    if (!grown) {
      EndWorker(pool, i);
      return;
    }
    pool->received[i] = grown;
    pool->size[i] = size;
  }
  ssize_t n =
      read(pool->descriptors[i], pool->received[i] + pool->used[i], pool->size[i] - pool->used[i]);
  if (n > 0) {
    pool->used[i] += static_cast<size_t>(n);
  } else if (n == 0 || errno != EINTR) {
    EndWorker(pool, i);
  }
}

WorkerReceipt HostReceiveResult(WorkerPool* pool, char** bytes, size_t* length, ReceiveMode mode) {
  bool wait = mode != ReceiveMode::POLL;
  for (;;) {
    for (unsigned i = 0; i < pool->count; ++i) {
      if (TakeWaiting(pool, i, bytes, length)) return RECEIVED_RESULT;
    }
    if (pool->running == 0) return WORKERS_ENDED;
    if (mode == ReceiveMode::WAIT && HostInterrupted()) return RECEIVE_INTERRUPTED;
    struct pollfd waiting[MAX_WORKERS];
    unsigned whose[MAX_WORKERS];
    nfds_t count = 0;
    for (unsigned i = 0; i < pool->count; ++i) {
      if (pool->descriptors[i] < 0) continue;
      waiting[count] = {pool->descriptors[i], POLLIN, 0};
      whose[count++] = i;
    }
    int ready = poll(waiting, count, wait ? -1 : 0);
    if (ready < 0) {
      continue;  // an interruption is seen at the top
    }
    if (ready == 0 && !wait) return NOTHING_WAITING;
    for (nfds_t k = 0; k < count; ++k) {
      if (waiting[k].revents != 0) ReadFrom(pool, whose[k]);
    }
  }
}

void HostEndWorkers(WorkerPool* pool) {
  for (unsigned i = 0; i < pool->count; ++i) {
    if (pool->descriptors[i] >= 0) EndWorker(pool, i);
    HostHeapFree(pool->received[i]);
    pool->received[i] = nullptr;
  }
  munmap(pool->shared, sizeof(WorkerShared));
  pool->shared = nullptr;
  pool->count = 0;
}
