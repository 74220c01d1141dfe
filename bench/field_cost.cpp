// SPDX-License-Identifier: Apache-2.0
// Runs one part of the field output a given number of times, so that
// callgrind, with two runs of different sizes, gives its instructions per
// byte or per principal. Standard output and the log go wherever the caller
// sends file descriptors 1 and 2 (/dev/null, normally).
//
//   field_cost quote LENGTH REPETITIONS      plan_field for the key id, a
//                                            plain text of LENGTH bytes
//   field_cost list COUNT LENGTH REPETITIONS append_principals for COUNT
//                                            principals of LENGTH bytes
//   field_cost plan COUNT LENGTH REPETITIONS plan_field for those, none
//                                            of them the default role
//   field_cost hidden COUNT LENGTH REPETITIONS
//                                            plan_field for COUNT copies of
//                                            the default role: the list
//                                            rendering alone, nothing printed
//   field_cost print COUNT LENGTH            print_field for those
//   field_cost cert SIZE LENGTH              writes the base64 text of a
//                                            certificate of SIZE bytes padded
//                                            with principals of LENGTH bytes
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificate_decoder/field_output.h"
#include "padded_cert.h"

namespace cd = certificate_decoder;

namespace {

std::size_t number(const char* text) { return std::strtoul(text, nullptr, 10); }

// COUNT distinct principals of LENGTH plain bytes each.
std::vector<std::string> principals(std::size_t count, std::size_t length) {
  std::vector<std::string> names(count, std::string(length, 'u'));
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = length;
    for (std::size_t v = i; v != 0 && at != 0; v /= 10) names[i][--at] = static_cast<char>('0' + v % 10);
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string_view mode = argv[1];
  if (mode == "quote" && argc == 4) {
    const std::string text(number(argv[2]), 'u');
    sshwire::SshCertificate cert;
    cert.KeyId = text;
    std::size_t size = 0;
    for (std::size_t i = number(argv[3]); i != 0; --i) size += cd::plan_field(cert, "k", "ANY").message.size();
    return size % (text.size() + 20) == 0 ? 0 : 1;
  }
  if (mode == "hidden" && argc == 5) {
    const std::string role(number(argv[3]), 'u');
    sshwire::SshCertificate cert;
    cert.ValidPrincipals.emplace(number(argv[2]), role);
    std::size_t size = 0;
    for (std::size_t i = number(argv[4]); i != 0; --i) size += cd::plan_field(cert, "p", role).message.size();
    return size == 0 ? 1 : 0;
  }
  if (((mode == "list" || mode == "plan") && argc == 5) || (mode == "print" && argc == 4)) {
    const std::vector<std::string> names = principals(number(argv[2]), number(argv[3]));
    sshwire::SshCertificate cert;
    cert.ValidPrincipals.emplace(names.begin(), names.end());
    if (mode == "print") {
      cd::print_field(cert, "p", "ANY");
      return 0;
    }
    if (mode == "plan") {
      std::size_t size = 0;
      for (std::size_t i = number(argv[4]); i != 0; --i) size += cd::plan_field(cert, "p", "ANY").message.size();
      return size == 0 ? 1 : 0;
    }
    std::string out;
    for (std::size_t i = number(argv[4]); i != 0; --i) {
      out.clear();
      cd::append_principals(out, cert.ValidPrincipals);
    }
    return out.empty() ? 1 : 0;
  }
  if (mode == "cert" && argc == 4) {
    const int length = static_cast<int>(number(argv[3]));
    const std::string line = wire::base64(bench::padded_certificate(number(argv[2]), length).blob());
    return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
  }
  return 2;
}
