// SPDX-License-Identifier: Apache-2.0
#include "sshwire/key_line.h"

#include <cstddef>
#include <string>
#include <utility>

#include "sshwire/internal.h"

namespace sshwire {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::size_t skip_blanks(std::string_view line, std::size_t pos) {
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  return pos;
}

std::size_t field_end(std::string_view line, std::size_t pos) {
  while (pos < line.size() && !is_blank(line[pos])) ++pos;
  return pos;
}

Result<KeyLine> malformed(std::size_t offset, std::string_view what) {
  std::string text = "ssh: malformed key line at byte ";
  text += std::to_string(offset);
  text += ": ";
  text += what;
  return Result<KeyLine>::failure(ErrorCode::MalformedKeyLine, std::move(text));
}

// Where reading the options stopped: at the first blank outside a value, or
// the end of the line; or, when `what` is set, the fault at `pos`.
struct OptionsEnd {
  std::size_t pos = 0;
  const char* what = nullptr;
};

OptionsEnd read_options(std::string_view line, std::size_t pos, std::vector<KeyOption>& out) {
  while (pos < line.size() && !is_blank(line[pos])) {
    if (line[pos] == ',') {  // an empty option
      ++pos;
      continue;
    }
    const std::size_t name_start = pos;
    while (pos < line.size() && !is_blank(line[pos]) && line[pos] != ',' && line[pos] != '=' &&
           line[pos] != '"')
      ++pos;
    if (pos < line.size() && line[pos] == '"') return {pos, "quote outside an option value"};
    if (pos == name_start) return {pos, "option without a name"};  // at its '='
    KeyOption& option = out.emplace_back();
    option.name.assign(line.substr(name_start, pos - name_start));
    if (pos == line.size() || line[pos] != '=') continue;  // a bare flag
    ++pos;
    if (pos == line.size() || line[pos] != '"') return {pos, "option value does not start with a quote"};
    const std::size_t open = pos++;
    std::string& value = option.value.emplace();
    for (;;) {
      if (pos == line.size()) return {open, "no closing quote for the option value"};
      const char c = line[pos++];
      if (c == '"') break;
      if (c == '\\' && pos < line.size() && line[pos] == '"') {
        value += '"';
        ++pos;
      } else {
        value += c;
      }
    }
    if (pos < line.size() && !is_blank(line[pos]) && line[pos] != ',')
      return {pos, "text after the closing quote of an option value"};
  }
  return {pos, nullptr};
}

}  // namespace

bool is_blank_or_comment_line(std::string_view line) {
  line = without_line_end(line);
  const std::size_t pos = skip_blanks(line, 0);
  return pos == line.size() || line[pos] == '#';
}

Result<KeyLine> parse_key_line(std::string_view line) {
  line = without_line_end(line);
  if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos) return malformed(nul, "NUL byte");
  if (const std::size_t lf = line.find('\n'); lf != std::string_view::npos)
    return malformed(lf, "line feed inside the line");

  std::size_t pos = skip_blanks(line, 0);
  if (pos == line.size()) return malformed(pos, "no key in a blank line");
  if (line[pos] == '#') return malformed(pos, "no key in a comment line");

  KeyLine entry;
  std::size_t end = field_end(line, pos);
  if (!internal::is_algorithm_name(line.substr(pos, end - pos))) {
    const std::size_t options_start = pos;
    const OptionsEnd options = read_options(line, pos, entry.options);
    if (options.what != nullptr) return malformed(options.pos, options.what);
    pos = skip_blanks(line, options.pos);
    if (pos == line.size()) return malformed(pos, "no key type after the options");
    end = field_end(line, pos);
    if (!internal::is_algorithm_name(line.substr(pos, end - pos))) {
      // One plain word may as well be a key type this library does not know
      // as a flag with the key type missing after it.
      const bool one_word = entry.options.size() == 1 && !entry.options[0].value &&
                            entry.options[0].name.size() == options.pos - options_start;
      if (one_word) return malformed(options_start, "not a key type, nor is the field after it");
      return malformed(pos, "unknown key type after the options");
    }
  }
  entry.type.assign(line.substr(pos, end - pos));

  pos = skip_blanks(line, end);
  if (pos == line.size()) return malformed(pos, "no base64 after the key type");
  end = field_end(line, pos);
  entry.base64.assign(line.substr(pos, end - pos));

  entry.comment.assign(line.substr(skip_blanks(line, end)));
  return Result<KeyLine>::success(std::move(entry));
}

}  // namespace sshwire
