// The extended-frame transport of `zandelt` as other modules call it from C++.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "interop/c_api.hpp"
#include "interop/convert.hpp"

namespace nimbrel::interop {

struct TransportApi {
    static constexpr const char* kCapsuleName = "nimbrel_driver._lib.zandelt.TransportApi.v1";

    // The function object zandelt binds as send_extended_frame_main (a strong
    // reference): a caller whose attribute still holds it may call send_frame.
    PyObject* send_extended_frame_main;

    // send_extended_frame_main(bus, arbitration_id, bytes(data), block_receive=wait,
    // timeout=timeout, verbose=verbose, expected_motor_id=expected_motor_id)
    // with block_receive already 0 or 1: the result tuple, or nullptr.
    PyObject* (*send_frame)(PyObject* bus, std::uint32_t arbitration_id, const std::uint8_t* data, std::size_t size,
                            bool wait, PyObject* timeout, PyObject* verbose, PyObject* expected_motor_id);
};

// The transport's result tuple (state, rx_data, rx_arbitration_id).
inline py::object send_frame(const TransportApi& api, py::handle bus, std::uint32_t arbitration_id,
                             std::span<const std::uint8_t> data, bool wait, py::handle timeout, py::handle verbose,
                             py::handle expected_motor_id = py::none()) {
    return checked(api.send_frame(bus.ptr(), arbitration_id, data.data(), data.size(), wait, timeout.ptr(),
                                  verbose.ptr(), expected_motor_id.ptr()));
}

}  // namespace nimbrel::interop
