// CAN interface administration: discovery and state tests, enabling and
// disabling one or all interfaces through sudo, kernel driver loading and
// right/left channel pairing.
#include "interop/interop.hpp"
#include "pellquin/common.hpp"

namespace py = pybind11;
namespace io = nimbrel::interop;
namespace pq = nimbrel::pellquin;

NIMBREL_MODULE(pellquin, m) {
    m.doc() = "CAN interface administration through ip, lsmod, modprobe and sudo.";
    m.attr("log_output") = io::import_sibling(m, "sabrint").attr("log_output");
    // Looked up at each call, so a host (or a test) can point the sysfs fallback elsewhere.
    m.attr("os") = py::module_::import("os");
    // The driver constants come first: the other operations take their defaults from them.
    pq::register_driver(m);
    pq::register_discovery(m);
    pq::register_interface_commands(m);
    pq::register_batch(m);
    pq::register_pairing(m);
}
