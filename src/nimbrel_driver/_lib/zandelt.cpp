// Extended-frame transport and value codecs of the joint motors.
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "interop/bind.hpp"
#include "interop/call.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "motor_args.hpp"
#include "nimbrel/motor/codec.hpp"
#include "nimbrel/motor/protocol.hpp"
#include "nimbrel/motor/transport.hpp"

namespace py = pybind11;
namespace io = nimbrel::interop;
namespace motor = nimbrel::motor;
namespace shared = nimbrel::motor_shared;

namespace {

// Sends extended CAN frames to the joint motors through a python-can style bus, matches each reply
// to the motor it addresses, and also exposes numeric codecs for motor values. send_main builds a
// Message with the host's class and can drop frames already queued. It then sends the frame and
// polls recv in short slices until a frame from the expected motor arrives or the timeout runs
// out. The no-wait and retry entry points fetch send_extended_frame_main from the module globals
// on every call, so rebinding that name there changes what they call. Every bound function shares
// one read-only Host of interned names and constants through a captured shared pointer.
struct Host {
    py::object message_class;   // can.Message
    py::object can_error;       // can.CanError
    py::object transmission_error;
    py::dict globals;           // the module's: the host may rebind send_extended_frame_main there
    // Order must match the values passed at the Message call: arbitration_id, data, then
    // is_extended_id.
    py::tuple message_keywords = io::interned_names({"arbitration_id", "data", "is_extended_id"});
    py::tuple timeout_keyword = io::interned_names({"timeout"});
    // Paired positionally with {no_block_receive, verbose} in send_no_wait.
    py::tuple no_wait_keywords = io::interned_names({"block_receive", "verbose"});
    // Paired positionally with {block_receive, timeout, verbose} in send_with_retry.
    py::tuple retry_keywords = io::interned_names({"block_receive", "timeout", "verbose"});
    py::str send = io::interned("send");
    py::str recv = io::interned("recv");
    py::str send_main_name = io::interned("send_extended_frame_main");
    // A zero timeout lets recv return at once, so draining never waits on an empty bus.
    py::float_ drain_timeout = py::float_(0.0);
    py::int_ block_receive = py::int_(1);  // the value that makes a call wait
    // Passed by send_no_wait so send_main returns right after sending.
    py::int_ no_block_receive = py::int_(0);
};
using HostPtr = std::shared_ptr<const Host>;

// Placeholder data for no-wait and failed-retry results; PyList_SET_ITEM takes over each new
// reference, so no decref follows.
py::list eight_zeros() {
    py::list zeros(8);
    for (Py_ssize_t i = 0; i < 8; ++i) PyList_SET_ITEM(zeros.ptr(), i, PyLong_FromLong(0));
    return zeros;
}

// Used only for log output; each item is read as int64 and keeps its low 8 bits, so 256 logs as 0.
std::vector<std::uint8_t> byte_values(py::handle data) {
    std::vector<std::uint8_t> bytes;
    for (py::handle item : data) bytes.push_back(static_cast<std::uint8_t>(io::int64_of(item)));
    return bytes;
}

// recv(timeout=seconds) of a bound recv method.
py::object receive(const Host& host, py::handle recv, py::handle seconds) {
    return io::call(recv, {}, host.timeout_keyword, {seconds});
}

// Drops frames already waiting, so the reply accepted later answers this request
// and not an earlier one (a late status or an MIT reply nobody waited for).
void drop_waiting_frames(const Host& host, py::handle bus) {
    py::object recv = bus.attr(host.recv);
    // Stops at the first None from recv, which means the queue is empty, and otherwise after
    // kStaleFrameDrainLimit reads, so a busy bus cannot hold the sender here.
    for (int i = 0; i < motor::kStaleFrameDrainLimit; ++i) {
        if (receive(host, recv, host.drain_timeout).is_none()) return;
    }
}

// A waiting call with a real, non-positive timeout makes no read at all.
bool will_read(py::handle timeout) {
    // A timeout that does not convert to float has its error cleared and counts as a read. For
    // example, timeout 0 gives false, so there is no drain, and the wait loop reports a timeout on
    // its first pass.
    const double seconds = PyFloat_AsDouble(timeout.ptr());
    if (seconds == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return true;
    }
    return seconds > 0.0;
}

void send_on_bus(const Host& host, py::handle bus, py::handle arbitration_id, py::handle frame) {
    // Slot 0 is left free so that PY_VECTORCALL_ARGUMENTS_OFFSET lets the callee use it; bus is
    // self and frame the one argument, making the count 2.
    PyObject* args[] = {nullptr, bus.ptr(), frame.ptr()};
    PyObject* sent = PyObject_VectorcallMethod(host.send.ptr(), args + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (sent != nullptr) {
        Py_DECREF(sent);
        return;
    }
    py::error_already_set error;
    // Only CanError becomes a transmission error, chained to the original with the ID in eight hex
    // digits; any other exception propagates unchanged.
    if (!error.matches(host.can_error)) throw error;
    io::raise_from_handler(host.transmission_error, error.value(),
                           io::format("CAN message send failed (ID: 0x{:08X}): {}", arbitration_id, error.value()));
}

py::tuple send_main(const Host& host, py::handle bus, py::handle arbitration_id, py::handle data,
                    py::handle block_receive, py::handle timeout, py::handle verbose_flag,
                    py::handle expected_motor_id) {
    // Python equality with 1, so True waits as well, while 2 or 0 do not.
    const bool waiting = block_receive.equal(host.block_receive);
    if (waiting) shared::refuse_nan_timeout(timeout);
    // can.Message(arbitration_id=..., data=..., is_extended_id=True), whatever the host made of it.
    py::object frame = io::call(host.message_class, {}, host.message_keywords, {arbitration_id, data, Py_True});
    // The drain runs before the send, so a reply that arrives after the send can never be thrown
    // away.
    if (waiting && will_read(timeout)) drop_waiting_frames(host, bus);

    send_on_bus(host, bus, arbitration_id, frame);
    // The TX log line appears only after a successful send.
    const bool verbose = io::truthy(verbose_flag);
    if (verbose) {
        io::print_line(io::format("[TX] ID: 0x{:08X}, Data: {}", arbitration_id,
                                  py::str(motor::format_byte_list(byte_values(data)))));
    }
    // A no-wait call returns (0, eight zeros, 0) without reading.
    if (!waiting) return py::make_tuple(0, eight_zeros(), 0);

    // When the caller gives no motor id, it is derived from the low 64 bits of the request's
    // arbitration id.
    py::object expected_id = expected_motor_id.is_none()
                                 ? py::int_(motor::request_motor_id(io::low64_of(arbitration_id)))
                                 : py::reinterpret_borrow<py::object>(expected_motor_id);

    py::object recv = bus.attr(host.recv);
    const double time_start = io::wall_time();
    while (true) {
        py::float_ elapsed(io::wall_time() - time_start);
        // The subtraction is done on the Python timeout, so int or float both work; for example,
        // with timeout 0.5 and 0.2 s elapsed, 0.3 remains and recv gets receive_slice(0.3).
        const double remaining = io::real_number(io::checked(PyNumber_Subtract(timeout.ptr(), elapsed.ptr())));
        if (remaining <= 0) {
            if (verbose) {
                io::print_line(io::format(
                    "[TIMEOUT] Arbitration ID: 0x{:08X} no response received (timeout: {}s)", arbitration_id, timeout));
            }
            // A timeout returns (1, None, None), a different shape from the no-wait and
            // retry-failure tuples.
            return py::make_tuple(1, py::none(), py::none());
        }
        py::object rx = receive(host, recv, py::float_(motor::receive_slice(remaining)));
        // An empty slice just loops back, and the deadline is checked again at the top.
        if (rx.is_none()) continue;

        py::list rx_data;
        // The reply bytes are copied into a list, so the result holds plain items rather than the
        // message's data object.
        for (py::handle byte : rx.attr("data")) rx_data.append(byte);
        py::object rx_arbitration_id = rx.attr("arbitration_id");
        const std::uint64_t raw_id = io::low64_of(rx_arbitration_id);
        // A frame from another motor is consumed and dropped, not requeued.
        py::int_ rx_motor_id(motor::reply_motor_id(raw_id));
        if (verbose) {
            io::print_line(io::format("[RX] ID: 0x{:08X}, Data: {}", rx_arbitration_id,
                                      py::str(motor::format_byte_list(byte_values(rx_data)))));
            io::print_line(io::format("     Comm type: {}, Motor ID: {}, Expected ID: {}",
                                      motor::comm_type_of(raw_id), rx_motor_id, expected_id));
        }
        // Python equality, so a caller-supplied expected id only has to compare equal to the int.
        if (rx_motor_id.equal(expected_id)) return py::make_tuple(0, rx_data, rx_arbitration_id);
        if (verbose) {
            io::print_line(io::format(
                "     [IGNORED] Message from unexpected motor (expected ID:{}, received ID:{})", expected_id, rx_motor_id));
        }
    }
}

py::object send_no_wait(const Host& host, py::handle bus, py::handle arbitration_id, py::handle data,
                        py::handle verbose) {
    // Calling through the module global makes a rebound send_extended_frame_main take effect; only
    // the status, the first of three items, is returned.
    py::object result = io::call(io::global(host.globals, host.send_main_name), {bus, arbitration_id, data},
                                 host.no_wait_keywords, {host.no_block_receive, verbose});
    return std::move(io::unpack<3>(result)[0]);
}

py::tuple send_with_retry(const Host& host, py::handle bus, py::handle arbitration_id, py::handle data,
                          py::handle max_retries, py::handle timeout, py::handle verbose_flag) {
    const std::int64_t attempts = io::int64_of(max_retries, "max_retries");
    // If max_retries is 0 or less, the loop never runs, the NaN check is skipped, and the failure
    // tuple comes back at once.
    if (attempts > 0) shared::refuse_nan_timeout(timeout);
    const bool verbose = io::truthy(verbose_flag);
    const py::int_ success(0);
    // With attempts = 3, tries 0, 1 and 2 run, with a kRetryPause sleep after each of the first
    // two failures only.
    for (std::int64_t attempt = 0; attempt < attempts; ++attempt) {
        auto [state, rx_data, rx_id] = io::unpack<3>(io::call(io::global(host.globals, host.send_main_name),
                                                              {bus, arbitration_id, data}, host.retry_keywords,
                                                              {host.block_receive, timeout, verbose_flag}));
        // Only a status equal to 0 counts as success; any other value, including one from a
        // rebound main, is a failed try.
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
    // Failure returns (1, eight zeros, 0).
    return py::make_tuple(1, eight_zeros(), 0);
}

}  // namespace

NIMBREL_MODULE(zandelt, m) {
    m.doc() = "Extended CAN frames to the joint motors and their value codecs.";
    // Runs first because the Host built below reads m.attr("CANTransmissionError").
    io::import_exceptions(m, {"CANTransmissionError", "CANTimeoutError"});
    py::module_ can = py::module_::import("can");
    m.attr("can") = can;
    // Only the first four fields are given; the interned names and constants take their defaults.
    // The dict is the module's own, so later rebinding is visible through it.
    auto host = std::make_shared<Host>(Host{can.attr("Message"), can.attr("CanError"), m.attr("CANTransmissionError"),
                                            py::reinterpret_borrow<py::dict>(PyModule_GetDict(m.ptr()))});
    // Each lambda captures this const pointer, which keeps Host alive as long as the functions
    // exist.
    HostPtr h = host;

    io::def_function(
        m, "send_extended_frame_main",
        [h](py::object bus, py::object arbitration_id, py::object data, py::object block_receive, py::object timeout,
            py::object verbose, py::object expected_motor_id) {
            return send_main(*h, bus, arbitration_id, data, block_receive, timeout, verbose, expected_motor_id);
        },
        "Send one extended frame and optionally wait for the addressed motor's reply.", py::arg("bus"),
        py::arg("arbitration_id"), py::arg("data"), py::arg("block_receive") = 1,
        py::arg("timeout") = motor::kDefaultReplyTimeout, py::arg("verbose") = false,
        py::arg("expected_motor_id") = py::none());
    io::def_function(
        m, "send_extended_frame_no_wait",
        [h](py::object bus, py::object arbitration_id, py::object data, py::object verbose) {
            return send_no_wait(*h, bus, arbitration_id, data, verbose);
        },
        "Send one extended frame without waiting; returns 0.", py::arg("bus"), py::arg("arbitration_id"),
        py::arg("data"), py::arg("verbose") = false);
    io::def_function(
        m, "send_extended_frame_with_retry",
        [h](py::object bus, py::object arbitration_id, py::object data, py::object max_retries, py::object timeout,
            py::object verbose) { return send_with_retry(*h, bus, arbitration_id, data, max_retries, timeout, verbose); },
        "Send and wait, up to max_retries attempts.", py::arg("bus"), py::arg("arbitration_id"), py::arg("data"),
        py::arg("max_retries") = 3, py::arg("timeout") = motor::kDefaultReplyTimeout, py::arg("verbose") = false);

    io::def_function(
        m, "float_to_uint16",
        [](py::object value, py::object min, py::object max) { return py::int_(shared::uint16_code(value, min, max)); },
        "Map a value of [min, max] onto the code 0..65535.", py::arg("float_data"), py::arg("float_data_min"),
        py::arg("float_data_max"));
    io::def_function(
        m, "uint16_to_float",
        [](py::object code, py::object min_value, py::object max_value) {
            // Bounds first, as for float_to_uint16.
            const double max = io::real_number(max_value);
            const double min = io::real_number(min_value);
            return py::float_(motor::uint16_to_float(io::real_number(code), min, max));
        },
        "Map a 16-bit code back onto [min, max].", py::arg("uint16_data"), py::arg("float_data_min"),
        py::arg("float_data_max"));
    io::def_function(
        m, "float_to_P4hex",
        [](py::object value) {
            // An empty result means the value does not fit a single-precision float, and it is
            // reported as OverflowError.
            const auto bytes = motor::float_to_p4(io::real_number(value));
            if (!bytes) io::raise_text(PyExc_OverflowError, "float too large to pack with f format");
            return py::bytes(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        },
        "Four IEEE single bytes, least significant first.", py::arg("float_data"));
    io::def_function(
        m, "P4hex_to_float",
        [](py::object value) {
            // PyNumber_Index accepts ints and objects with __index__, and floats fail here with
            // TypeError.
            const py::object index = io::checked(PyNumber_Index(value.ptr()));
            // Wider than 64 bits is out of range too, not a failed cast.
            int overflow = 0;
            const long long raw = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
            if (raw == -1 && PyErr_Occurred()) throw py::error_already_set();
            // Values must be 0 through 0xFFFFFFFF, so -1 and 0x100000000 are both rejected.
            if (overflow || raw < 0 || raw > 0xFFFFFFFFLL) {
                io::raise_text(PyExc_OverflowError, "P4hex_data must be in 0..0xFFFFFFFF");
            }
            return py::float_(motor::p4_to_float(static_cast<std::uint32_t>(raw)));
        },
        "The single whose wire bytes the integer holds, most significant first.", py::arg("P4hex_data"));
}
