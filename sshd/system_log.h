// SPDX-License-Identifier: Apache-2.0
// One line to the system log that never waits for it.
#pragma once

#include <string_view>

namespace sshd_principals {

// Sends `message` to the system log's socket at `socket_path` as
// syslog(3) would with openlog(tag, 0, ...): "<PRIORITY>Mmm dd hh:mm:ss
// TAG: MESSAGE", the time local. The send never waits: a logger that is
// missing, slow or whose queue is full loses the line, and the caller's
// other copy of it (standard error) is then the only one. A refusal must
// not wait on the system log while sshd holds a pre-authentication slot
// for it.
void send_to_system_log(const char* socket_path, int priority, std::string_view tag, std::string_view message);

}  // namespace sshd_principals
