// SPDX-License-Identifier: Apache-2.0
// The run's log: where its lines go, and the calls every unit logs through.
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <string_view>

#include "certificate_decoder/line_writer.h"

namespace certificate_decoder {

// The log of one run, owned by the run sequence: standard error until
// open() switches it to the log file, which it keeps until close(). Its
// lines are serialised under a lock of its own, unless it is told the
// program has one thread.
class Log {
 public:
  enum class Threads { One, Many };
  explicit Log(Threads threads) : locked_(threads == Threads::Many) {}
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // One log line: local "YYYY/MM/DD HH:MM:SS " header, the message, and a
  // line feed unless the message already ends with one, in one write
  // request with every blockable signal held off (line_writer.h).
  void line(std::string_view message);

  // The fatal line "Error: out of memory", composed without allocating and
  // without the lock, since the failed allocation may sit inside a locked
  // line; then the end of the process with exit status 1.
  [[noreturn]] void out_of_memory() noexcept;

  // Opens "<folder>/<file>" (log_path.h), switches the log to it and writes
  // the first line. Returns only on success; a failed open is a fatal line
  // on standard error.
  void open(std::string_view logFolderPath, std::string_view logFileName);

  // Normal end: closes the log file, result ignored; later lines are lost.
  void close();

 private:
  void deliver(iovec* pieces, int count);

  const bool locked_;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  LineTarget target_{STDERR_FILENO, LogKind::Stream};
  int file_ = -1;
};

// Makes `log` the one that log_line, fatal_line and fatal_out_of_memory
// reach, for as long as it lives; main does this once, before anything
// logs.
void use_as_run_log(Log& log);

// A line into the run's log; standard error before there is one, as a
// fresh log's would go (the unit tests drive units without a run).
void log_line(std::string_view message);

// A log line, then the end of the process with exit status 1; the log file
// is left for the system to close.
[[noreturn]] void fatal_line(std::string_view message);

// The process's new-handler: Log::out_of_memory of the run's log.
[[noreturn]] void fatal_out_of_memory() noexcept;

// Header, message and the line feed it lacks, as one log line holds them.
std::string compose_log_line(std::string_view message, std::time_t when);

}  // namespace certificate_decoder
