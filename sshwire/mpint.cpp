#include "sshwire/sshwire.h"
namespace sshwire {
std::size_t Mpint::magnitude_bits() const { return 0; }
}
