// CiA 402 state of the lift drive's status word.
#include "holvaard.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "nimbrel/canopen/cia402.hpp"

namespace nimbrel::holvaard {

namespace io = nimbrel::interop;

void register_cia402_state(py::module_& m) {
    io::def_function(
        m, "parse_cia402_state",
        [](py::object statusword) {
            // Only the low 16 bits count; a negative word gives its two's complement.
            const py::object low =
                io::checked(PyNumber_And(int_parameter(statusword).ptr(), py::int_(0xFFFF).ptr()));
            return py::str(canopen::cia402_state_text(static_cast<std::uint16_t>(low.cast<long>())));
        },
        "The CiA 402 state name of a status word, or UNKNOWN(0x....).", py::arg("statusword"));
}

}  // namespace nimbrel::holvaard
