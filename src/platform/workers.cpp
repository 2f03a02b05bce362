// Worker processes over fork(2): the counter lives in a shared anonymous
// mapping, and each worker sends its results through a Unix socket pair of
// its own. The sockets keep packets whole (SOCK_SEQPACKET), so that the
// descriptors a packet carries (SCM_RIGHTS) are known to be its own. A
// result travels as a head (its length, where its journal starts, how many
// descriptors) and its bytes, in packets of at most PACKET_SIZE; the first
// packet carries the descriptors. A worker ends with its parent: the
// kernel sends it SIGTERM then, which the run takes for an interruption.
// Whatever dies holding an unnamed file, worker or run, takes it along.
#include "platform/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/interrupt.h"
#include "platform/journal.h"
#include "platform/writing.h"

constexpr size_t PACKET_SIZE = 32768;
// Packets read from one worker before the others are looked at again.
constexpr unsigned PACKETS_AT_ONCE = 64;
// Descriptors kept free of received results, for the run's own files.
constexpr rlim_t RESERVED_DESCRIPTORS = 256;
// The most descriptors results may hold, however high the limit.
constexpr rlim_t MAX_BUDGET = 1 << 20;

struct WorkerShared {
  std::atomic<uint32_t> next;
  std::atomic<uint32_t> limit;
  std::atomic<uint32_t> placed;  // every job below it is placed
  std::atomic<uint32_t> ended;   // the run places no more
  // A worker ended: it may have taken a job it never built, which the run
  // learns only once every worker has ended, so none may wait for the
  // placing of a job after it.
  std::atomic<uint32_t> unbounded;
};

struct FrameHead {
  uint32_t length;
  uint32_t journalOffset;
  uint32_t descriptorCount;  // sent with the first packet
  uint32_t unused;
};

// A result as the run's process keeps it: this record, its bytes, then the
// descriptors that came with it, each open until the result is freed.
struct alignas(16) WorkerResult {
  WorkerResult* next;  // the next whole result waiting
  uint32_t length;
  uint32_t got;  // bytes received so far
  uint32_t journalOffset;
  uint32_t descriptorCount;
};

// Room for the descriptors of one packet, aligned as a control message.
union DescriptorMessage {
  char bytes[CMSG_SPACE(sizeof(int) * MAX_JOURNAL_DESCRIPTORS)];
  cmsghdr head;
};

static int resultSocket = -1;  // in a worker: its end of the socket pair

// In the run's process: descriptors of results not yet freed, and how many
// they may be; the limit the pool raised, to lower it again.
static rlim_t heldDescriptors = 0;
static rlim_t descriptorBudget = 0;
static struct rlimit startingLimit;
static bool limitRaised = false;

unsigned HostProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

static void CloseAll(const int* descriptors, unsigned count) {
  for (unsigned i = 0; i < count; ++i) close(descriptors[i]);
}

// ---- Sending, in a worker

// One packet, whole, with the descriptors; 0 (errno set) when it cannot
// go. Descriptors too many in flight stay behind: the result then fails
// to commit, and its page is built again in its turn.
static int SendPacket(const struct iovec* parts, int partCount, const int* descriptors,
                      unsigned count) {
  msghdr message = {};
  message.msg_iov = const_cast<struct iovec*>(parts);
  message.msg_iovlen = static_cast<size_t>(partCount);
  DescriptorMessage control;
  if (count > 0) {
    message.msg_control = control.bytes;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* head = CMSG_FIRSTHDR(&message);
    head->cmsg_level = SOL_SOCKET;
    head->cmsg_type = SCM_RIGHTS;
    head->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(head), descriptors, sizeof(int) * count);
  }
  for (;;) {
    if (sendmsg(resultSocket, &message, MSG_NOSIGNAL) >= 0) return 1;
    if (HostRetryCall()) continue;
    if (errno != ETOOMANYREFS || message.msg_controllen == 0) return 0;
    message.msg_control = nullptr;
    message.msg_controllen = 0;
  }
}

int HostSendResult(const void* bytes, size_t length, size_t journalOffset) {
  if (length > UINT32_MAX || journalOffset > length) return 0;
  const auto* data = static_cast<const char*>(bytes);
  const int* descriptors;
  unsigned count = HostJournalDescriptors(&descriptors);
  FrameHead head = {static_cast<uint32_t>(length), static_cast<uint32_t>(journalOffset), count, 0};
  size_t part = length < PACKET_SIZE - sizeof head ? length : PACKET_SIZE - sizeof head;
  struct iovec first[2] = {{&head, sizeof head}, {const_cast<char*>(data), part}};
  int sent = SendPacket(first, 2, descriptors, count);
  HostCloseJournalDescriptors();
  for (size_t at = part; sent && at < length; at += part) {
    part = length - at < PACKET_SIZE ? length - at : PACKET_SIZE;
    struct iovec next = {const_cast<char*>(data + at), part};
    sent = SendPacket(&next, 1, nullptr, 0);
  }
  return sent;
}

// A job's result waits in the run's memory until its turn: workers that
// ran far ahead of the placing would hold a whole batch's results there
// (a directory of 100,000 pages: 80 MB). A job this far past the last one
// placed waits; the job whose turn it is never does.
constexpr uint32_t MAX_AHEAD = 4096;

static bool MayRunAhead(const WorkerShared* shared, uint32_t job) {
  return job < shared->placed.load() + MAX_AHEAD || shared->ended.load() != 0 ||
         shared->unbounded.load() != 0 || job >= shared->limit.load() || HostInterrupted();
}

int HostTakeJob(WorkerPool* pool, uint32_t* job) {
  HostReleaseReplacedFiles(pool->shared->placed.load());
  uint32_t next = pool->shared->next.fetch_add(1);
  while (!MayRunAhead(pool->shared, next)) usleep(200);
  if (next >= pool->shared->limit.load()) return 0;
  *job = next;
  HostTagReplacedFiles(next);
  return 1;
}

void HostNotePlaced(WorkerPool* pool, uint32_t limit) { pool->shared->placed.store(limit); }

void HostEndPlacing(WorkerPool* pool) { pool->shared->ended.store(1); }

// In a worker that has sent its last result: the files its pages replace
// are let go of once those pages are placed (the process's end lets go of
// them), so that the placing does not free them. Waits only while it holds
// one whose page is not placed yet, a bounded time, and
// not past the run's end or an interrupt.
static void AwaitPlacing(const WorkerShared* shared) {
  static constexpr unsigned MAX_WAIT_MS = 30000;
  uint32_t end = HostHeldReplacedFilesEnd();
  for (unsigned waited = 0; waited < MAX_WAIT_MS && shared->placed.load() < end &&
                            shared->ended.load() == 0 && !HostInterrupted();
       ++waited) {
    usleep(1000);
  }
}

void HostLimitJobs(WorkerPool* pool, uint32_t limit) {
  if (limit < pool->shared->limit.load()) pool->shared->limit.store(limit);
}

// ---- Starting and ending

// Pages built ahead hold their files open until their turn: the soft
// limit goes up to the hard one while the pool runs, and results may hold
// all of it but a reserve for the run's own files.
static void RaiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = limit.rlim_max = 0;
  startingLimit = limit;
  struct rlimit raised = {limit.rlim_max, limit.rlim_max};
  if (raised.rlim_cur > MAX_BUDGET) raised.rlim_cur = MAX_BUDGET;
  if (raised.rlim_cur > limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0) {
    limit = raised;
    limitRaised = true;
  }
  rlim_t soft = limit.rlim_cur < MAX_BUDGET ? limit.rlim_cur : MAX_BUDGET;
  descriptorBudget = soft > 2 * RESERVED_DESCRIPTORS ? soft - RESERVED_DESCRIPTORS : soft / 2;
}

static void RestoreDescriptorLimit() {
  if (limitRaised) setrlimit(RLIMIT_NOFILE, &startingLimit);
  limitRaised = false;
}

// In the new process: only its own end of its socket stays open.
[[noreturn]] static void RunWorker(WorkerPool* pool, int socket, WorkerMain main, void* userData) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  for (unsigned i = 0; i < pool->count; ++i) close(pool->sockets[i]);
  resultSocket = socket;
  HostHoldReplacedFiles(true);
  main(pool, userData);
  // Ended as far as the run can tell: it stops waiting for this worker
  // (a job another worker died in is then built in its turn), while the
  // files held wait for their pages' placing.
  close(resultSocket);
  AwaitPlacing(pool->shared);
  _exit(0);
}

static int StartWorker(WorkerPool* pool, WorkerMain main, void* userData) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return 0;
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
  pool->sockets[i] = ends[0];
  pool->processes[i] = child;
  pool->partial[i] = nullptr;
  ++pool->running;
  return 1;
}

int HostStartWorkers(WorkerPool* pool, unsigned count, uint32_t first, uint32_t limit,
                     WorkerMain main, void* userData) {
  pool->count = 0;
  pool->running = 0;
  pool->ready = pool->readyLast = nullptr;
  pool->packet = static_cast<char*>(HostHeapAlloc(PACKET_SIZE));
  if (!pool->packet) return 0;
  void* shared = mmap(nullptr, sizeof(WorkerShared), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    HostHeapFree(pool->packet);
    return 0;
  }
  pool->shared = new (shared) WorkerShared;
  pool->shared->next.store(first);
  pool->shared->limit.store(limit);
  pool->shared->placed.store(first);
  pool->shared->ended.store(0);
  RaiseDescriptorLimit();
  HostConsoleFlush();
  if (count > MAX_WORKERS) count = MAX_WORKERS;
  while (pool->count < count && StartWorker(pool, main, userData)) {
  }
  if (pool->count > 0) return 1;
  RestoreDescriptorLimit();
  munmap(shared, sizeof(WorkerShared));
  HostHeapFree(pool->packet);
  return 0;
}

// ---- Receiving, in the run's process

static char* BytesOf(WorkerResult* result) { return reinterpret_cast<char*>(result + 1); }

static int* DescriptorsOf(WorkerResult* result) {
  size_t at = (result->length + alignof(int) - 1) / alignof(int) * alignof(int);
  return reinterpret_cast<int*>(BytesOf(result) + at);
}

static void FreeResult(WorkerResult* result) {
  if (!result) return;
  CloseAll(DescriptorsOf(result), result->descriptorCount);
  heldDescriptors -= result->descriptorCount;
  HostHeapFree(result);
}

void HostFreeResult(char* bytes) {
  if (bytes) FreeResult(reinterpret_cast<WorkerResult*>(bytes) - 1);
}

// A worker's end, as its socket tells it: what it was sending goes, with
// its descriptors. The process may still wait for its pages' placing: it
// is reaped when the pool ends.
static void EndWorker(WorkerPool* pool, unsigned i) {
  pool->shared->unbounded.store(1);
  close(pool->sockets[i]);
  pool->sockets[i] = -1;
  --pool->running;
  FreeResult(pool->partial[i]);
  pool->partial[i] = nullptr;
}

static void ReapWorker(WorkerPool* pool, unsigned i) {
  int status;
  while (waitpid(pool->processes[i], &status, 0) < 0 && errno == EINTR) {
  }
}

// One packet into the room, with the descriptors it carries (in count)
// and its flags; recvmsg's result.
static ssize_t ReceivePacket(int socket, char* into, size_t room, int* descriptors, unsigned* count,
                             int* flags) {
  struct iovec part = {into, room};
  DescriptorMessage control;
  msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  ssize_t n = recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  *count = 0;
  *flags = n >= 0 ? message.msg_flags : 0;
  if (n < 0) return n;
  for (cmsghdr* head = CMSG_FIRSTHDR(&message); head; head = CMSG_NXTHDR(&message, head)) {
    if (head->cmsg_level != SOL_SOCKET || head->cmsg_type != SCM_RIGHTS) continue;
    size_t more = (head->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    if (*count + more > MAX_JOURNAL_DESCRIPTORS) more = MAX_JOURNAL_DESCRIPTORS - *count;
    std::memcpy(descriptors + *count, CMSG_DATA(head), more * sizeof(int));
    *count += static_cast<unsigned>(more);
  }
  return n;
}

// A result begun by its first packet (in the pool's room, n bytes), with
// its descriptors: kept while the budget allows, else closed, as are all
// when some could not come (truncated). None (every descriptor closed)
// when the packet is no first one or memory runs out.
static WorkerResult* StartResult(WorkerPool* pool, size_t n, const int* descriptors, unsigned count,
                                 bool truncated) {
  FrameHead head;
  if (n < sizeof head) {
    CloseAll(descriptors, count);
    return nullptr;
  }
  std::memcpy(&head, pool->packet, sizeof head);
  size_t part = n - sizeof head;
  if (truncated || heldDescriptors + count > descriptorBudget) {
    CloseAll(descriptors, count);
    count = 0;
  }
  size_t room = (head.length + alignof(int) - 1) / alignof(int) * alignof(int);
  auto* result = static_cast<WorkerResult*>(
      part <= head.length && head.journalOffset <= head.length
          ? HostHeapAlloc(sizeof(WorkerResult) + room + count * sizeof(int))
          : nullptr);
  if (!result) {
    CloseAll(descriptors, count);
    return nullptr;
  }
  result->next = nullptr;
  result->length = head.length;
  result->got = static_cast<uint32_t>(part);
  result->journalOffset = head.journalOffset;
  result->descriptorCount = count;
  heldDescriptors += count;
  std::memcpy(BytesOf(result), pool->packet + sizeof head, part);
  std::memcpy(DescriptorsOf(result), descriptors, count * sizeof(int));
  return result;
}

// A result whole: its journal takes the descriptors, and it waits to be
// given out.
static void FinishResult(WorkerPool* pool, WorkerResult* result) {
  HostAdoptJournalDescriptors(BytesOf(result) + result->journalOffset,
                              result->length - result->journalOffset, DescriptorsOf(result),
                              result->descriptorCount);
  if (pool->readyLast) {
    pool->readyLast->next = result;
  } else {
    pool->ready = result;
  }
  pool->readyLast = result;
}

// Reads one packet of the worker's; 0 when none was waiting or the worker
// ended (its socket closed, or what it sent could not be kept).
static int ReadPacket(WorkerPool* pool, unsigned i) {
  WorkerResult* result = pool->partial[i];
  char* into = result ? BytesOf(result) + result->got : pool->packet;
  size_t room = result ? result->length - result->got : PACKET_SIZE;
  int descriptors[MAX_JOURNAL_DESCRIPTORS];
  unsigned count;
  int flags;
  ssize_t n = ReceivePacket(pool->sockets[i], into, room, descriptors, &count, &flags);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  if (n > 0 && !result && !(flags & MSG_TRUNC)) {
    result = StartResult(pool, static_cast<size_t>(n), descriptors, count, flags & MSG_CTRUNC);
    count = 0;
  } else if (n > 0 && result && !(flags & MSG_TRUNC) && count == 0) {
    result->got += static_cast<uint32_t>(n);
  } else {
    result = nullptr;
  }
  if (!result) {
    CloseAll(descriptors, count);
    EndWorker(pool, i);
    return 0;
  }
  pool->partial[i] = nullptr;
  if (result->got < result->length) {
    pool->partial[i] = result;
  } else {
    FinishResult(pool, result);
  }
  return 1;
}

static void ReadFrom(WorkerPool* pool, unsigned i) {
  for (unsigned packets = 0; packets < PACKETS_AT_ONCE && ReadPacket(pool, i); ++packets) {
  }
}

static void GiveOut(WorkerPool* pool, char** bytes, size_t* length) {
  WorkerResult* result = pool->ready;
  pool->ready = result->next;
  if (!pool->ready) pool->readyLast = nullptr;
  *bytes = BytesOf(result);
  *length = result->length;
}

WorkerReceipt HostReceiveResult(WorkerPool* pool, char** bytes, size_t* length, ReceiveMode mode) {
  bool wait = mode != ReceiveMode::POLL;
  for (;;) {
    if (pool->ready) {
      GiveOut(pool, bytes, length);
      return RECEIVED_RESULT;
    }
    if (pool->running == 0) return WORKERS_ENDED;
    if (mode == ReceiveMode::WAIT && HostInterrupted()) return RECEIVE_INTERRUPTED;
    struct pollfd waiting[MAX_WORKERS];
    unsigned whose[MAX_WORKERS];
    nfds_t count = 0;
    for (unsigned i = 0; i < pool->count; ++i) {
      if (pool->sockets[i] < 0) continue;
      waiting[count] = {pool->sockets[i], POLLIN, 0};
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
  // Nothing more is placed: no worker waits for it.
  HostEndPlacing(pool);
  for (unsigned i = 0; i < pool->count; ++i) {
    if (pool->sockets[i] >= 0) EndWorker(pool, i);
    ReapWorker(pool, i);
  }
  while (pool->ready) {
    WorkerResult* result = pool->ready;
    pool->ready = result->next;
    FreeResult(result);
  }
  pool->readyLast = nullptr;
  HostHeapFree(pool->packet);
  pool->packet = nullptr;
  munmap(pool->shared, sizeof(WorkerShared));
  pool->shared = nullptr;
  pool->count = 0;
  RestoreDescriptorLimit();
}
