// SPDX-License-Identifier: Apache-2.0
// What the C++ blocks of docs/library.md take as given: the headers, and
// the caller's own fail, use and skip.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sshwire/key_line.h"
#include "sshwire/sshwire.h"

int fail(std::string_view why);
int use(std::string_view text);
int skip();
