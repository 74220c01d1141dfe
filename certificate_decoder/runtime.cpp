// SPDX-License-Identifier: Apache-2.0
// The pieces of the C++ runtime that the tool supplies itself. Its code is
// built without exceptions, and nothing here throws either: so no unwinder
// and no exception runtime is linked in, nor what they take from the C
// library (tests/package/check_cxx_runtime.sh reads the binary for them, and
// docs/performance.md has what their absence saves). Where the runtime would
// throw, the run ends as an uncaught exception ends it: the allocation
// functions still call the new handler, which ends the run with its log line
// once it is set.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

void* operator new(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = std::malloc(size); p != nullptr) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) std::abort();
    handler();
  }
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// What the standard containers and strings call where they would throw
// (a length past max_size, an allocator asked for more than it can count).
// These are libstdc++'s own names: should a later library call one more,
// its object that defines them all is linked as well, and the link fails on
// the names defined twice.
namespace std {
void __throw_bad_alloc() { std::abort(); }
void __throw_bad_array_new_length() { std::abort(); }
void __throw_length_error(const char*) { std::abort(); }
void __throw_logic_error(const char*) { std::abort(); }
void __throw_out_of_range(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
void __throw_invalid_argument(const char*) { std::abort(); }
}  // namespace std

// From GCC 13 on, libstdc++ declares this cold part of std::string's replace
// as instantiated in the library even for C++20, and the library's object
// that holds it brings the exception runtime along: the tool instantiates
// it here instead. Should a later library move it again, that runtime comes
// back, and check_cxx_runtime.sh fails.
#if defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE >= 13 && _GLIBCXX_USE_CXX11_ABI
template void std::string::_M_replace_cold(char*, std::size_t, const char*, std::size_t, std::size_t);
#endif
