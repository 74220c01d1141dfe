#include "sshwire/sshwire.h"
namespace sshwire {
std::size_t coordinate_size(Curve c) { return c == Curve::P256 ? 32 : c == Curve::P384 ? 48 : 66; }
std::string_view curve_name(Curve c) { return c == Curve::P256 ? "nistp256" : c == Curve::P384 ? "nistp384" : "nistp521"; }
bool is_valid_point(Curve, Bytes) { return false; }
}
