// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/log_file.h"

#include <sys/uio.h>

#include <cstring>
#include <memory>

#include "certificate_decoder/local_time.h"
#include "certificate_decoder/log_failures.h"
#include "certificate_decoder/log_path.h"

namespace certificate_decoder {

namespace {

// The run's log. The one pointer to it, because the new-handler takes no
// argument and the units that only report (decoding, field output,
// standard output) should not have to be handed the log to fail.
Log* runLog = nullptr;

// What ends a log line, and what stands before one that follows a torn
// tail, as a writev piece (which wants a non-const address, and only reads).
iovec line_feed() { return {const_cast<char*>("\n"), 1}; }

// A message that already ends with a line feed gets no second one.
bool needs_line_feed(std::string_view message) { return message.empty() || message.back() != '\n'; }

}  // namespace

void Log::deliver(iovec* pieces, int count) {
  if (locked_) ::pthread_mutex_lock(&mutex_);
  if (target_.fd >= 0) deliver_line(target_, pieces, count);
  if (locked_) ::pthread_mutex_unlock(&mutex_);
}

// Inline into log_line, through which nearly every line goes.
[[gnu::always_inline]] inline void Log::line(std::string_view message) {
  char head[kMaxHeader];
  iovec pieces[4] = {line_feed(),
                     {head, put_header_at(head, std::time(nullptr))},
                     {const_cast<char*>(message.data()), message.size()},
                     line_feed()};
  deliver(pieces, needs_line_feed(message) ? 4 : 3);
}

void Log::out_of_memory() noexcept {
  static constexpr char kMessage[] = "Error: out of memory\n";
  char head[kMaxHeader];
  iovec pieces[3] = {line_feed(),
                     {head, put_header_at(head, std::time(nullptr))},
                     {const_cast<char*>(kMessage), sizeof kMessage - 1}};
  if (target_.fd >= 0) deliver_line(target_, pieces, 3);
  _exit(1);
}

void Log::open(std::string_view logFolderPath, std::string_view logFileName) {
  // The path, NUL-terminated, on the stack unless it is longer than any
  // real one.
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

  const OpenedLog opened = open_log_path(location, size, logFolderPath.size());
  if (opened.fd < 0) {
    line(open_failure_line(std::string_view(location, size), opened.failure));
    _exit(1);
  }
  if (locked_) ::pthread_mutex_lock(&mutex_);
  target_ = {opened.fd, opened.kind};
  file_ = opened.fd;
  if (locked_) ::pthread_mutex_unlock(&mutex_);
  line("Certificate Decoder Started");
}

void Log::close() {
  if (locked_) ::pthread_mutex_lock(&mutex_);
  if (file_ >= 0) (void)::close(file_);
  file_ = -1;
  // Later lines, if any, are lost rather than sent to a reused descriptor.
  target_ = {-1, LogKind::Stream};
  if (locked_) ::pthread_mutex_unlock(&mutex_);
}

void use_as_run_log(Log& log) { runLog = &log; }

void log_line(std::string_view message) {
  if (runLog != nullptr) {
    runLog->line(message);
    return;
  }
  Log(Log::Threads::One).line(message);
}

void fatal_line(std::string_view message) {
  log_line(message);
  // Nothing else may run, and the log file is left for the system to close.
  _exit(1);
}

void fatal_out_of_memory() noexcept {
  if (runLog != nullptr) runLog->out_of_memory();
  Log(Log::Threads::One).out_of_memory();
}

std::string compose_log_line(std::string_view message, std::time_t when) {
  std::string line = log_header_at(when);
  line.reserve(line.size() + message.size() + 1);  // one allocation, however long
  line += message;
  if (needs_line_feed(message)) line += '\n';
  return line;
}

}  // namespace certificate_decoder
