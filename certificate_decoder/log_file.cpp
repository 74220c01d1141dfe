// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/log_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace certificate_decoder {

namespace {

// Constant-initialised, so the logger works before and after anything else.
std::mutex logMutex;
int destination = STDERR_FILENO;
int logFile = -1;

void append_number(std::string& out, long long value, int width) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) out += '-';
  for (int pad = n; pad < width; ++pad) out += '0';
  while (n > 0) out += digits[--n];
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

std::string log_header(const std::tm& local) {
  std::string header;
  header.reserve(20);
  append_number(header, 1900LL + local.tm_year, 4);
  header += '/';
  append_number(header, local.tm_mon + 1, 2);
  header += '/';
  append_number(header, local.tm_mday, 2);
  header += ' ';
  append_number(header, local.tm_hour, 2);
  header += ':';
  append_number(header, local.tm_min, 2);
  header += ':';
  append_number(header, local.tm_sec, 2);
  header += ' ';
  return header;
}

std::string log_header_at(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) std::memset(&local, 0, sizeof local);
  return log_header(local);
}

std::string compose_log_line(std::string_view message, std::time_t when) {
  std::string line = log_header_at(when);
  line.reserve(line.size() + message.size() + 1);  // one allocation, however long
  line += message;
  if (message.empty() || message.back() != '\n') line += '\n';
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
  text = "errno ";
  append_number(text, code, 0);
  return text;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;  // nothing taken: retrying would spin
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_output(std::string_view bytes) {
  // Exit status 0 promises the caller its whole field, so a write that does
  // not take every byte fails the run instead of being ignored.
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    int code = n == 0 ? EIO : errno;
    if (code == EINTR) continue;
    if (code == EAGAIN || code == EWOULDBLOCK) {
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      code = errno;
    }
    fatal_line("Error writing to standard output: " + error_description(code));
  }
}

void log_line(std::string_view message) {
  std::lock_guard<std::mutex> lock(logMutex);
  if (destination >= 0) write_all(destination, compose_log_line(message, std::time(nullptr)));
}

void fatal_line(std::string_view message) {
  log_line(message);
  // Nothing else may run, and the log file is left for the system to close.
  _exit(1);
}

void open_log(std::string_view logFolderPath, std::string_view logFileName) {
  const std::string folder(logFolderPath);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 && errno == ENOENT) {
    // One level only; a failure shows up as the open's failure below.
    (void)::mkdir(folder.c_str(), kLogFolderMode);
  }

  std::string logFileLocation = folder;
  logFileLocation += '/';
  logFileLocation += logFileName;

  const int fd = ::open(logFileLocation.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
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

  {
    std::lock_guard<std::mutex> lock(logMutex);
    logFile = fd;
    destination = fd;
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
