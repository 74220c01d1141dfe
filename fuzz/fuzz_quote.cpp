// SPDX-License-Identifier: Apache-2.0
// The quoted text and the principals report against the plain reading in
// tests/tool/quote_reference.h. The input, whole, is a key id and a text to
// quote (by both plain-run scans); split on commas, it is a default role
// followed by the principals. Quoted texts, refusals and the log line must
// agree. (Printed principals are the certificate's bytes as they lie, with
// no fast path to compare.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "certificate_decoder/field_output.h"
#include "certificate_decoder/quoted_text.h"
#include "tests/tool/quote_reference.h"

namespace cd = certificate_decoder;

namespace {

[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "field output and reference disagree: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string want = quote_reference::quote(input);
  const bool wantRefused = quote_reference::refused(input);
  std::string got, portable;
  if (cd::append_quoted(got, input) != wantRefused) disagree("refusal");
  if (cd::append_quoted_portable(portable, input) != wantRefused) disagree("refusal, portable scan");
  if (got != want) disagree("quoted text");
  if (portable != want) disagree("quoted text, portable scan");

  sshwire::SshCertificate cert;
  cert.KeyId = input;
  const cd::FieldReport k = cd::plan_field(cert, "k", "ANY");
  if (k.fatal || k.message != "Returning Key ID: " + want || k.output != input) disagree("key id");

  // Each piece in a heap block of its own size, so that AddressSanitizer
  // sees a read past the end of any of them.
  std::vector<std::vector<char>> pieces(1);
  for (char ch : input) {
    if (ch == ',')
      pieces.emplace_back();
    else
      pieces.back().push_back(ch);
  }
  const std::string_view defaultRole(pieces[0].data(), pieces[0].size());
  if (pieces.size() > 1) {
    cert.ValidPrincipals.emplace();
    for (std::size_t i = 1; i < pieces.size(); ++i) cert.ValidPrincipals->emplace_back(pieces[i].data(), pieces[i].size());
  }

  std::string message = "Returning Valid Principals: []string";
  std::string refusal;
  if (!cert.ValidPrincipals) {
    message += "(nil)";
  } else {
    message += "{";
    for (const std::string_view& p : *cert.ValidPrincipals) {
      if (&p != &cert.ValidPrincipals->front()) message += ", ";
      message += quote_reference::quote(p);
      if (p != defaultRole && refusal.empty()) refusal = quote_reference::refusal(p);
    }
    message += "}";
  }
  if (!refusal.empty()) message = refusal;
  const cd::FieldReport p = cd::plan_field(cert, "p", defaultRole);
  if (p.fatal != !refusal.empty()) disagree("principals refusal");
  if (p.message != message) disagree("principals log line");
  if (!p.fatal && !p.perLine) disagree("principals printed as one field");
  return 0;
}
