// Extended-frame transport and value codecs of the joint motors.
#include <cmath>
#include <vector>

#include "interop/interop.hpp"
#include "nimbrel/motor/codec.hpp"
#include "nimbrel/motor/transport.hpp"

namespace py = pybind11;
namespace io = nimbrel::interop;
namespace motor = nimbrel::motor;

namespace {

struct Host {
    py::object message_class;   // can.Message
    py::object can_error;       // can.CanError
    py::object transmission_error;
};

py::list eight_zeros() {
    py::list zeros(8);
    for (int i = 0; i < 8; ++i) zeros[i] = 0;
    return zeros;
}

std::vector<std::uint8_t> byte_values(py::handle data) {
    std::vector<std::uint8_t> bytes;
    for (py::handle item : data) bytes.push_back(static_cast<std::uint8_t>(item.cast<long>()));
    return bytes;
}

py::str byte_list_text(py::handle data) {
    return py::str(motor::format_byte_list(byte_values(data)));
}

// Drops frames already waiting, so the reply accepted later answers this request
// and not an earlier one (a late status or an MIT reply nobody waited for).
void drop_waiting_frames(py::handle bus) {
    py::object recv = bus.attr("recv");
    for (int i = 0; i < motor::kStaleFrameDrainLimit; ++i) {
        if (recv(py::arg("timeout") = 0.0).is_none()) return;
    }
}

// A waiting call with a real, non-positive timeout makes no read at all.
bool will_read(py::handle timeout) {
    const double seconds = PyFloat_AsDouble(timeout.ptr());
    if (seconds == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return true;
    }
    return seconds > 0.0;
}

void send_frame(const Host& host, py::handle bus, py::handle arbitration_id, py::handle frame) {
    try {
        bus.attr("send")(frame);
    } catch (py::error_already_set& e) {
        if (!e.matches(host.can_error)) throw;
        py::object error = e.value();
        e.restore();
        PyErr_Clear();
        py::object instance = host.transmission_error(
            io::format("CAN message send failed (ID: 0x{:08X}): {}", arbitration_id, error));
        PyException_SetContext(instance.ptr(), error.release().ptr());
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
        throw py::error_already_set();
    }
}

py::tuple send_main(const Host& host, py::handle bus, py::handle arbitration_id, py::handle data,
                    py::handle block_receive, py::handle timeout, py::handle verbose_flag,
                    py::handle expected_motor_id) {
    py::object frame = host.message_class(py::arg("arbitration_id") = arbitration_id, py::arg("data") = data,
                                          py::arg("is_extended_id") = true);
    const bool waiting = block_receive.equal(py::int_(1));
    if (waiting && will_read(timeout)) drop_waiting_frames(bus);

    send_frame(host, bus, arbitration_id, frame);
    const bool verbose = io::truthy(verbose_flag);
    if (verbose) io::print_line(io::format("[TX] ID: 0x{:08X}, Data: {}", arbitration_id, byte_list_text(data)));
    if (!waiting) return py::make_tuple(0, eight_zeros(), 0);

    py::object expected_id = expected_motor_id.is_none()
                                 ? py::reinterpret_steal<py::object>(PyNumber_And(arbitration_id.ptr(), py::int_(0xFF).ptr()))
                                 : py::reinterpret_borrow<py::object>(expected_motor_id);
    if (!expected_id) throw py::error_already_set();

    py::object recv = bus.attr("recv");
    const double time_start = io::wall_time();
    while (true) {
        py::float_ elapsed(io::wall_time() - time_start);
        auto remaining_obj = py::reinterpret_steal<py::object>(PyNumber_Subtract(timeout.ptr(), elapsed.ptr()));
        if (!remaining_obj) throw py::error_already_set();
        const double remaining = remaining_obj.cast<double>();
        if (remaining <= 0) {
            if (verbose) {
                io::print_line(io::format(
                    "[TIMEOUT] Arbitration ID: 0x{:08X} no response received (timeout: {}s)", arbitration_id, timeout));
            }
            return py::make_tuple(1, py::none(), py::none());
        }
        py::object rx = recv(py::arg("timeout") = motor::receive_slice(remaining));
        if (rx.is_none()) continue;

        py::list rx_data;
        for (py::handle byte : rx.attr("data")) rx_data.append(byte);
        py::object rx_arbitration_id = rx.attr("arbitration_id");
        const auto raw_id = rx_arbitration_id.cast<std::uint64_t>();
        py::int_ rx_motor_id(motor::reply_motor_id(raw_id));
        if (verbose) {
            io::print_line(io::format("[RX] ID: 0x{:08X}, Data: {}", rx_arbitration_id, byte_list_text(rx_data)));
            io::print_line(io::format("     Comm type: {}, Motor ID: {}, Expected ID: {}",
                                      motor::comm_type_of(raw_id), rx_motor_id, expected_id));
        }
        if (rx_motor_id.equal(expected_id)) return py::make_tuple(0, rx_data, rx_arbitration_id);
        if (verbose) {
            io::print_line(io::format(
                "     [IGNORED] Message from unexpected motor (expected ID:{}, received ID:{})", expected_id, rx_motor_id));
        }
    }
}

py::tuple send_with_retry(const Host& host, py::handle bus, py::handle arbitration_id, py::handle data,
                          py::handle max_retries, py::handle timeout, py::handle verbose_flag) {
    auto count_obj = py::reinterpret_steal<py::object>(PyNumber_Index(max_retries.ptr()));
    if (!count_obj) throw py::error_already_set();
    const long long attempts = count_obj.cast<long long>();
    const bool verbose = io::truthy(verbose_flag);
    for (long long attempt = 0; attempt < attempts; ++attempt) {
        py::tuple result = send_main(host, bus, arbitration_id, data, py::int_(1), timeout, verbose_flag, py::none());
        if (result[0].cast<int>() == 0) {
            if (verbose && attempt > 0) io::print_line(io::format("[SUCCESS] Attempt {} succeeded", attempt + 1));
            return py::make_tuple(result[0], result[1], result[2]);
        }
        if (attempt < attempts - 1) {
            if (verbose) io::print_line(io::format("[RETRY] Attempt {} timed out, retrying...", attempt + 1));
            io::sleep(motor::kRetryPause);
        }
    }
    if (verbose) io::print_line(io::format("[FAILED] All {} attempts failed", max_retries));
    return py::make_tuple(1, eight_zeros(), 0);
}

double real_number(py::handle value) {
    const double result = PyFloat_AsDouble(value.ptr());
    if (result == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return result;
}

py::int_ float_to_uint16(py::handle value, py::handle min, py::handle max) {
    const auto result = motor::float_to_uint16(real_number(value), real_number(min), real_number(max));
    switch (result.error) {
        case motor::CodecError::zero_range:
            PyErr_SetString(PyExc_ZeroDivisionError, "float division by zero");
            throw py::error_already_set();
        case motor::CodecError::not_a_number:
            PyErr_SetString(PyExc_ValueError, "cannot convert float NaN to integer");
            throw py::error_already_set();
        case motor::CodecError::none:
            break;
    }
    return py::int_(result.code);
}

}  // namespace

NIMBREL_MODULE(zandelt, m) {
    m.doc() = "Extended CAN frames to the joint motors and their value codecs.";
    io::import_exceptions(m, {"CANTransmissionError", "CANTimeoutError"});
    py::module_ can = py::module_::import("can");
    m.attr("can") = can;
    auto host = std::make_shared<Host>(Host{can.attr("Message"), can.attr("CanError"), m.attr("CANTransmissionError")});

    m.def(
        "send_extended_frame_main",
        [host](py::object bus, py::object arbitration_id, py::object data, py::object block_receive, py::object timeout,
               py::object verbose, py::object expected_motor_id) {
            return send_main(*host, bus, arbitration_id, data, block_receive, timeout, verbose, expected_motor_id);
        },
        py::arg("bus"), py::arg("arbitration_id"), py::arg("data"), py::arg("block_receive") = 1,
        py::arg("timeout") = 1.0, py::arg("verbose") = false, py::arg("expected_motor_id") = py::none(),
        "Send one extended frame and optionally wait for the addressed motor's reply.");
    m.def(
        "send_extended_frame_no_wait",
        [host](py::object bus, py::object arbitration_id, py::object data, py::object verbose) {
            py::tuple result = send_main(*host, bus, arbitration_id, data, py::int_(0), py::float_(1.0), verbose, py::none());
            return py::object(result[0]);
        },
        py::arg("bus"), py::arg("arbitration_id"), py::arg("data"), py::arg("verbose") = false,
        "Send one extended frame without waiting; returns 0.");
    m.def(
        "send_extended_frame_with_retry",
        [host](py::object bus, py::object arbitration_id, py::object data, py::object max_retries, py::object timeout,
               py::object verbose) {
            return send_with_retry(*host, bus, arbitration_id, data, max_retries, timeout, verbose);
        },
        py::arg("bus"), py::arg("arbitration_id"), py::arg("data"), py::arg("max_retries") = 3,
        py::arg("timeout") = 1.0, py::arg("verbose") = false,
        "Send and wait, up to max_retries attempts.");

    m.def("float_to_uint16", &float_to_uint16, py::arg("float_data"), py::arg("float_data_min"),
          py::arg("float_data_max"), "Map a value of [min, max] onto the code 0..65535.");
    m.def(
        "uint16_to_float",
        [](py::handle code, py::handle min, py::handle max) {
            return motor::uint16_to_float(real_number(code), real_number(min), real_number(max));
        },
        py::arg("uint16_data"), py::arg("float_data_min"), py::arg("float_data_max"),
        "Map a 16-bit code back onto [min, max].");
    m.def(
        "float_to_P4hex",
        [](py::handle value) {
            const auto bytes = motor::float_to_p4(real_number(value));
            if (!bytes) {
                PyErr_SetString(PyExc_OverflowError, "float too large to pack with f format");
                throw py::error_already_set();
            }
            return py::bytes(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        },
        py::arg("float_data"), "Four IEEE single bytes, least significant first.");
    m.def(
        "P4hex_to_float",
        [](py::handle value) {
            auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
            if (!index) throw py::error_already_set();
            const auto raw = index.cast<long long>();
            if (raw < 0 || raw > 0xFFFFFFFFLL) {
                PyErr_SetString(PyExc_OverflowError, "P4hex_data must be in 0..0xFFFFFFFF");
                throw py::error_already_set();
            }
            return motor::p4_to_float(static_cast<std::uint32_t>(raw));
        },
        py::arg("P4hex_data"), "The single whose wire bytes the integer holds, most significant first.");
}
