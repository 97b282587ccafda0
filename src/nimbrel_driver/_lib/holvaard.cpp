// CANopen lift drive: its CiA 402 vocabulary as module constants, the state
// decoder and signed SDO access through the UM drive module's SDO client.
#include "holvaard/digital_inputs.hpp"
#include "holvaard/holvaard.hpp"
#include "interop/interop.hpp"
#include "nimbrel/canopen/lift.hpp"

namespace py = pybind11;
namespace lift = nimbrel::canopen::lift;

NIMBREL_MODULE(holvaard, m) {
    m.doc() = "CANopen lift drive: CiA 402 constants, state decoding and signed 32-bit SDO access.";
    // Every transfer goes through these, looked up at each call.
    const py::module_ drathix = nimbrel::interop::import_sibling(m, "drathix");
    m.attr("sdo_read_um") = drathix.attr("sdo_read_um");
    m.attr("sdo_write_um") = drathix.attr("sdo_write_um");

    for (const auto& c : lift::kObjectIndexes) m.attr(c.name) = c.value;
    py::dict inputs;
    for (const auto& c : lift::kDigitalInputConfig) inputs[py::int_(c.channel)] = c.index;
    m.attr("DI_CONFIG_INDICES") = inputs;
    for (const auto& c : lift::kModes) m.attr(c.name) = c.value;
    for (const auto& c : lift::kControlWordBits) m.attr(c.name) = c.value;
    for (const auto& c : lift::kCommands) m.attr(c.name) = c.value;
    m.attr("CW_POSITION_MOVE") = lift::kCwPositionMove;
    for (const auto& c : lift::kStatusValues) m.attr(c.name) = c.value;

    nimbrel::holvaard::register_signed_sdo(m);
    nimbrel::holvaard::register_digital_inputs(m);
    nimbrel::holvaard::register_cia402_state(m);
}
