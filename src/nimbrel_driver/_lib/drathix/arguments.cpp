// Checks of what addresses the bus, made before a socket is opened: a request
// that goes out with a node id or a timeout it cannot use reaches a device.
#include "drathix.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "nimbrel/canopen/sdo.hpp"

namespace nimbrel::drathix {

namespace io = nimbrel::interop;
namespace co = nimbrel::canopen;

void check_node_id(py::handle node_id) {
    // The host's own TypeError text for what is no integer.
    const auto value = io::int64_within(io::checked(PyNumber_Index(node_id.ptr())));
    if (!value || !co::is_node_id(*value)) io::raise_text(PyExc_ValueError, kNodeIdRangeText);
}

void check_timeout(py::handle timeout) {
    // The host socket type's own parser, without a socket: an instance that
    // has no descriptor refuses a bad value with the socket's class and text,
    // and fails on the missing descriptor only once the value has passed.
    const py::object socket_type = py::module_::import("_socket").attr("socket");
    const py::object unopened = socket_type.attr("__new__")(socket_type);
    try {
        unopened.attr("settimeout")(timeout);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
    }
    // The socket takes None (no timeout); the deadline cannot.
    receive_deadline(timeout);
}

}  // namespace nimbrel::drathix
