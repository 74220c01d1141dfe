// SPDX-License-Identifier: Apache-2.0
// The C++ runtime's default reaction to an uncaught exception: this one,
// linked into the tool in place of the runtime's verbose handler. That one
// prints the exception's demangled type, and the demangler's tables alone
// cost a static PIE over two hundred relocations at every start. No
// exception leaves main (running out of memory ends the run from the new
// handler), and one that did must not write on the caller's standard error
// either: end the run as the default does after its message.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
