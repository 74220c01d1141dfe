// SPDX-License-Identifier: Apache-2.0
// The texts a log that cannot be opened, or a failed write, reports.
#pragma once

#include <string>
#include <string_view>

namespace certificate_decoder {

// The lower-case description of an error code that a failed open or write
// reports, "errno N" for a code the system has no description for.
std::string error_description(int code);

// What a refused component is, in its own words, for refusal().
enum class Refused { Link, HardLinks, NotAFile };

// The description of a component refused in a folder other users can
// write. `component` names it (the path up to it, as the walk reached it)
// when it is not the log itself; `links` is a regular file's link count.
std::string refusal(Refused what, std::string_view component = {}, unsigned long links = 0);

// "Error opening logFile LOCATION with error: open LOCATION: DESCRIPTION".
std::string open_failure_line(std::string_view location, std::string_view description);

}  // namespace certificate_decoder
