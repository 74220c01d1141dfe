// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/log_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

#include "certificate_decoder/local_time.h"
#include "certificate_decoder/rare_calls.h"
#include "certificate_decoder/row_text.h"

namespace certificate_decoder {

namespace {

// What the log file is, which decides how a line goes into it.
enum class Kind { Stream, File, Fifo };

// Constant-initialised, so the logger works before and after anything else.
// The C library's mutex rather than std::mutex, whose failure would throw and
// whose error categories a static PIE relocates at every start.
pthread_mutex_t logMutex = PTHREAD_MUTEX_INITIALIZER;

// Set by a program that has one thread and starts no other: no other
// thread can then hold logMutex, and its lines take no lock.
bool oneThread = false;

// Holds logMutex for a scope, unless the program has one thread.
class LogLock {
 public:
  LogLock() : held_(!oneThread) {
    if (held_) ::pthread_mutex_lock(&logMutex);
  }
  ~LogLock() {
    if (held_) ::pthread_mutex_unlock(&logMutex);
  }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

 private:
  const bool held_;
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
  rare::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec);
}

// Sleeps `pause` nanoseconds and returns the next, longer pause.
long pause_for(long pause, long longest) {
  const timespec interval{0, pause};
  rare::nanosleep(&interval, nullptr);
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
  rare::clock_gettime(CLOCK_MONOTONIC, &start);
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
  struct stat info;  // read only where fstat filled it
  if (::fstat(fd, &info) != 0 || info.st_size == 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

std::size_t total_size(const iovec* pieces, int count) {
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
  return total;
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
    case Kind::Fifo:
      // One non-blocking write of at most PIPE_BUF bytes goes into a pipe
      // whole, or not at all when there is no room; a longer one can be
      // cut, with another run's line glued to its piece, so it is not
      // written. Nothing is continued either.
      if (total_size(pieces + 1, count - 1) <= PIPE_BUF) {
        const ssize_t ignored = ::writev(fd, pieces + 1, count - 1);
        (void)ignored;
      }
      break;
  }
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, sizeof previous);
}

// The log's open flags: never blocking, so that a FIFO or device cannot
// hold the run, and never making a terminal the controlling one.
constexpr int kLogFlags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Opens `name` in `folder` as a blocking open would, without ever
// blocking: a FIFO or device cannot hold the run, while a regular file that
// another process holds a lease on (file servers' oplocks and delegations)
// is opened once the holder lets go, or the system breaks the lease, after
// 45 seconds by default.
int open_log_file(int folder, const char* name, int flags) {
  int fd = rare::openat(folder, name, flags, 0666);
  if (fd >= 0 || errno != EWOULDBLOCK) return fd;
  struct stat info {};
  const int follow = (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0;
  if (rare::fstatat(folder, name, &info, follow) != 0 || !S_ISREG(info.st_mode)) {
    errno = EWOULDBLOCK;
    return -1;
  }
  constexpr long kLeaseWaitNanoseconds = 50'000'000'000L;
  timespec start{};
  rare::clock_gettime(CLOCK_MONOTONIC, &start);
  long pause = 1'000'000;
  do {
    pause = pause_for(pause, 50'000'000);
    fd = rare::openat(folder, name, flags, 0666);
  } while (fd < 0 && errno == EWOULDBLOCK && nanoseconds_since(start) < kLeaseWaitNanoseconds);
  return fd;
}

// What a folder that other users can write may hold as the log: a FIFO, or
// a regular file with exactly one link (a hard link's other name could be
// anywhere). The same is taken in any folder, so the folder need not be
// looked at.
bool fits_any_folder(const struct stat& info) {
  return S_ISFIFO(info.st_mode) || (S_ISREG(info.st_mode) && info.st_nlink == 1);
}

// Whether a user other than the running one, or root, can add, remove or
// rename the folder's entries: it has another owner, or group or other
// write bits (sticky or not; an ACL's named entries show in the group bits).
bool others_can_write(const struct stat& folder) {
  return (folder.st_uid != rare::geteuid() && folder.st_uid != 0) ||
         (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A folder on the way to the log, open as a path only, and whether others
// can change its entries, looked up the first time it is asked.
class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  ~Folder() { ::close(fd_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  int fd() const { return fd_; }
  bool open_to_others() {
    if (state_ == State::Unknown) {
      struct stat info {};
      // A folder that cannot be looked at counts as open to others.
      state_ = ::fstat(fd_, &info) != 0 || others_can_write(info) ? State::Open : State::Private;
    }
    return state_ == State::Open;
  }
  // Moves on to a folder inside this one.
  void enter(int fd, const struct stat& info) {
    ::close(fd_);
    fd_ = fd;
    state_ = others_can_write(info) ? State::Open : State::Private;
  }

 private:
  enum class State { Unknown, Open, Private };
  int fd_;
  State state_ = State::Unknown;
};

// The log's descriptor, or -1 with the description the open failure line
// reports.
struct Opened {
  int fd = -1;
  std::string failure;
};

Opened failed(int code) { return {-1, error_description(code)}; }

constexpr char kRefusal[] = ", refused in a folder other users can write";

Opened refused(std::string_view what) {
  std::string text(what);
  text += kRefusal;
  return {-1, std::move(text)};
}

// What was opened in a folder that others can write, and may not be there.
Opened refused(const struct stat* info) {
  if (info == nullptr || !S_ISREG(info->st_mode)) return refused("neither a regular file nor a FIFO");
  char digits[24];
  std::string what = "a regular file with ";
  what.append(digits, std::to_chars(digits, digits + sizeof digits, info->st_nlink).ptr);
  what += " links";
  return refused(what);
}

constexpr std::string_view kLink = "a symbolic link";

// Opens `name` in the folder `location` holds before `folderSize`, a
// component at a time. Where others can change a folder's entries, the
// entry taken from it must not be a symbolic link, and the log must fit any
// folder; elsewhere links are followed and anything is taken.
Opened open_through_folders(char* location, std::size_t size, std::size_t folderSize,
                            struct stat& info) {
  // The folder itself is looked up following links, and created, one level,
  // when missing; an empty one is the root, as the path "/name" says.
  location[folderSize] = '\0';
  const char* folderPath = folderSize == 0 ? "/" : location;
  constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  int fd = ::open(folderPath, kFolderFlags);
  if (fd < 0 && errno == ENOENT) {
    // A failure shows up as the open's failure below.
    (void)::mkdir(folderPath, kLogFolderMode);
    fd = ::open(folderPath, kFolderFlags);
  }
  location[folderSize] = '/';
  if (fd < 0) return failed(errno);
  Folder folder(fd);

  // Sub-folders the name reaches into, then its last component with any
  // slashes after it (which make the open fail as the whole path would).
  const std::string_view name = std::string_view(location, size).substr(folderSize + 1);
  const std::size_t lastEnd = name.find_last_not_of('/');
  std::size_t lastStart = 0;
  if (lastEnd != std::string_view::npos) {
    const std::size_t slash = name.rfind('/', lastEnd);
    lastStart = slash == std::string_view::npos ? 0 : slash + 1;
  }
  std::string_view between = name.substr(0, lastStart);
  while (!between.empty()) {
    const std::size_t cut = between.find('/');
    const std::string part(between.substr(0, cut));
    between = cut == std::string_view::npos ? std::string_view() : between.substr(cut + 1);
    if (part.empty()) continue;
    int next = rare::openat(folder.fd(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat sub {};
    if (next >= 0 && ::fstat(next, &sub) == 0 && S_ISLNK(sub.st_mode)) {
      ::close(next);
      if (folder.open_to_others()) return refused(kLink);
      next = rare::openat(folder.fd(), part.c_str(), O_PATH | O_CLOEXEC);
      if (next >= 0 && ::fstat(next, &sub) != 0) sub = {};
    }
    if (next < 0) return failed(errno);
    if (!S_ISDIR(sub.st_mode)) {
      ::close(next);
      return failed(ENOTDIR);
    }
    folder.enter(next, sub);
  }

  const char* last = lastEnd == std::string_view::npos ? "." : name.data() + lastStart;
  fd = open_log_file(folder.fd(), last, kLogFlags | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) {
    if (folder.open_to_others()) return refused(kLink);
    fd = open_log_file(folder.fd(), last, kLogFlags);
  }
  if (fd < 0) return failed(errno);
  const bool known = ::fstat(fd, &info) == 0;
  if (!known) info = {};
  if (!(known && fits_any_folder(info)) && folder.open_to_others()) {
    ::close(fd);
    return refused(known ? &info : nullptr);
  }
  return {fd, {}};
}

// Opens the log at `location`, "folder/name" of `size` bytes and a NUL with
// the folder `folderSize` bytes long, and fills `info` with what was opened.
Opened open_log_location(char* location, std::size_t size, std::size_t folderSize,
                         struct stat& info) {
  if (std::string_view(location, size).find('/', folderSize + 1) == std::string_view::npos) {
    // The usual case in one open: the whole path, its last component not a
    // link, the folder created (one level) when missing. What that opens
    // and fits any folder is taken without looking at the folder; a link
    // or anything else takes the way through the folder's descriptor.
    int fd = open_log_file(AT_FDCWD, location, kLogFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
      location[folderSize] = '\0';
      // A failure shows up as the open's failure.
      (void)::mkdir(location, kLogFolderMode);
      location[folderSize] = '/';
      fd = open_log_file(AT_FDCWD, location, kLogFlags | O_NOFOLLOW);
    }
    if (fd >= 0) {
      if (::fstat(fd, &info) == 0 && fits_any_folder(info)) return {fd, {}};
      ::close(fd);
    } else if (errno != ELOOP) {
      return failed(errno);
    }
  }
  return open_through_folders(location, size, folderSize, info);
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

void log_from_one_thread() { oneThread = true; }

void open_log(std::string_view logFolderPath, std::string_view logFileName) {
  // The path, NUL-terminated, on the stack unless it is longer than any
  // real one: no allocation for it.
  const std::size_t size = logFolderPath.size() + 1 + logFileName.size();
  char onStack[1024];
  std::unique_ptr<char[]> onHeap;
  char* location = onStack;
  if (size >= sizeof onStack) {
    onHeap = std::make_unique_for_overwrite<char[]>(size + 1);
    location = onHeap.get();
  }
  std::memcpy(location, logFolderPath.data(), logFolderPath.size());
  location[logFolderPath.size()] = '/';
  std::memcpy(location + logFolderPath.size() + 1, logFileName.data(), logFileName.size());
  location[size] = '\0';
  const std::string_view logFileLocation(location, size);

  // The owner keeps rwx on a folder made here and rw on a file made here,
  // whatever the umask masks (a folder or log its owner cannot use would
  // fail this run or every later one); the other bits are as the umask
  // leaves them. The caller's umask is put back after.
  const mode_t callerMask = ::umask(0);
  const mode_t mask = callerMask & 077;
  ::umask(mask);
  struct stat info {};
  Opened opened = open_log_location(location, size, logFolderPath.size(), info);
  if (mask != callerMask) ::umask(callerMask);
  if (opened.fd < 0) {
    std::string message = "Error opening logFile ";
    message += logFileLocation;
    message += " with error: open ";
    message += logFileLocation;
    message += ": ";
    message += opened.failure;
    fatal_line(message);
  }

  Kind kind = Kind::Stream;
  if (S_ISREG(info.st_mode)) kind = Kind::File;
  if (S_ISFIFO(info.st_mode)) kind = Kind::Fifo;
  {
    const LogLock lock;
    logFile = opened.fd;
    destination = opened.fd;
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
