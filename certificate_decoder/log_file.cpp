// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/log_file.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>

#include "certificate_decoder/local_time.h"

namespace certificate_decoder {

namespace {

// Constant-initialised, so the logger works before and after anything else.
std::mutex logMutex;
int destination = STDERR_FILENO;
int logFile = -1;
// The log's last byte was not a line feed (an earlier run's line was cut):
// the first line starts with one, so that it is not swallowed.
bool separateFirstLine = false;
// What ends a log line, as a writev piece (which wants a non-const address).
char lineFeed = '\n';

// A message that already ends with a line feed gets no second one.
bool needs_line_feed(std::string_view message) { return message.empty() || message.back() != '\n'; }

// Hands the pieces to `fd` in one write request, continuing a short write
// with what is left; stops at the first error, which is not reported.
// Termination signals wait until the line is whole, so that a line once
// started is never torn.
void write_line(int fd, iovec* pieces, int count) {
  sigset_t termination, previous;
  sigemptyset(&termination);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&termination, s);
  ::sigprocmask(SIG_BLOCK, &termination, &previous);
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
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

struct Description {
  int code;
  const char* text;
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
    if (d.code == code) return d.text;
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
  char head[1 + kMaxHeader];
  const std::size_t headSize = 1 + put_header_at(head + 1, std::time(nullptr));
  iovec pieces[3] = {{head + 1, headSize - 1},
                     {const_cast<char*>(message.data()), message.size()},
                     {&lineFeed, 1}};
  const int count = needs_line_feed(message) ? 3 : 2;

  std::lock_guard<std::mutex> lock(logMutex);
  if (destination < 0) return;
  if (separateFirstLine) {
    head[0] = '\n';
    pieces[0] = {head, headSize};
    separateFirstLine = false;
  }
  write_line(destination, pieces, count);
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
  iovec pieces[2] = {{head, put_header_at(head, std::time(nullptr))},
                     {const_cast<char*>(kMessage), sizeof kMessage - 1}};
  if (destination >= 0) write_line(destination, pieces, 2);
  _exit(1);
}

void open_log(std::string_view logFolderPath, std::string_view logFileName) {
  // One buffer for both paths: the folder is the location cut at its slash.
  std::string logFileLocation;
  logFileLocation.reserve(logFolderPath.size() + 1 + logFileName.size());
  logFileLocation += logFolderPath;
  logFileLocation += '\0';
  logFileLocation += logFileName;
  const char* folder = logFileLocation.c_str();
  struct stat info {};
  if (::stat(folder, &info) != 0 && errno == ENOENT) {
    // One level only; a failure shows up as the open's failure below. The
    // file is created in it next, so the owner keeps rwx whatever the umask
    // masks; the other bits are as the umask leaves them.
    const mode_t mask = ::umask(0);
    (void)::mkdir(folder, kLogFolderMode & ~(mask & 077));
    ::umask(mask);
  }
  logFileLocation[logFolderPath.size()] = '/';

  // Non-blocking, so that no destination (a FIFO nobody reads, say) can
  // hold the run; it changes nothing for a regular file.
  const int fd = ::open(logFileLocation.c_str(),
                        O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    const int code = errno;
    std::string message = "Error opening logFile ";
    message += logFileLocation;
    message += " with error: open ";
    message += logFileLocation;
    message += ": ";
    message += error_description(code);
    fatal_line(message);
  }

  // A line that another run is appending at this moment shows up as a tail
  // without its line feed, cut where the system grows the file within one
  // write: at a page boundary, a multiple of 4096 on every Linux. Such a
  // tail is left alone, so that concurrent runs never add an empty line; a
  // torn line that happens to end there is then not separated.
  bool torn = false;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      info.st_size % 4096 != 0) {
    char last = '\n';
    torn = ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
  }

  {
    std::lock_guard<std::mutex> lock(logMutex);
    logFile = fd;
    destination = fd;
    separateFirstLine = torn;
  }
  log_line("Certificate Decoder Started");
}

void close_log() {
  std::lock_guard<std::mutex> lock(logMutex);
  if (logFile >= 0) (void)::close(logFile);
  // Later lines, if any, are lost rather than sent to a reused descriptor.
  logFile = -1;
  destination = -1;
}

}  // namespace certificate_decoder
