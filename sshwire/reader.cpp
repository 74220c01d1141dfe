#include "sshwire/sshwire.h"
namespace sshwire {
SshPublicKey::SshPublicKey() = default;
SshPublicKey::SshPublicKey(SshPublicKey&&) noexcept = default;
SshPublicKey& SshPublicKey::operator=(SshPublicKey&&) noexcept = default;
SshPublicKey::~SshPublicKey() = default;
const SshCertificate* SshPublicKey::certificate() const { auto p = std::get_if<std::unique_ptr<SshCertificate>>(&body); return p ? p->get() : nullptr; }
Result<SshPublicKey> parse_public_key(Bytes) { return Result<SshPublicKey>::failure("unimplemented"); }
}
