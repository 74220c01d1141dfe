// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/settings.h"

#include <algorithm>

#include "certificate_decoder/quoted_text.h"

namespace certificate_decoder {

namespace {

const Option* find_option(std::string_view name) {
  for (const auto& option : kOptions)
    if (option.name.view() == name) return &option;
  return nullptr;
}

CommandLine reject(std::string_view invocationName, std::string message) {
  CommandLine result;
  result.run = false;
  result.diagnostics = std::move(message);
  result.diagnostics += '\n';
  result.diagnostics += usage_text(invocationName);
  return result;
}

}  // namespace

std::string usage_text(std::string_view invocationName) {
  std::array<const Option*, kOptions.size()> sorted{};
  for (std::size_t i = 0; i < kOptions.size(); ++i) sorted[i] = &kOptions[i];
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name.view() < b->name.view(); });

  const Settings defaults;
  std::string text = "Usage of ";
  text += invocationName;
  text += ":\n";
  for (const Option* option : sorted) {
    text += "  -";
    text += option->name.view();
    text += " string\n    \t";
    text += option->help.view();
    const std::string_view byDefault = defaults.*(option->setting);
    if (!byDefault.empty()) {
      text += " (default ";
      append_quoted(text, byDefault);
      text += ')';
    }
    text += '\n';
  }
  return text;
}

CommandLine read_command_line(std::string_view invocationName,
                              std::span<const std::string_view> arguments) {
  CommandLine result;
  std::size_t next = 0;
  while (next < arguments.size()) {
    const std::string_view argument = arguments[next];
    if (argument.size() < 2 || argument[0] != '-') break;

    std::string_view name = argument.substr(1);
    if (name[0] == '-') {
      if (argument.size() == 2) break;  // "--" ends the options and is consumed
      name = argument.substr(2);
    }
    if (name[0] == '-' || name[0] == '=')
      return reject(invocationName, "bad flag syntax: " + std::string(argument));
    ++next;

    bool hasValue = false;
    std::string_view value;
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
      hasValue = true;
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }

    const Option* option = find_option(name);
    if (option == nullptr) {
      if (name == "h" || name == "help") {
        result.run = false;
        result.diagnostics = usage_text(invocationName);
        return result;
      }
      return reject(invocationName, "flag provided but not defined: -" + std::string(name));
    }

    if (!hasValue) {
      if (next == arguments.size())
        return reject(invocationName, "flag needs an argument: -" + std::string(name));
      value = arguments[next++];
    }
    result.settings.*(option->setting) = value;
  }
  return result;
}

}  // namespace certificate_decoder
