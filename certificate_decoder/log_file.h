// SPDX-License-Identifier: Apache-2.0
// The process-wide logger and the log file it is switched to.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace certificate_decoder {

// One log line: local "YYYY/MM/DD HH:MM:SS " header, the message, and a line
// feed unless the message already ends with one; one write request, short
// writes continued, errors ignored, every blockable signal held off
// meanwhile. Into a regular log file under its flock (waited for a second
// at most), after a line feed when the file's last byte is not one; into a
// FIFO only when the line goes whole. Until open_log switches it to the
// file, the logger writes to standard error.
void log_line(std::string_view message);

// For a program that has one thread and starts no other, called before it
// logs anything: its lines then take no lock.
void log_from_one_thread();

// A log line, then the end of the process with exit status 1.
[[noreturn]] void fatal_line(std::string_view message);

// The fatal line "Error: out of memory", composed without allocating: the
// process's new-handler.
[[noreturn]] void fatal_out_of_memory() noexcept;

// Finds or creates the log folder (its owner always gets rwx), opens
// "<folder>/<file>" for appending (created with the owner's rw whatever the
// umask; never blocking, but waiting out a lease on a regular file),
// switches the logger to it and writes the first line. Returns only on
// success; a failed open is a fatal line on standard error.
void open_log(std::string_view logFolderPath, std::string_view logFileName);

// Normal end: closes the log file, result ignored.
void close_log();

// Permission bits asked for a log folder that open_log creates (before the
// file-creation mask).
inline constexpr unsigned kLogFolderMode = 0755;

// Header, message and the line feed it lacks, as one log line holds them.
std::string compose_log_line(std::string_view message, std::time_t when);

// The lower-case description of an error code that a failed open or write
// reports, "errno N" for a code the system has no description for.
std::string error_description(int code);

}  // namespace certificate_decoder
