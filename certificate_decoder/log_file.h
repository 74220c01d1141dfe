// The process-wide logger and the log file it is switched to.
#pragma once

#include <string_view>

namespace certificate_decoder {

// One log line: local "YYYY/MM/DD HH:MM:SS " header, the message, and a line
// feed unless the message already ends with one; one write request, short
// writes continued, errors ignored.
void log_line(std::string_view message);

// A log line, then the end of the process with exit status 1.
[[noreturn]] void fatal_line(std::string_view message);

// Finds or creates the log folder, opens "<folder>/<file>" for appending,
// switches the logger to it and writes the first line. Returns only on
// success; a failed open is a fatal line on standard error.
void open_log(std::string_view logFolderPath, std::string_view logFileName);

// Normal end: closes the log file, result ignored.
void close_log();

}  // namespace certificate_decoder
