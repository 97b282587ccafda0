// UM CANopen servo drives: constants and module init. The operations live in
// drathix/ by concern; every socket is the host's, through the attribute
// `socket`, so a host (or a test) that rebinds it is obeyed.
#include "drathix/drathix.hpp"
#include "interop/interop.hpp"
#include "nimbrel/canopen/sdo.hpp"
#include "nimbrel/canopen/um_drive.hpp"

namespace py = pybind11;
namespace um = nimbrel::canopen::um;
namespace co = nimbrel::canopen;

NIMBREL_MODULE(drathix, m) {
    m.doc() = "UM CANopen servo drives: SDO client over raw CAN sockets, enable, speed and drive commands.";
    m.attr("socket") = py::module_::import("socket");

    m.attr("SDO_CMD_READ") = co::kSdoCmdRead;
    m.attr("SDO_CMD_WRITE_1BYTE") = co::kSdoCmdWrite1Byte;
    m.attr("SDO_CMD_WRITE_2BYTE") = co::kSdoCmdWrite2Byte;
    m.attr("SDO_CMD_WRITE_4BYTE") = co::kSdoCmdWrite4Byte;
    m.attr("SDO_RESP_WRITE_OK") = co::kSdoRespWriteOk;
    m.attr("SDO_TIMEOUT") = co::kSdoTimeoutS;
    m.attr("SAVE_WRITE_DELAY_S") = um::kSaveWriteDelayS;

    for (const auto& object : um::kObjects) {
        m.attr(object.name) = py::make_tuple(object.index, object.subindex);
    }
    m.attr("OD_TPDO1_COMM") = um::kTpdo1Comm;
    m.attr("OD_TPDO1_MAPPING") = um::kTpdo1Mapping;
    m.attr("MAP_I32_VELOCITY_SENSOR") = um::kMapVelocitySensor;
    m.attr("MAP_I32_POSITION_ACTUAL") = um::kMapPositionActual;

    m.attr("CW_SHUTDOWN") = um::kCwShutdown;
    m.attr("CW_SWITCH_ON") = um::kCwSwitchOn;
    m.attr("CW_ENABLE_OPERATION") = um::kCwEnableOperation;
    m.attr("CW_DISABLE_OPERATION") = um::kCwDisableOperation;
    m.attr("CW_CLEAR_FAULT") = um::kCwClearFault;
    m.attr("MODE_PROFILE_VELOCITY") = um::kModeProfileVelocity;
    m.attr("CONTROL_MODE_CANOPEN") = um::kControlModeCanopen;

    // The defaults of the SDO functions take SDO_TIMEOUT as it is now.
    nimbrel::drathix::register_sdo(m);
    nimbrel::drathix::register_commands(m);

    nimbrel::drathix::register_status(m);
    nimbrel::drathix::register_tpdo(m);
    nimbrel::drathix::register_scan(m);
}
