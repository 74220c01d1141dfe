// SPDX-License-Identifier: Apache-2.0
// Writes to standard output and standard error.
#pragma once

#include <string_view>

namespace certificate_decoder {

// Hands all of `bytes` to `fd`, continuing short writes; stops at the first
// error, which is not reported.
void write_all(int fd, std::string_view bytes);

// Hands all of `bytes` to standard output in one write request, continuing
// short writes and waiting (poll) while a non-blocking descriptor is full.
// A broken pipe ends the process by SIGPIPE; any other failure is the fatal
// line "Error writing to standard output: <description>".
void write_output(std::string_view bytes);

// `text` and a line feed, the same way, in one writev(2) while the
// descriptor takes them whole: the line needs no buffer of its own.
void write_output_line(std::string_view text);

}  // namespace certificate_decoder
