// The one way the joint-motor modules put a core frame on the bus: a call of
// the send_extended_frame_main they hold as a module attribute.
#pragma once

#include <array>

#include "interop/call.hpp"
#include "interop/convert.hpp"
#include "nimbrel/motor/protocol.hpp"

namespace nimbrel::motor_shared {

namespace py = pybind11;
namespace io = nimbrel::interop;

// The eight data bytes as the host's list of integers.
inline py::list data_list(const motor::FrameData& data) {
    py::list list(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), PyLong_FromLong(data[i]));
    }
    return list;
}

// send(bus, arbitration_id, data, block_receive=0|1, timeout=timeout, verbose=verbose
// [, expected_motor_id=expected]) unpacked as (state, rx_data, rx_arbitration_id).
inline std::array<py::object, 3> send_frame(py::handle send, py::handle bus, const motor::Frame& frame, bool wait,
                                            py::handle timeout, py::handle verbose,
                                            py::handle expected_motor_id = py::handle()) {
    // Made once, kept for the process's life.
    static PyObject* const keywords = io::interned_names({"block_receive", "timeout", "verbose"}).release().ptr();
    static PyObject* const keywords_expected =
        io::interned_names({"block_receive", "timeout", "verbose", "expected_motor_id"}).release().ptr();
    const py::int_ arbitration_id(frame.arbitration_id);
    const py::list data = data_list(frame.data);
    const py::int_ block_receive(wait ? 1 : 0);
    py::object result = expected_motor_id
                            ? io::call(send, {bus, arbitration_id, data}, keywords_expected,
                                       {block_receive, timeout, verbose, expected_motor_id})
                            : io::call(send, {bus, arbitration_id, data}, keywords, {block_receive, timeout, verbose});
    return io::unpack<3>(result);
}

}  // namespace nimbrel::motor_shared
