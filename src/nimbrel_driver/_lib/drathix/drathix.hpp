// Shared by the files of the UM drive module: the registration of each
// concern, and the socket and SDO calls every operation goes through.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <utility>

#include "nimbrel/canopen/frame.hpp"
#include "nimbrel/canopen/um_drive.hpp"

namespace nimbrel::drathix {

namespace py = pybind11;

void register_sdo(py::module_& m);       // SDO client, frame and id helpers
void register_commands(py::module_& m);  // enable sequence, speed, stop, disable, alarm clear, ramps
void register_status(py::module_& m);    // status record, position, velocity, temperatures
void register_tpdo(py::module_& m);      // TPDO1 configuration, reception, decoding
void register_scan(py::module_& m);      // bus scan, verification, node-id change

inline constexpr const char* kNodeIdRangeText = "节点 ID 必须在 1-127 范围内";

// A node id the operations may address: the host's TypeError for what is no
// integer, ValueError (kNodeIdRangeText) outside 1..127. Returns the plain int
// that was tested: what goes out is built from it, never again from the
// host's object, whose own operators (`+`, `>>`, `==`) may answer otherwise.
py::int_ check_node_id(py::handle node_id);

// settimeout(timeout) on a socket just opened, before anything is sent: a
// value the socket refuses fails with the socket's own class and text, and
// None, which the socket takes, with the receive deadline's TypeError. On
// either refusal the socket is closed first.
void set_receive_timeout(py::handle sock, py::handle timeout);

// socket.socket(AF_CAN, SOCK_RAW, CAN_RAW) of the host's socket module as the
// module attribute `socket` holds it now; its errors pass through unchanged.
py::object open_raw_can_socket(const py::module_& m);

// bind((can_interface,)); an OS error closes the socket and becomes the
// RuntimeError "无法绑定 CAN 接口 {can_interface}: {e}" with the OS error as its
// context; any other error closes the socket and passes unchanged.
void bind_raw_can_socket(py::handle sock, py::handle can_interface);

// One recv(16). `timed_out` when the receive timed out; no `frame` for a read
// shorter than a kernel frame. Other receive errors pass unchanged.
struct Receipt {
    bool timed_out = false;
    std::optional<canopen::ReceivedFrame> frame;
};
Receipt receive_frame(py::handle sock);

// The wall-clock time `timeout` seconds from now, added as the host adds: a
// timeout that is no number fails with the host's own error.
double receive_deadline(py::handle timeout);

// Runs body(); the socket is closed on every way out, as `finally: sock.close()`.
template <class F>
auto closing(py::handle sock, F&& body) {
    try {
        auto result = std::forward<F>(body)();
        sock.attr("close")();
        return result;
    } catch (...) {
        sock.attr("close")();
        throw;
    }
}

// sdo_read_um / sdo_write_um as the module attributes hold them at the call,
// with `timeout` by keyword.
py::object sdo_read(const py::module_& m, py::handle can_interface, py::handle node_id,
                    const canopen::um::Object& object, py::handle timeout);
py::object sdo_write(const py::module_& m, py::handle can_interface, py::handle node_id,
                     const canopen::um::Object& object, py::handle value, int size, py::handle timeout);

// A protected parameter of the drive maker (size 2) written and made to take
// effect: write protection lifted, the parameter written, protection set
// again, each followed by SAVE_WRITE_DELAY_S as it is at that pause; then the
// restart (answer not awaited, 0.3 s) and 1.0 s for the drive to come back.
// False at the first write not confirmed, with nothing sent after it except,
// when the unlock or the parameter is not confirmed, the protection set again
// at once (after an unconfirmed unlock with a short timeout, best effort).
bool write_protected_parameter_and_restart(const py::module_& m, py::handle can_interface, py::handle node_id,
                                           const canopen::um::Object& parameter, py::handle value,
                                           py::handle timeout);

// The signed reading of a raw value, through the module's _decode_signed as
// the host has bound it.
inline py::object signed_value(const py::module_& m, py::handle raw, int bits) {
    return m.attr("_decode_signed")(raw, bits);
}

}  // namespace nimbrel::drathix
