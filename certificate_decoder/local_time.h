// SPDX-License-Identifier: Apache-2.0
// Local time: the zone, and the "YYYY/MM/DD HH:MM:SS " header of a log line.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace certificate_decoder {

// Loads the local time zone, ignoring TZDIR. The file TZ names is opened
// without blocking and checked on its descriptor; the C library then reads
// it again by name where only root can change the file and its path (the
// zone folder), and a private copy of what was checked elsewhere. Anything
// that fails the check (not a regular file, over 256 KiB, not all of what
// its size says, not a well-formed zone file), and a file outside the zone
// folder that cannot be opened, counts as an unset TZ. Called before the
// log file is opened.
void load_time_zone();

// Whether `bytes` hold what the C library reads as a zone file: the TZif
// header with sane counts (RFC 8536), and all the data the counts claim,
// in the block of 32-bit times and, from version 2 on, the 64-bit block
// after it. A header claiming more than the file holds is refused here,
// before anything is allocated for it.
bool well_formed_zone(std::string_view bytes);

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
