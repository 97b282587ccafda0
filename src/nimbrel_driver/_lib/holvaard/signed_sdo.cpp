// Signed 32-bit object access through the UM drive module's SDO client, and
// the typed-parameter conversions of the lift module.
#include <cstdint>

#include "holvaard.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "nimbrel/canopen/lift.hpp"
#include "nimbrel/canopen/values.hpp"

namespace nimbrel::holvaard {

namespace io = nimbrel::interop;
namespace co = nimbrel::canopen;

// An exact int is returned as the same object. Other numbers, including bool and int subclasses,
// become plain ints by int(): True gives 1, 2.9 gives 2, -2.9 gives -2. A NaN or infinite float
// raises the host's ValueError or OverflowError.
py::object int_parameter(py::handle value) {
    if (PyLong_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    if (PyNumber_Check(value.ptr())) return io::checked(PyNumber_Long(value.ptr()));
    // No number: the host's own text for what cannot be an integer.
    return io::checked(PyNumber_Index(value.ptr()));
}

// An exact float is returned as is. Any other real number becomes a new float, so 3 becomes 3.0.
py::object float_parameter(py::handle value) {
    if (PyFloat_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    return py::float_(io::real_number(value));
}

// Only an exact str passes. Anything else raises TypeError naming the function, the argument and
// the type, for example "sdo_read_i32() argument 'can_interface' must be str, not NoneType".
py::object str_parameter(py::handle value, const char* function, const char* name) {
    if (PyUnicode_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    io::raise(py::handle(PyExc_TypeError),
              io::format("{}() argument '{}' must be str, not {}", function, name,
                         py::type::handle_of(value).attr("__name__")));
}

namespace {

// None passes through, so a failed read stays None after to_i32. Values that fit in 64 bits are
// handled by the core conversion.
py::object to_i32(py::handle raw) {
    if (raw.is_none()) return py::none();
    const py::object value = int_parameter(raw);
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // -1 is also a valid result, so only a pending error marks a failed conversion.
    if (small == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (!overflow) return py::int_(co::to_i32(small));
    // Wider than 64 bits: the same single subtraction on the host's ints.
    if (overflow > 0) return io::checked(PyNumber_Subtract(value.ptr(), py::int_(co::kI32Span).ptr()));
    // A negative value beyond 64 bits is returned unchanged.
    return value;
}

}  // namespace

// Both SDO wrappers call sdo_read_um, sdo_write_um and to_i32 through this module's attributes at
// each call, so rebinding them on the module takes effect.
void register_signed_sdo(py::module_& m) {
    io::def_function(m, "to_i32", [](py::object raw) { return to_i32(raw); },
                     "Signed 32-bit reading of an unsigned SDO value; None stays None.", py::arg("raw"));
    io::def_function(
        m, "sdo_read_i32",
        [m](py::object can_interface, py::object node_id, py::object index, py::object subindex, py::object timeout) {
            // All parameters are converted in argument order before sdo_read_um is called, so a
            // bad timeout raises before any transfer.
            const py::object name = str_parameter(can_interface, "sdo_read_i32", "can_interface");
            const py::object node = int_parameter(node_id);
            const py::object object_index = int_parameter(index);
            const py::object object_subindex = int_parameter(subindex);
            const py::object seconds = float_parameter(timeout);
            const py::object raw =
                m.attr("sdo_read_um")(name, node, object_index, object_subindex, py::arg("timeout") = seconds);
            // A None result from a failed read stays None here.
            return m.attr("to_i32")(raw);
        },
        "Read one object of the lift drive as a signed 32-bit int; None when the read failed.",
        py::arg("can_interface"), py::arg("node_id"), py::arg("index"), py::arg("subindex") = 0,
        py::arg("timeout") = co::lift::kSdoTimeoutS);
    io::def_function(
        m, "sdo_write_i32",
        [m](py::object can_interface, py::object node_id, py::object index, py::object subindex, py::object value,
            py::object size, py::object timeout) {
            // Every parameter is converted before the transfer. The value may be negative and is
            // handed to sdo_write_um as a plain int.
            const py::object name = str_parameter(can_interface, "sdo_write_i32", "can_interface");
            const py::object node = int_parameter(node_id);
            const py::object object_index = int_parameter(index);
            const py::object object_subindex = int_parameter(subindex);
            const py::object object_value = int_parameter(value);
            const py::object bytes = int_parameter(size);
            const py::object seconds = float_parameter(timeout);
            // The write's result is returned unchanged, with the timeout passed by keyword.
            return m.attr("sdo_write_um")(name, node, object_index, object_subindex, object_value, bytes,
                                          py::arg("timeout") = seconds);
        },
        "Write a (signed) value into one object of the lift drive; True when the drive acknowledged.",
        py::arg("can_interface"), py::arg("node_id"), py::arg("index"), py::arg("subindex"), py::arg("value"),
        py::arg("size"), py::arg("timeout") = co::lift::kSdoTimeoutS);
}

}  // namespace nimbrel::holvaard
