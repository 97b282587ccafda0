// Checks of what addresses the bus, made before a request goes out: one sent
// with a node id or a timeout it cannot use reaches a device.
#include "drathix.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "nimbrel/canopen/sdo.hpp"

namespace nimbrel::drathix {

namespace io = nimbrel::interop;
namespace co = nimbrel::canopen;

namespace {

// operator.index(node_id): the host's own TypeError for what is no integer.
py::object node_id_integer(py::handle node_id) { return io::checked(PyNumber_Index(node_id.ptr())); }

}  // namespace

py::int_ check_node_id(py::handle node_id) {
    const auto value = io::int64_within(node_id_integer(node_id));
    if (!value || !co::is_node_id(*value)) io::raise_text(PyExc_ValueError, kNodeIdRangeText);
    return py::int_(*value);
}

void set_receive_timeout(py::handle sock, py::handle timeout) {
    try {
        sock.attr("settimeout")(timeout);
        receive_deadline(timeout);
    } catch (...) {
        sock.attr("close")();
        throw;
    }
}

}  // namespace nimbrel::drathix
