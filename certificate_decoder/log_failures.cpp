// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/log_failures.h"

#include <string.h>

#include <cerrno>
#include <charconv>

#include "certificate_decoder/row_text.h"

namespace certificate_decoder {

namespace {

struct Description {
  int code;
  RowText<40> text;
};

// The texts a failed open reports; some differ from the C library's own.
constexpr Description kDescriptions[] = {
    {EPERM, "operation not permitted"},
    {ENOENT, "no such file or directory"},
    {EINTR, "interrupted system call"},
    {EIO, "input/output error"},
    {ENXIO, "no such device or address"},
    {EAGAIN, "resource temporarily unavailable"},
    {ENOMEM, "cannot allocate memory"},
    {EACCES, "permission denied"},
    {EBUSY, "device or resource busy"},
    {ENODEV, "no such device"},
    {ENOTDIR, "not a directory"},
    {EISDIR, "is a directory"},
    {EINVAL, "invalid argument"},
    {ENFILE, "too many open files in system"},
    {EMFILE, "too many open files"},
    {ETXTBSY, "text file busy"},
    {EFBIG, "file too large"},
    {ENOSPC, "no space left on device"},
    {EROFS, "read-only file system"},
    {ENAMETOOLONG, "file name too long"},
    {ELOOP, "too many levels of symbolic links"},
    {EOVERFLOW, "value too large for defined data type"},
    {EOPNOTSUPP, "operation not supported"},
    {ESTALE, "stale NFS file handle"},
    {EDQUOT, "disk quota exceeded"},
};

void append_number(std::string& text, long long value) {
  char digits[24];  // any 64-bit number
  text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

std::string error_description(int code) {
  for (const auto& d : kDescriptions)
    if (d.code == code) return std::string(d.text.view());
  // Codes an open should not meet: the system's text in the same style.
  std::string text;
  if (const char* system = strerrordesc_np(code); system != nullptr && *system != '\0') {
    text = system;
    if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    if (text.back() == '.') text.pop_back();
    return text;
  }
  text = "errno ";
  append_number(text, code);
  return text;
}

std::string refusal(Refused what, std::string_view component, unsigned long links) {
  std::string text(component);
  if (!text.empty()) text += " is ";
  switch (what) {
    case Refused::Link:
      text += "a symbolic link";
      break;
    case Refused::HardLinks:
      text += "a regular file with ";
      append_number(text, static_cast<long long>(links));
      text += " links";
      break;
    case Refused::NotAFile:
      text += "neither a regular file nor a FIFO";
      break;
  }
  text += ", refused in a folder other users can write";
  return text;
}

std::string open_failure_line(std::string_view location, std::string_view description) {
  std::string message = "Error opening logFile ";
  message += location;
  message += " with error: open ";
  message += location;
  message += ": ";
  message += description;
  return message;
}

}  // namespace certificate_decoder
