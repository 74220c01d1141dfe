#include "sshwire/sshwire.h"
namespace sshwire {
Result<std::vector<std::uint8_t>> base64_decode(std::string_view) { return Result<std::vector<std::uint8_t>>::failure("unimplemented"); }
}
