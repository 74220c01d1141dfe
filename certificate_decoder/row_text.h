// SPDX-License-Identifier: Apache-2.0
// Texts of constant tables, held in their rows: sshwire's RowText.
#pragma once

#include "sshwire/cursor.h"

namespace certificate_decoder {

using sshwire::RowText;

}  // namespace certificate_decoder
