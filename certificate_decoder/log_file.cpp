// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/log_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

#include "certificate_decoder/local_time.h"
#include "certificate_decoder/row_text.h"

namespace certificate_decoder {

namespace {

// What the log file is, which decides how a line goes into it.
enum class Kind { Stream, File, Fifo };

// Constant-initialised, so the logger works before and after anything else.
// The C library's mutex rather than std::mutex, whose failure would throw and
// whose error categories a static PIE relocates at every start.
pthread_mutex_t logMutex = PTHREAD_MUTEX_INITIALIZER;

// Holds logMutex for a scope.
class LogLock {
 public:
  LogLock() { ::pthread_mutex_lock(&logMutex); }
  ~LogLock() { ::pthread_mutex_unlock(&logMutex); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;
};
int destination = STDERR_FILENO;
Kind destinationKind = Kind::Stream;
int logFile = -1;
// Set once a holder of the log's lock outlasted the bound: the run's later
// lines do not wait again.
bool lockAbandoned = false;
// What ends a log line, and what stands before one that follows a torn
// tail, as writev pieces (which want a non-const address).
char lineFeed = '\n';

// How long a line waits for another process's hold on the log's lock; past
// it the line is written without the lock, so no process can stop logins.
constexpr long kLockWaitNanoseconds = 1'000'000'000;

// A message that already ends with a line feed gets no second one.
bool needs_line_feed(std::string_view message) { return message.empty() || message.back() != '\n'; }

long nanoseconds_since(const timespec& start) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec);
}

// Sleeps `pause` nanoseconds and returns the next, longer pause.
long pause_for(long pause, long longest) {
  const timespec interval{0, pause};
  ::nanosleep(&interval, nullptr);
  return pause * 2 < longest ? pause * 2 : longest;
}

// An exclusive flock of the log, waited for up to the bound; false when the
// line goes without it (the bound passed, or the file system has no locks).
// Every run holds it while it looks at the last byte and writes its line,
// so a tail without a line feed is always a torn line, never one that
// another run is still appending.
bool lock_log(int fd) {
  if (lockAbandoned) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) return false;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  // Holders keep it for one write: short pauses first.
  long pause = 20'000;
  for (;;) {
    pause = pause_for(pause, 10'000'000);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    if (nanoseconds_since(start) >= kLockWaitNanoseconds) {
      lockAbandoned = true;
      return false;
    }
  }
}

// The file's last byte is there and is not a line feed: an earlier line
// was cut (a full disk, the size limit, a killed run).
bool ends_torn(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size == 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

std::size_t total_size(const iovec* pieces, int count) {
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
  return total;
}

// Whether `size` bytes go into the FIFO's free space at once. A pipe holds
// its bytes in page-sized slots and the first and last of those in use may
// be partly empty, so two pages are kept in reserve: what this lets through
// always goes whole.
bool fits_fifo(int fd, std::size_t size) {
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  int queued = 0;
  if (capacity <= 0 || ::ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) return false;
  const auto reserve = static_cast<std::size_t>(queued) + 2 * static_cast<std::size_t>(::getpagesize());
  return reserve <= static_cast<std::size_t>(capacity) &&
         size <= static_cast<std::size_t>(capacity) - reserve;
}

// Hands the pieces to `fd` in one write request, continuing a short write
// with what is left; stops at the first error, which is not reported.
void write_pieces(int fd, iovec* pieces, int count) {
  while (count > 0) {
    const ssize_t n = ::writev(fd, pieces, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto written = static_cast<std::size_t>(n);
    while (count > 0 && written >= pieces->iov_len) {
      written -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + written;
      pieces->iov_len -= written;
    }
  }
}

// One line into the destination. `pieces[0]` is a line feed that is sent
// only after a torn tail; the line itself is `pieces[1]` onwards. Every
// blockable signal waits until the line is whole, so that a line once
// started is never torn by one; the caller's mask is restored after.
void deliver(iovec* pieces, int count) {
  // The system call itself: the C library's sigprocmask leaves out the two
  // signals it keeps for its threads, and either would end this process.
  std::uint64_t all = ~std::uint64_t{0}, previous = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, &previous, sizeof all);
  const int fd = destination;
  switch (destinationKind) {
    case Kind::Stream:
      write_pieces(fd, pieces + 1, count - 1);
      break;
    case Kind::File: {
      const bool locked = lock_log(fd);
      if (ends_torn(fd))
        write_pieces(fd, pieces, count);
      else
        write_pieces(fd, pieces + 1, count - 1);
      if (locked) ::flock(fd, LOCK_UN);
      break;
    }
    case Kind::Fifo: {
      // A line that cannot go whole is not started: a cut one would have
      // the next line glued to it.
      const bool locked = lock_log(fd);
      if (fits_fifo(fd, total_size(pieces + 1, count - 1))) write_pieces(fd, pieces + 1, count - 1);
      if (locked) ::flock(fd, LOCK_UN);
      break;
    }
  }
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, sizeof previous);
}

// Opens the log as a blocking open would, without ever blocking: a FIFO or
// device cannot hold the run, while a regular file that another process
// holds a lease on (file servers' oplocks and delegations) is opened once
// the holder lets go, or the system breaks the lease, after 45 seconds by
// default.
int open_log_file(const char* path) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(path, kFlags, 0666);
  if (fd >= 0 || errno != EWOULDBLOCK) return fd;
  struct stat info {};
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
    errno = EWOULDBLOCK;
    return -1;
  }
  constexpr long kLeaseWaitNanoseconds = 50'000'000'000L;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  long pause = 1'000'000;
  do {
    pause = pause_for(pause, 50'000'000);
    fd = ::open(path, kFlags, 0666);
  } while (fd < 0 && errno == EWOULDBLOCK && nanoseconds_since(start) < kLeaseWaitNanoseconds);
  return fd;
}

struct Description {
  int code;
  RowText<40> text;
};

// The texts a failed open reports; some differ from the C library's own.
constexpr Description kDescriptions[] = {
    {EPERM, "operation not permitted"},
    {ENOENT, "no such file or directory"},
    {EINTR, "interrupted system call"},
    {EIO, "input/output error"},
    {ENXIO, "no such device or address"},
    {EAGAIN, "resource temporarily unavailable"},
    {ENOMEM, "cannot allocate memory"},
    {EACCES, "permission denied"},
    {EBUSY, "device or resource busy"},
    {ENODEV, "no such device"},
    {ENOTDIR, "not a directory"},
    {EISDIR, "is a directory"},
    {EINVAL, "invalid argument"},
    {ENFILE, "too many open files in system"},
    {EMFILE, "too many open files"},
    {ETXTBSY, "text file busy"},
    {EFBIG, "file too large"},
    {ENOSPC, "no space left on device"},
    {EROFS, "read-only file system"},
    {ENAMETOOLONG, "file name too long"},
    {ELOOP, "too many levels of symbolic links"},
    {EOVERFLOW, "value too large for defined data type"},
    {EOPNOTSUPP, "operation not supported"},
    {ESTALE, "stale NFS file handle"},
    {EDQUOT, "disk quota exceeded"},
};

}  // namespace

std::string compose_log_line(std::string_view message, std::time_t when) {
  std::string line = log_header_at(when);
  line.reserve(line.size() + message.size() + 1);  // one allocation, however long
  line += message;
  if (needs_line_feed(message)) line += '\n';
  return line;
}

std::string error_description(int code) {
  for (const auto& d : kDescriptions)
    if (d.code == code) return std::string(d.text.view());
  // Codes an open should not meet: the system's text in the same style.
  std::string text;
  if (const char* system = strerrordesc_np(code); system != nullptr && *system != '\0') {
    text = system;
    if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    if (text.back() == '.') text.pop_back();
    return text;
  }
  char digits[12];  // any int
  text = "errno ";
  text.append(digits, std::to_chars(digits, digits + sizeof digits, code).ptr);
  return text;
}

void log_line(std::string_view message) {
  char head[kMaxHeader];
  iovec pieces[4] = {{&lineFeed, 1},
                     {head, put_header_at(head, std::time(nullptr))},
                     {const_cast<char*>(message.data()), message.size()},
                     {&lineFeed, 1}};
  const int count = needs_line_feed(message) ? 4 : 3;

  const LogLock lock;
  if (destination < 0) return;
  deliver(pieces, count);
}

void fatal_line(std::string_view message) {
  log_line(message);
  // Nothing else may run, and the log file is left for the system to close.
  _exit(1);
}

void fatal_out_of_memory() noexcept {
  // Composed on the stack, since nothing can be allocated now; no lock is
  // taken, as the failed allocation may sit inside a locked log line and the
  // process ends here on its only thread.
  static constexpr char kMessage[] = "Error: out of memory\n";
  char head[kMaxHeader];
  iovec pieces[3] = {{&lineFeed, 1},
                     {head, put_header_at(head, std::time(nullptr))},
                     {const_cast<char*>(kMessage), sizeof kMessage - 1}};
  if (destination >= 0) deliver(pieces, 3);
  _exit(1);
}

void open_log(std::string_view logFolderPath, std::string_view logFileName) {
  // One buffer for both paths: the folder is the location cut at its slash.
  std::string logFileLocation;
  logFileLocation.reserve(logFolderPath.size() + 1 + logFileName.size());
  logFileLocation += logFolderPath;
  logFileLocation += '\0';
  logFileLocation += logFileName;

  // The owner keeps rwx on a folder made here and rw on a file made here,
  // whatever the umask masks (a folder or log its owner cannot use would
  // fail this run or every later one); the other bits are as the umask
  // leaves them. The caller's umask is put back after.
  const mode_t callerMask = ::umask(0);
  const mode_t mask = callerMask & 077;
  ::umask(mask);
  const char* folder = logFileLocation.c_str();
  struct stat info {};
  if (::stat(folder, &info) != 0 && errno == ENOENT) {
    // One level only; a failure shows up as the open's failure below.
    (void)::mkdir(folder, kLogFolderMode);
  }
  logFileLocation[logFolderPath.size()] = '/';
  const int fd = open_log_file(logFileLocation.c_str());
  const int code = errno;
  if (mask != callerMask) ::umask(callerMask);
  if (fd < 0) {
    std::string message = "Error opening logFile ";
    message += logFileLocation;
    message += " with error: open ";
    message += logFileLocation;
    message += ": ";
    message += error_description(code);
    fatal_line(message);
  }

  Kind kind = Kind::Stream;
  if (::fstat(fd, &info) == 0) {
    if (S_ISREG(info.st_mode)) kind = Kind::File;
    if (S_ISFIFO(info.st_mode)) kind = Kind::Fifo;
  }
  {
    const LogLock lock;
    logFile = fd;
    destination = fd;
    destinationKind = kind;
  }
  log_line("Certificate Decoder Started");
}

void close_log() {
  const LogLock lock;
  if (logFile >= 0) (void)::close(logFile);
  // Later lines, if any, are lost rather than sent to a reused descriptor.
  logFile = -1;
  destination = -1;
  destinationKind = Kind::Stream;
}

}  // namespace certificate_decoder
