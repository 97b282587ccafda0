// Joint-motor management: status, enable and stop, parameters, control mode,
// zero range, telemetry, mechanical zero and CAN id change.
#include <string>
#include <vector>

#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "interop/motor_args.hpp"
#include "interop/transport_api.hpp"
#include "nimbrel/motor/codec.hpp"
#include "nimbrel/motor/protocol.hpp"

namespace py = pybind11;
namespace io = nimbrel::interop;
namespace motor = nimbrel::motor;
using namespace pybind11::literals;

namespace {

struct Host {
    py::module_ self;         // own module: motor_conf and the operations are looked up at call time
    // zandelt's transport, called in place of the module's send_extended_frame_main
    // for as long as that is zandelt's own function.
    const io::TransportApi* transport;
    py::dict mode_map;        // mode name or RUN_MODE value -> RUN_MODE value
    py::dict globals;         // the module's, for the services the host may rebind
    py::str send_name = io::interned("send_extended_frame_main");
    py::str log_name = io::interned("log_output");

    py::object global(const py::str& name) const {
        PyObject* value = PyDict_GetItemWithError(globals.ptr(), name.ptr());
        if (value) return py::reinterpret_borrow<py::object>(value);
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
        throw py::error_already_set();
    }
};

using HostPtr = std::shared_ptr<Host>;

// ---- argument conversion with the host's rules ----

using io::checked;
using io::int64_of;
using io::integer_of;
using io::real_number;

py::object masked(py::handle value, long mask) { return checked(PyNumber_And(value.ptr(), py::int_(mask).ptr())); }

py::object shifted_right(py::handle value, long bits) {
    return checked(PyNumber_Rshift(value.ptr(), py::int_(bits).ptr()));
}

bool is_zero(py::handle state) { return state.equal(py::int_(0)); }

[[noreturn]] void invalid_parameter(const Host& host, py::str message) {
    io::raise(host.self.attr("InvalidParameterError"), message);
}

// Refused before any frame is built.
std::uint8_t motor_field(const Host& host, py::handle motor_id) {
    return io::motor_id_field(motor_id, [&] { return host.self.attr("InvalidParameterError"); });
}

std::uint8_t assignable_id(const Host& host, py::handle value, const char* out_of_range, const char* not_integer) {
    const auto id = integer_of(value);
    if (!id) invalid_parameter(host, io::format(not_integer, value));
    if (!motor::is_assignable_motor_id(*id)) invalid_parameter(host, io::format(out_of_range, value));
    return static_cast<std::uint8_t>(*id);
}

// ---- frames and logging ----

py::list data_list(const motor::FrameData& data) {
    py::list list(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) list[i] = data[i];
    return list;
}

std::uint32_t identifier(motor::CommType type, std::uint8_t motor_id) { return motor::request_id(type, motor_id); }

struct Reply {
    py::object state, data, id;
};

// `state, rx_data, rx_id = result`
Reply unpack_frame_result(py::handle result) {
    py::tuple items = py::tuple(py::reinterpret_borrow<py::object>(result));
    if (items.size() != 3) {
        io::raise(py::handle(PyExc_ValueError), io::format("expected 3 values to unpack, got {}", items.size()));
    }
    return {items[0], items[1], items[2]};
}

std::pair<py::object, py::object> unpack_pair(py::handle result) {
    py::tuple items = py::tuple(py::reinterpret_borrow<py::object>(result));
    if (items.size() != 2) {
        io::raise(py::handle(PyExc_ValueError), io::format("expected 2 values to unpack, got {}", items.size()));
    }
    return {items[0], items[1]};
}

// send(bus, arbitration_id, data, block_receive=0|1, timeout=..., verbose=...[, expected_motor_id=...]).
Reply send_frame(const Host& host, py::handle bus, std::uint32_t arbitration_id, const motor::FrameData& data,
                 bool wait, py::handle timeout, py::handle verbose, py::handle expected_motor_id = py::handle()) {
    py::object send = host.global(host.send_name);
    if (send.ptr() == host.transport->send_extended_frame_main) {
        return unpack_frame_result(io::send_frame(*host.transport, bus, arbitration_id, data, wait, timeout, verbose,
                                                  expected_motor_id ? expected_motor_id : py::none()));
    }
    const py::int_ id(arbitration_id);
    const int block_receive = wait ? 1 : 0;
    if (expected_motor_id) {
        return unpack_frame_result(send(bus, id, data_list(data), "block_receive"_a = block_receive,
                                             "timeout"_a = timeout, "verbose"_a = verbose,
                                             "expected_motor_id"_a = expected_motor_id));
    }
    return unpack_frame_result(send(bus, id, data_list(data), "block_receive"_a = block_receive,
                                         "timeout"_a = timeout, "verbose"_a = verbose));
}

Reply exchange(const Host& host, py::handle bus, std::uint32_t arbitration_id, const motor::FrameData& data,
               py::handle timeout, py::handle verbose) {
    return send_frame(host, bus, arbitration_id, data, true, timeout, verbose);
}

void log_line(const Host& host, py::str message, const char* level, py::handle log) {
    host.global(host.log_name)(message, py::str(level), log);
}

// The stop that several operations send first; its state is not looked at.
void stop_first(const Host& host, py::handle bus, py::handle motor_id, py::handle timeout, py::handle verbose,
                py::handle log) {
    host.self.attr("disable_motor")(bus, motor_id, "timeout"_a = timeout, "verbose"_a = verbose, "log"_a = log);
    io::sleep(motor::kStopSettle);
}

// ---- status decoding ----

py::object parse_motor_feedback(const Host& host, py::handle rx_data, py::handle motor_id, py::handle component_type,
                                py::handle side, py::handle motor_model) {
    if (py::len(rx_data) < motor::kStatusBytes) return py::none();
    auto byte = [&](int i) {
        py::object item = py::reinterpret_borrow<py::object>(rx_data)[py::int_(i)];
        return int64_of(item);
    };
    py::object conf = host.self.attr("motor_conf");
    py::dict feedback;
    const std::pair<const char*, const char*> quantities[] = {
        {"angle", "get_position_limits"}, {"velocity", "get_velocity_limits"}, {"torque", "get_torque_limits"}};
    int offset = 0;
    for (const auto& [key, getter] : quantities) {
        const std::int64_t raw = motor::status_field(byte(offset), byte(offset + 1));
        auto [min, max] = unpack_pair(conf.attr(getter)(motor_id, component_type, side, motor_model));
        feedback[key] = motor::uint16_to_float(static_cast<double>(raw), real_number(min), real_number(max));
        offset += 2;
    }
    feedback["temperature"] = motor::temperature_of(motor::status_field(byte(6), byte(7)));
    return feedback;
}

py::object parse_control_mode_and_status(py::handle arbitration_id, py::handle rx_data) {
    if (py::len(rx_data) < motor::kStatusBytes) return py::none();
    const auto bits = static_cast<std::uint8_t>(masked(shifted_right(arbitration_id, 16), 0xFF).cast<long>());
    const auto decoded = motor::decode_mode_fault(bits);
    py::dict status;
    status["mode_status"] = py::str(std::string(motor::mode_text(decoded.mode)));
    status["fault_status"] = py::str(motor::fault_text(decoded.fault_code));
    status["fault_code"] = py::int_(decoded.fault_code);
    return status;
}

py::tuple get_motor_status_readonly(const Host& host, py::handle bus, py::handle motor_id, py::handle component_type,
                                    py::handle side, py::handle motor_model, py::handle timeout, py::handle verbose,
                                    py::handle log) {
    const auto id = motor_field(host, motor_id);
    const Reply reply = exchange(host, bus, identifier(motor::CommType::Status, id), motor::status_request_data(),
                                 timeout, verbose);
    if (!is_zero(reply.state)) {
        if (io::truthy(verbose)) log_line(host, io::format("电机ID {}: 状态请求失败/超时", motor_id), "ERROR", log);
        return py::make_tuple(reply.state, py::none());
    }
    py::object feedback = host.self.attr("parse_motor_feedback")(reply.data, motor_id, component_type, side, motor_model);
    py::object mode_status = host.self.attr("parse_control_mode_and_status")(reply.id, reply.data);
    py::dict info;
    if (!feedback.is_none()) info.attr("update")(feedback);
    if (!mode_status.is_none()) info.attr("update")(mode_status);
    py::dict raw;
    raw["rx_data"] = reply.data;
    raw["rx_id"] = reply.id;
    info["raw"] = raw;
    if (io::truthy(verbose)) log_line(host, io::format("电机ID {} 状态: {}", motor_id, info), "INFO", log);
    return py::make_tuple(0, info);
}

// ---- enable and stop ----

struct Switch {
    motor::CommType type;
    motor::FrameData (*data)();
    const char* success;
    const char* failure;
    const char* single;   // name of the single operation a batch calls
};

constexpr Switch kEnable{motor::CommType::Enable, &motor::enable_request_data, "电机ID {}: 使能成功",
                         "电机ID {}: 使能失败", "enable_motor"};
constexpr Switch kStop{motor::CommType::Stop, &motor::stop_request_data, "电机ID {}: 停止成功", "电机ID {}: 停止失败",
                       "disable_motor"};

py::object switch_motor(const Host& host, const Switch& op, py::handle bus, py::handle motor_id, py::handle timeout,
                        py::handle verbose, py::handle log) {
    const auto id = motor_field(host, motor_id);
    const Reply reply = exchange(host, bus, identifier(op.type, id), op.data(), timeout, verbose);
    if (io::truthy(verbose)) {
        if (is_zero(reply.state)) {
            log_line(host, io::format(op.success, motor_id), "SUCCESS", log);
        } else {
            log_line(host, io::format(op.failure, motor_id), "ERROR", log);
        }
    }
    return reply.state;
}

py::dict switch_all(const Host& host, const Switch& op, py::handle bus, py::handle motor_ids, py::handle verbose,
                    py::handle log) {
    py::list ids;
    if (motor_ids.is_none()) {
        for (int id = 1; id <= motor::kDefaultBatchMotors; ++id) ids.append(id);
    } else {
        ids = py::reinterpret_borrow<py::list>(checked(PySequence_List(motor_ids.ptr())));
    }
    // Every id is checked before the first frame, so a bad id leaves no motor half-switched.
    for (py::handle id : ids) motor_field(host, id);
    py::dict results;
    for (py::handle id : ids) {
        results[id] = host.self.attr(op.single)(bus, id, "verbose"_a = verbose, "log"_a = log);
        io::sleep(motor::kBatchPause);
    }
    return results;
}

// ---- parameters ----

// The 16 bits of the index that go on the wire (the host's `& 0xFFFF`).
std::uint16_t wire_index(py::handle param_index) {
    return static_cast<std::uint16_t>(masked(param_index, 0xFFFF).cast<long>());
}

py::tuple write_motor_parameter(const Host& host, py::handle bus, py::handle motor_id, py::handle param_index,
                                py::handle value, py::handle value_type, py::handle timeout, py::handle verbose,
                                py::handle wait_response, py::handle log) {
    const auto id = motor_field(host, motor_id);
    motor::FrameData data;
    if (value_type.equal(py::str("float"))) {
        const auto single = motor::float_to_p4(real_number(checked(PyNumber_Float(value.ptr()))));
        if (!single) io::raise(py::handle(PyExc_OverflowError), "float too large to pack with f format");
        data = motor::parameter_write_single_data(wire_index(param_index), *single);
    } else if (value_type.equal(py::str("u8"))) {
        const auto byte = static_cast<std::uint8_t>(masked(checked(PyNumber_Long(value.ptr())), 0xFF).cast<long>());
        data = motor::parameter_write_u8_data(wire_index(param_index), byte);
    } else {
        io::raise(py::handle(PyExc_ValueError), "Unsupported value_type, use 'float' or 'u8'");
    }
    const Reply reply = send_frame(host, bus, identifier(motor::CommType::ParamWrite, id), data,
                                   io::truthy(wait_response), timeout, verbose);
    if (io::truthy(verbose)) {
        if (is_zero(reply.state)) {
            log_line(host, io::format("电机ID {}: 写参数 0x{:04X} = {} 成功", motor_id, param_index, value), "SUCCESS", log);
        } else {
            log_line(host, io::format("电机ID {}: 写参数 0x{:04X} 失败", motor_id, param_index), "ERROR", log);
        }
    }
    return py::make_tuple(reply.state, reply.data, reply.id);
}

// The decoded value of a read reply, or None when the reply is too short for it.
py::object decode_parameter(py::handle param_index, py::handle rx_data) {
    std::vector<std::uint8_t> bytes;
    for (py::handle item : rx_data) bytes.push_back(static_cast<std::uint8_t>(int64_of(item)));
    // Decoded by the index the motor was asked for: only the low 16 bits travel.
    const std::int64_t index = masked(param_index, 0xFFFF).cast<std::int64_t>();
    const auto value = motor::decode_parameter_reply(index, bytes);
    if (!value) return py::none();
    if (const auto* number = std::get_if<double>(&*value)) return py::float_(*number);
    return py::int_(std::get<std::int64_t>(*value));
}

py::tuple read_motor_parameter(const Host& host, py::handle bus, py::handle motor_id, py::handle param_index,
                               py::handle timeout, py::handle verbose, py::handle log) {
    const auto id = motor_field(host, motor_id);
    const motor::FrameData data = motor::parameter_read_data(wire_index(param_index));
    const Reply reply = exchange(host, bus, identifier(motor::CommType::ParamRead, id), data, timeout, verbose);
    py::object state = reply.state;
    if (is_zero(state)) {
        py::object value = decode_parameter(param_index, reply.data);
        if (!value.is_none()) {
            if (io::truthy(verbose)) {
                log_line(host, io::format("电机ID {}: 读取参数 0x{:04X} = {}", motor_id, param_index, value), "SUCCESS",
                         log);
            }
            return py::make_tuple(0, value);
        }
        state = py::int_(1);  // answered, but too short to hold the value
    }
    if (io::truthy(verbose)) {
        log_line(host, io::format("电机ID {}: 读取参数 0x{:04X} 失败", motor_id, param_index), "ERROR", log);
    }
    return py::make_tuple(state, py::none());
}

// ---- control mode, zero range, telemetry ----

py::list valid_modes() {
    py::list names;
    for (const auto& mode : motor::kControlModes) names.append(py::str(std::string(mode.name)));
    return names;
}

py::object set_control_mode(const Host& host, py::handle bus, py::handle motor_id, py::handle mode,
                            py::handle if_disable_motor, py::handle timeout, py::handle verbose, py::handle log) {
    if (!host.mode_map.contains(mode)) io::raise(host.self.attr("InvalidModeError"), mode, valid_modes());
    motor_field(host, motor_id);
    if (io::truthy(if_disable_motor)) stop_first(host, bus, motor_id, timeout, verbose, log);
    py::object result = host.self.attr("_write_motor_parameter")(
        bus, motor_id, motor::kRunMode, host.mode_map[mode], "value_type"_a = "u8", "timeout"_a = timeout,
        "verbose"_a = verbose, "wait_response"_a = true, "log"_a = log);
    return unpack_frame_result(result).state;
}

py::object set_zero_sta_parameter(const Host& host, py::handle bus, py::handle motor_id, py::handle zero_sta,
                                  py::handle timeout, py::handle verbose, py::handle log) {
    const auto id = motor_field(host, motor_id);
    const auto flag = static_cast<std::uint8_t>(masked(zero_sta, 0xFF).cast<long>());
    const motor::FrameData data = motor::parameter_write_u8_data(motor::kZeroSta, flag);
    stop_first(host, bus, motor_id, timeout, verbose, log);
    const Reply reply = exchange(host, bus, identifier(motor::CommType::ParamWrite, id), data, timeout, verbose);
    if (io::truthy(verbose)) {
        if (is_zero(reply.state)) {
            // Named after the byte the motor got, so 257 (sent as 1) is not reported as 0~2π.
            const char* range = flag == 1 ? "-π~π" : "0~2π";
            log_line(host, io::format("电机ID {}: 设置zero_sta={} ({}) 成功", motor_id, zero_sta, range), "SUCCESS", log);
        } else {
            log_line(host, io::format("电机ID {}: 设置zero_sta={} 失败", motor_id, zero_sta), "ERROR", log);
        }
    }
    return reply.state;
}

py::tuple get_motor_basic_telemetry(const Host& host, py::handle bus, py::handle motor_id, py::handle timeout,
                                    py::handle verbose, py::handle log) {
    motor_field(host, motor_id);
    py::dict info;
    bool any = false;
    for (const auto& item : motor::kTelemetry) {
        auto [state, value] = unpack_pair(host.self.attr("read_motor_parameter")(
            bus, motor_id, item.index, "timeout"_a = timeout, "verbose"_a = verbose, "log"_a = log));
        if (is_zero(state) && !value.is_none()) {
            info[py::str(std::string(item.key))] = checked(PyNumber_Float(value.ptr()));
            any = true;
        }
    }
    if (io::truthy(verbose)) {
        if (any) {
            log_line(host, io::format("电机ID {} 基本遥测: {}", motor_id, info), "INFO", log);
        } else {
            log_line(host, io::format("电机ID {} 基本遥测读取失败", motor_id), "ERROR", log);
        }
    }
    if (!any) return py::make_tuple(1, py::none());
    return py::make_tuple(0, info);
}

// ---- mechanical zero ----

py::int_ set_motor_zero(const Host& host, py::handle bus, py::handle motor_id, py::handle component_type,
                        py::handle side, py::handle motor_model, py::handle timeout, py::handle verbose,
                        py::handle log) {
    const auto id = motor_field(host, motor_id);
    // The read-back decodes with these ranges; an unknown motor fails here, before the zero is written.
    py::object conf = host.self.attr("motor_conf");
    for (const char* getter : {"get_position_limits", "get_velocity_limits", "get_torque_limits"}) {
        conf.attr(getter)(motor_id, component_type, side, motor_model);
    }
    const bool chatty = io::truthy(verbose);
    const int max_retries = motor::kZeroAttempts;
    const py::float_ tolerance(motor::kZeroTolerance);
    for (int attempt = 0; attempt < max_retries; ++attempt) {
        stop_first(host, bus, motor_id, timeout, verbose, log);
        const Reply reply = exchange(host, bus, identifier(motor::CommType::SetZero, id), motor::set_zero_request_data(),
                                     timeout, verbose);
        if (!is_zero(reply.state)) {
            if (chatty) log_line(host, io::format("电机ID {}: 设置零点命令发送失败（电机无响应）", motor_id), "ERROR", log);
            return py::int_(1);
        }
        io::sleep(motor::kZeroSettle);
        auto [verify_state, verify_info] = unpack_pair(host.self.attr("get_motor_status_readonly")(
            bus, motor_id, "component_type"_a = component_type, "side"_a = side, "motor_model"_a = motor_model,
            "timeout"_a = timeout, "verbose"_a = false, "log"_a = log));
        if (is_zero(verify_state) && !verify_info.is_none()) {
            py::object current_angle = verify_info.attr("get")("angle");
            if (!current_angle.is_none()) {
                py::object magnitude = checked(PyNumber_Absolute(current_angle.ptr()));
                const int within = PyObject_RichCompareBool(magnitude.ptr(), tolerance.ptr(), Py_LE);
                if (within < 0) throw py::error_already_set();
                if (within) {
                    if (chatty) {
                        log_line(host,
                                 io::format("电机ID {}: 设置零点成功并验证通过 (当前角度: {:.4f} rad, 尝试次数: {})",
                                            motor_id, current_angle, attempt + 1),
                                 "SUCCESS", log);
                    }
                    return py::int_(0);
                }
                if (chatty) {
                    log_line(host,
                             io::format("电机ID {}: 零点验证失败 (当前角度: {:.4f} rad, 期望: ~0.0 rad), 尝试 {}/{}",
                                        motor_id, current_angle, attempt + 1, max_retries),
                             "WARNING", log);
                }
            } else if (chatty) {
                log_line(host,
                         io::format("电机ID {}: 无法读取角度信息进行验证, 尝试 {}/{}", motor_id, attempt + 1, max_retries),
                         "WARNING", log);
            }
        } else if (chatty) {
            log_line(host, io::format("电机ID {}: 零点验证读取失败, 尝试 {}/{}", motor_id, attempt + 1, max_retries),
                     "WARNING", log);
        }
        if (attempt < max_retries - 1) io::sleep(motor::kZeroRetryPause);
    }
    if (chatty) log_line(host, io::format("电机ID {}: 设置零点失败（已重试{}次）", motor_id, max_retries), "ERROR", log);
    return py::int_(1);
}

// ---- CAN id change ----

py::object set_motor_canid(const Host& host, py::handle bus, py::handle current_motor_id, py::handle new_motor_id,
                           py::handle master_id, py::handle timeout, py::handle verbose, py::handle log) {
    const auto current = assignable_id(host, current_motor_id, "当前电机ID {} 超出有效范围 (1-127)",
                                       "当前电机ID {!r} 无效: 必须是 1-127 范围内的整数");
    const auto next = assignable_id(host, new_motor_id, "新电机ID {} 超出有效范围 (1-127)",
                                    "新电机ID {!r} 无效: 必须是 1-127 范围内的整数");
    // A wider master id would run into the new-id field and give the motor a wrong id.
    const auto master = integer_of(master_id);
    if (!master || !motor::fits_id_field(*master)) {
        invalid_parameter(host, io::format("主机ID {!r} 无效: 必须是 0-255 范围内的整数", master_id));
    }
    const std::uint32_t arbitration_id = motor::set_id_request_id(current, next, static_cast<std::uint8_t>(*master));
    stop_first(host, bus, current_motor_id, timeout, verbose, log);
    const Reply reply = send_frame(host, bus, arbitration_id, motor::set_id_request_data(), true, timeout, verbose,
                                   new_motor_id);
    if (is_zero(reply.state)) {
        log_line(host, io::format("电机ID修改成功: {} -> {}", current_motor_id, new_motor_id), "SUCCESS", log);
        log_line(host, io::format("提示: 请使用新ID ({}) 重新初始化电机连接", new_motor_id), "INFO", log);
    } else if (io::truthy(verbose)) {
        log_line(host, io::format("电机ID修改失败: {} -> {}", current_motor_id, new_motor_id), "ERROR", log);
    }
    return reply.state;
}

py::dict build_mode_map() {
    py::dict map;
    for (const auto& mode : motor::kControlModes) {
        map[py::str(std::string(mode.name))] = mode.value;
        map[py::int_(mode.value)] = mode.value;
    }
    return map;
}

}  // namespace

NIMBREL_MODULE(quobrin, m) {
    // Each docstring starts with the function's signature as the host's inspect reads it.
    py::options options;
    options.disable_function_signatures();
    m.doc() = "Joint-motor management: status, enable and stop, parameters, control mode, zero and CAN id.";
    m.attr("can") = py::module_::import("can");
    m.attr("time") = py::module_::import("time");
    m.attr("Tolvane") = io::import_sibling(m, "tolvane").attr("Tolvane");
    py::module_ zandelt = io::import_sibling(m, "zandelt");
    for (const char* name : {"float_to_uint16", "uint16_to_float", "send_extended_frame_main"}) {
        m.attr(name) = zandelt.attr(name);
    }
    m.attr("log_output") = io::import_sibling(m, "sabrint").attr("log_output");
    auto host = std::make_shared<Host>(Host{m, &io::import_c_api<io::TransportApi>(zandelt), build_mode_map(),
                                            py::reinterpret_borrow<py::dict>(PyModule_GetDict(m.ptr()))});
    io::import_exceptions(m, {"CANTimeoutError", "CANTransmissionError", "ConfigFileError", "InvalidModeError",
                              "InvalidMotorIDError", "InvalidParameterError", "MotorFaultError"});
    // Reads the configuration files now; a ConfigFileError ends the import as it is.
    m.attr("motor_conf") = m.attr("Tolvane")();

    m.def(
        "parse_motor_feedback",
        [host](py::object rx_data, py::object motor_id, py::object component_type, py::object side,
               py::object motor_model) {
            return parse_motor_feedback(*host, rx_data, motor_id, component_type, side, motor_model);
        },
        py::arg("rx_data"), py::arg("motorID"), py::arg("component_type") = py::none(), py::arg("side") = py::none(),
        py::arg("motor_model") = py::none(),
        "parse_motor_feedback(rx_data, motorID, component_type=None, side=None, motor_model=None)\n--\n\n"
        "Decode a status reply's data bytes; None for fewer than eight.");
    m.def("parse_control_mode_and_status", &parse_control_mode_and_status, py::arg("arbitration_id"),
          py::arg("rx_data"),
          "parse_control_mode_and_status(arbitration_id, rx_data)\n--\n\n"
          "Decode mode and fault flags of a reply identifier; None for fewer than eight bytes.");
    m.def(
        "get_motor_status_readonly",
        [host](py::object bus, py::object motor_id, py::object component_type, py::object side, py::object motor_model,
               py::object timeout, py::object verbose, py::object log) {
            return get_motor_status_readonly(*host, bus, motor_id, component_type, side, motor_model, timeout, verbose,
                                             log);
        },
        py::arg("bus"), py::arg("motor_id"), py::arg("component_type") = py::none(), py::arg("side") = py::none(),
        py::arg("motor_model") = py::none(), py::arg("timeout") = 1.0, py::arg("verbose") = false,
        py::arg("log") = py::none(),
        "get_motor_status_readonly(bus, motor_id, component_type=None, side=None, motor_model=None, timeout=1.0, verbose=False, log=None)\n--\n\n"
        "Read one motor's status: (state, info) or (state, None).");

    for (const Switch* op : {&kEnable, &kStop}) {
        m.def(
            op->single,
            [host, op](py::object bus, py::object motor_id, py::object timeout, py::object verbose, py::object log) {
                return switch_motor(*host, *op, bus, motor_id, timeout, verbose, log);
            },
            py::arg("bus"), py::arg("motor_id"), py::arg("timeout") = 1.0, py::arg("verbose") = false,
            py::arg("log") = py::none(),
            (std::string(op->single) + "(bus, motor_id, timeout=1.0, verbose=False, log=None)\n--\n\n" +
             (op == &kEnable ? "Enable one motor; returns the state." : "Stop one motor; returns the state."))
                .c_str());
    }
    for (const auto& [name, op] : {std::pair{"enable_all_motors", &kEnable}, std::pair{"disable_all_motors", &kStop}}) {
        m.def(
            name,
            [host, op](py::object bus, py::object motor_ids, py::object verbose, py::object log) {
                return switch_all(*host, *op, bus, motor_ids, verbose, log);
            },
            py::arg("bus"), py::arg("motor_ids") = py::none(), py::arg("verbose") = false, py::arg("log") = py::none(),
            (std::string(name) + "(bus, motor_ids=None, verbose=False, log=None)\n--\n\n"
                                 "Run the single operation for each motor (1..8 by default); {motor id: state}.")
                .c_str());
    }

    m.def(
        "_write_motor_parameter",
        [host](py::object bus, py::object motor_id, py::object param_index, py::object value, py::object value_type,
               py::object timeout, py::object verbose, py::object wait_response, py::object log) {
            return write_motor_parameter(*host, bus, motor_id, param_index, value, value_type, timeout, verbose,
                                         wait_response, log);
        },
        py::arg("bus"), py::arg("motor_id"), py::arg("param_index"), py::arg("value"), py::kw_only(),
        py::arg("value_type") = "float", py::arg("timeout") = motor::kParameterWriteTimeout, py::arg("verbose") = false,
        py::arg("wait_response") = true, py::arg("log") = py::none(),
        "_write_motor_parameter(bus, motor_id, param_index, value, *, value_type='float', timeout=0.2, verbose=False, wait_response=True, log=None)\n--\n\n"
        "Write one parameter; returns the frame result.");
    m.def(
        "read_motor_parameter",
        [host](py::object bus, py::object motor_id, py::object param_index, py::object timeout, py::object verbose,
               py::object log) { return read_motor_parameter(*host, bus, motor_id, param_index, timeout, verbose, log); },
        py::arg("bus"), py::arg("motor_id"), py::arg("param_index"), py::arg("timeout") = 1.0,
        py::arg("verbose") = false, py::arg("log") = py::none(),
        "read_motor_parameter(bus, motor_id, param_index, timeout=1.0, verbose=False, log=None)\n--\n\n"
        "Read one parameter: (state, value or None).");

    m.def(
        "set_control_mode",
        [host](py::object bus, py::object motor_id, py::object mode, py::object if_disable_motor, py::object timeout,
               py::object verbose, py::object log) {
            return set_control_mode(*host, bus, motor_id, mode, if_disable_motor, timeout, verbose, log);
        },
        py::arg("bus"), py::arg("motor_id"), py::arg("mode") = "mit", py::kw_only(), py::arg("if_disable_motor") = true,
        py::arg("timeout") = 1.0, py::arg("verbose") = false, py::arg("log") = py::none(),
        "set_control_mode(bus, motor_id, mode='mit', *, if_disable_motor=True, timeout=1.0, verbose=False, log=None)\n--\n\n"
        "Switch the control mode (stopping the motor first by default); returns the state.");
    m.def(
        "set_zero_sta_parameter",
        [host](py::object bus, py::object motor_id, py::object zero_sta, py::object timeout, py::object verbose,
               py::object log) { return set_zero_sta_parameter(*host, bus, motor_id, zero_sta, timeout, verbose, log); },
        py::arg("bus"), py::arg("motor_id"), py::arg("zero_sta"), py::arg("timeout") = 1.0, py::arg("verbose") = false,
        py::arg("log") = py::none(),
        "set_zero_sta_parameter(bus, motor_id, zero_sta, timeout=1.0, verbose=False, log=None)\n--\n\n"
        "Stop the motor and write the angle-range flag; returns the state.");
    m.def(
        "get_motor_basic_telemetry",
        [host](py::object bus, py::object motor_id, py::object timeout, py::object verbose, py::object log) {
            return get_motor_basic_telemetry(*host, bus, motor_id, timeout, verbose, log);
        },
        py::arg("bus"), py::arg("motor_id"), py::arg("timeout") = 1.0, py::arg("verbose") = false,
        py::arg("log") = py::none(),
        "get_motor_basic_telemetry(bus, motor_id, timeout=1.0, verbose=False, log=None)\n--\n\n"
        "Read mechanical angle, velocity, iq current and bus voltage.");

    m.def(
        "set_motor_zero",
        [host](py::object bus, py::object motor_id, py::object component_type, py::object side, py::object motor_model,
               py::object timeout, py::object verbose, py::object log) {
            return set_motor_zero(*host, bus, motor_id, component_type, side, motor_model, timeout, verbose, log);
        },
        py::arg("bus"), py::arg("motor_id"), py::arg("component_type") = "arm", py::arg("side") = "right",
        py::arg("motor_model") = py::none(), py::arg("timeout") = 1.0, py::arg("verbose") = false,
        py::arg("log") = py::none(),
        "set_motor_zero(bus, motor_id, component_type='arm', side='right', motor_model=None, timeout=1.0, verbose=False, log=None)\n--\n\n"
        "Set the mechanical zero and verify it; 0 on success, 1 on failure.");
    m.def(
        "set_motor_canid",
        [host](py::object bus, py::object current_motor_id, py::object new_motor_id, py::object master_id,
               py::object timeout, py::object verbose, py::object log) {
            return set_motor_canid(*host, bus, current_motor_id, new_motor_id, master_id, timeout, verbose, log);
        },
        py::arg("bus"), py::arg("current_motor_id"), py::arg("new_motor_id"), py::arg("master_id") = motor::kHostId,
        py::arg("timeout") = 1.0, py::arg("verbose") = false, py::arg("log") = py::none(),
        "set_motor_canid(bus, current_motor_id, new_motor_id, master_id=253, timeout=1.0, verbose=False, log=None)\n--\n\n"
        "Give a motor a new CAN id; 0 when it answers under the new id.");
}
