// SPDX-License-Identifier: Apache-2.0
// Local time: the zone, and the "YYYY/MM/DD HH:MM:SS " header of a log line.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace certificate_decoder {

// Loads the local time zone from the system's zone files, ignoring TZDIR
// and treating a TZ that names anything but a regular file as unset.
// Called before the log file is opened.
void load_time_zone();

// Room for the longest header: six numbers and six separators.
inline constexpr std::size_t kMaxHeader = 6 * 21 + 6;

// The header for a moment, in the local time zone, written at `out` without
// allocating; returns its length, at most kMaxHeader.
std::size_t put_header_at(char* out, std::time_t when);

// "YYYY/MM/DD HH:MM:SS " for a broken-down local time.
std::string log_header(const std::tm& local);

// The header for a moment, in the process's local time zone.
std::string log_header_at(std::time_t when);

}  // namespace certificate_decoder
