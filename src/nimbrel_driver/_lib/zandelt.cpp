// Extended-frame transport and value codecs of the joint motors.
#include <array>
#include <cmath>
#include <vector>

#include "interop/c_api.hpp"
#include "interop/convert.hpp"
#include "interop/fastcall.hpp"
#include "interop/interop.hpp"
#include "interop/motor_args.hpp"
#include "interop/transport_api.hpp"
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
    py::tuple message_keywords = io::interned_names({"arbitration_id", "data", "is_extended_id"});
    py::tuple timeout_keyword = io::interned_names({"timeout"});
    py::str send = io::interned("send");
    py::str recv = io::interned("recv");
    py::float_ drain_timeout = py::float_(0.0);
    py::int_ block_receive = py::int_(1);  // the value that makes a call wait
    py::int_ no_block_receive = py::int_(0);
    py::float_ unused_timeout = py::float_(1.0);
    // The module's globals and its own send_extended_frame_main: the host's
    // operations call the function the module holds at the time of the call.
    py::dict globals;
    py::object own_send_main;
    py::str send_main_name = io::interned("send_extended_frame_main");
    py::tuple no_wait_keywords = io::interned_names({"block_receive", "verbose"});
    py::tuple retry_keywords = io::interned_names({"block_receive", "timeout", "verbose"});
};

// The transport's state for the C entry points; set once by the module's init.
const Host* c_api_host = nullptr;

py::list eight_zeros() {
    PyObject* zeros = PyList_New(8);
    if (zeros == nullptr) throw py::error_already_set();
    for (Py_ssize_t i = 0; i < 8; ++i) PyList_SET_ITEM(zeros, i, PyLong_FromLong(0));
    return py::reinterpret_steal<py::list>(zeros);
}

std::vector<std::uint8_t> byte_values(py::handle data) {
    std::vector<std::uint8_t> bytes;
    for (py::handle item : data) bytes.push_back(static_cast<std::uint8_t>(item.cast<long>()));
    return bytes;
}

// can.Message(arbitration_id=..., data=..., is_extended_id=True), built by its own __init__.
py::object new_message(const Host& host, py::handle arbitration_id, py::handle data) {
    PyObject* args[] = {nullptr, arbitration_id.ptr(), data.ptr(), Py_True};
    return io::construct(host.message_class, args + 1, 0, host.message_keywords.ptr());
}

// recv(timeout=seconds) of a bound recv method.
py::object receive(const Host& host, py::handle recv, py::handle seconds) {
    PyObject* args[] = {nullptr, seconds.ptr()};
    return io::checked(
        PyObject_Vectorcall(recv.ptr(), args + 1, PY_VECTORCALL_ARGUMENTS_OFFSET, host.timeout_keyword.ptr()));
}

// Drops frames already waiting, so the reply accepted later answers this request
// and not an earlier one (a late status or an MIT reply nobody waited for).
void drop_waiting_frames(const Host& host, py::handle bus) {
    py::object recv = bus.attr(host.recv);
    for (int i = 0; i < motor::kStaleFrameDrainLimit; ++i) {
        if (receive(host, recv, host.drain_timeout).is_none()) return;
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

void send_on_bus(const Host& host, py::handle bus, py::handle arbitration_id, py::handle frame) {
    PyObject* args[] = {nullptr, bus.ptr(), frame.ptr()};
    PyObject* sent = PyObject_VectorcallMethod(host.send.ptr(), args + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (sent != nullptr) {
        Py_DECREF(sent);
        return;
    }
    py::error_already_set error;
    if (!error.matches(host.can_error)) throw error;
    io::raise_from_handler(host.transmission_error, error.value(),
                           io::format("CAN message send failed (ID: 0x{:08X}): {}", arbitration_id, error.value()));
}

// Sends the frame built from arbitration_id and the data, then waits for the
// reply when `waiting`. `data_text` gives the data as the [TX] line shows it.
template <class DataText>
py::tuple send_message(const Host& host, py::handle bus, py::handle arbitration_id, py::handle frame, bool waiting,
                       py::handle timeout, py::handle verbose_flag, py::handle expected_motor_id, DataText&& data_text) {
    if (waiting && will_read(timeout)) drop_waiting_frames(host, bus);

    send_on_bus(host, bus, arbitration_id, frame);
    const bool verbose = io::truthy(verbose_flag);
    if (verbose) io::print_line(io::format("[TX] ID: 0x{:08X}, Data: {}", arbitration_id, data_text()));
    if (!waiting) return py::make_tuple(0, eight_zeros(), 0);

    py::object expected_id = expected_motor_id.is_none()
                                 ? io::checked(PyNumber_And(arbitration_id.ptr(), py::int_(0xFF).ptr()))
                                 : py::reinterpret_borrow<py::object>(expected_motor_id);

    py::object recv = bus.attr(host.recv);
    const double time_start = io::wall_time();
    while (true) {
        py::float_ elapsed(io::wall_time() - time_start);
        const double remaining = io::checked(PyNumber_Subtract(timeout.ptr(), elapsed.ptr())).cast<double>();
        if (remaining <= 0) {
            if (verbose) {
                io::print_line(io::format(
                    "[TIMEOUT] Arbitration ID: 0x{:08X} no response received (timeout: {}s)", arbitration_id, timeout));
            }
            return py::make_tuple(1, py::none(), py::none());
        }
        py::object rx = receive(host, recv, py::float_(motor::receive_slice(remaining)));
        if (rx.is_none()) continue;

        py::list rx_data;
        for (py::handle byte : rx.attr("data")) rx_data.append(byte);
        py::object rx_arbitration_id = rx.attr("arbitration_id");
        const auto raw_id = rx_arbitration_id.cast<std::uint64_t>();
        py::int_ rx_motor_id(motor::reply_motor_id(raw_id));
        if (verbose) {
            io::print_line(io::format("[RX] ID: 0x{:08X}, Data: {}", rx_arbitration_id,
                                      py::str(motor::format_byte_list(byte_values(rx_data)))));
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

// send_extended_frame_main with the arguments as the host passed them.
py::tuple send_main(const Host& host, py::handle bus, py::handle arbitration_id, py::handle data,
                    py::handle block_receive, py::handle timeout, py::handle verbose, py::handle expected_motor_id) {
    py::object frame = new_message(host, arbitration_id, data);
    const bool waiting = block_receive.equal(host.block_receive);
    return send_message(host, bus, arbitration_id, frame, waiting, timeout, verbose, expected_motor_id,
                        [&] { return py::str(motor::format_byte_list(byte_values(data))); });
}

// The same from C++: the data as bytes, block_receive already 0 or 1.
PyObject* send_frame_entry(PyObject* bus, std::uint32_t arbitration_id, const std::uint8_t* data, std::size_t size,
                           bool wait, PyObject* timeout, PyObject* verbose, PyObject* expected_motor_id) {
    return io::c_api_guard<PyObject*>(nullptr, [&] {
        const Host& host = *c_api_host;
        const py::int_ id(arbitration_id);
        // The frame takes a new bytearray as its data as it is, where a list would be copied.
        py::object bytes = io::checked(PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(data),
                                                                     static_cast<Py_ssize_t>(size)));
        py::object frame = new_message(host, id, bytes);
        return send_message(host, bus, id, frame, wait, timeout, verbose, expected_motor_id, [&] {
                   return py::str(motor::format_byte_list({data, size}));
               })
            .release()
            .ptr();
    });
}

io::TransportApi c_api{nullptr, &send_frame_entry};

// The module's send_extended_frame_main as it is now, or an empty object while
// it is still the module's own function.
py::object rebound_send_main(const Host& host) {
    PyObject* current = PyDict_GetItemWithError(host.globals.ptr(), host.send_main_name.ptr());
    if (current == host.own_send_main.ptr()) return py::object();
    if (current != nullptr) return py::reinterpret_borrow<py::object>(current);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", host.send_main_name.ptr());
    throw py::error_already_set();
}

py::object send_no_wait(const Host& host, py::handle bus, py::handle arbitration_id, py::handle data,
                        py::handle verbose) {
    if (py::object send = rebound_send_main(host)) {
        py::object result = io::call(send, {bus, arbitration_id, data}, host.no_wait_keywords,
                                     {host.no_block_receive, verbose});
        return std::move(io::unpack<3>(result)[0]);
    }
    py::tuple result = send_main(host, bus, arbitration_id, data, host.no_block_receive, host.unused_timeout, verbose,
                                 py::none());
    return result[0];
}

std::array<py::object, 3> send_waiting(const Host& host, py::handle bus, py::handle arbitration_id, py::handle data,
                                       py::handle timeout, py::handle verbose) {
    if (py::object send = rebound_send_main(host)) {
        return io::unpack<3>(io::call(send, {bus, arbitration_id, data}, host.retry_keywords,
                                      {host.block_receive, timeout, verbose}));
    }
    py::tuple result = send_main(host, bus, arbitration_id, data, host.block_receive, timeout, verbose, py::none());
    return {result[0], result[1], result[2]};
}

py::tuple send_with_retry(const Host& host, py::handle bus, py::handle arbitration_id, py::handle data,
                          py::handle max_retries, py::handle timeout, py::handle verbose_flag) {
    const long long attempts = io::checked(PyNumber_Index(max_retries.ptr())).cast<long long>();
    const bool verbose = io::truthy(verbose_flag);
    const py::int_ success(0);
    for (long long attempt = 0; attempt < attempts; ++attempt) {
        auto [state, rx_data, rx_id] = send_waiting(host, bus, arbitration_id, data, timeout, verbose_flag);
        if (state.equal(success)) {
            if (verbose && attempt > 0) io::print_line(io::format("[SUCCESS] Attempt {} succeeded", attempt + 1));
            return py::make_tuple(state, rx_data, rx_id);
        }
        if (attempt < attempts - 1) {
            if (verbose) io::print_line(io::format("[RETRY] Attempt {} timed out, retrying...", attempt + 1));
            io::sleep(motor::kRetryPause);
        }
    }
    if (verbose) io::print_line(io::format("[FAILED] All {} attempts failed", max_retries));
    return py::make_tuple(1, eight_zeros(), 0);
}

}  // namespace

NIMBREL_MODULE(zandelt, m) {
    m.doc() = "Extended CAN frames to the joint motors and their value codecs.";
    io::import_exceptions(m, {"CANTransmissionError", "CANTimeoutError"});
    py::module_ can = py::module_::import("can");
    m.attr("can") = can;
    // Lives as long as the process: the C entry points published below use it.
    auto* host = new Host{can.attr("Message"), can.attr("CanError"), m.attr("CANTransmissionError")};
    host->globals = py::reinterpret_borrow<py::dict>(PyModule_GetDict(m.ptr()));
    c_api_host = host;

    // Bound through the fast calling convention: the hot path of every command.
    io::def_function(
        m, "send_extended_frame_main",
        {{"bus", {}}, {"arbitration_id", {}}, {"data", {}}, {"block_receive", py::int_(1)}, {"timeout", py::float_(1.0)},
         {"verbose", py::bool_(false)}, {"expected_motor_id", py::none()}},
        "Send one extended frame and optionally wait for the addressed motor's reply.",
        [host](const auto& a) { return send_main(*host, a[0], a[1], a[2], a[3], a[4], a[5], a[6]); });
    io::def_function(
        m, "send_extended_frame_no_wait", {{"bus", {}}, {"arbitration_id", {}}, {"data", {}}, {"verbose", py::bool_(false)}},
        "Send one extended frame without waiting; returns 0.",
        [host](const auto& a) { return send_no_wait(*host, a[0], a[1], a[2], a[3]); });
    io::def_function(
        m, "send_extended_frame_with_retry",
        {{"bus", {}}, {"arbitration_id", {}}, {"data", {}}, {"max_retries", py::int_(3)}, {"timeout", py::float_(1.0)},
         {"verbose", py::bool_(false)}},
        "Send and wait, up to max_retries attempts.",
        [host](const auto& a) { return send_with_retry(*host, a[0], a[1], a[2], a[3], a[4], a[5]); });

    io::def_function(m, "float_to_uint16", {{"float_data", {}}, {"float_data_min", {}}, {"float_data_max", {}}},
                     "Map a value of [min, max] onto the code 0..65535.",
                     [](const auto& a) { return py::int_(io::uint16_code(a[0], a[1], a[2])); });
    io::def_function(m, "uint16_to_float", {{"uint16_data", {}}, {"float_data_min", {}}, {"float_data_max", {}}},
                     "Map a 16-bit code back onto [min, max].", [](const auto& a) {
                         // Bounds first, as for float_to_uint16.
                         const double max = io::real_number(a[2]);
                         const double min = io::real_number(a[1]);
                         return py::float_(motor::uint16_to_float(io::real_number(a[0]), min, max));
                     });
    io::def_function(m, "float_to_P4hex", {{"float_data", {}}}, "Four IEEE single bytes, least significant first.",
                     [](const auto& a) {
                         const auto bytes = motor::float_to_p4(io::real_number(a[0]));
                         if (!bytes) io::raise_text(PyExc_OverflowError, "float too large to pack with f format");
                         return py::bytes(reinterpret_cast<const char*>(bytes->data()), bytes->size());
                     });
    io::def_function(m, "P4hex_to_float", {{"P4hex_data", {}}},
                     "The single whose wire bytes the integer holds, most significant first.", [](const auto& a) {
                         const py::object index = io::checked(PyNumber_Index(a[0]));
                         // Wider than 64 bits is out of range too, not a failed cast.
                         int overflow = 0;
                         const long long raw = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
                         if (raw == -1 && PyErr_Occurred()) throw py::error_already_set();
                         if (overflow || raw < 0 || raw > 0xFFFFFFFFLL) {
                             io::raise_text(PyExc_OverflowError, "P4hex_data must be in 0..0xFFFFFFFF");
                         }
                         return py::float_(motor::p4_to_float(static_cast<std::uint32_t>(raw)));
                     });

    host->own_send_main = m.attr("send_extended_frame_main");
    c_api.send_extended_frame_main = host->own_send_main.inc_ref().ptr();
    io::publish_c_api(m, &c_api);
}
