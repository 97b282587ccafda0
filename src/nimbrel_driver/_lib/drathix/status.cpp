// Status reads of a UM drive: one SDO upload per object, signed values and
// engineering units; an object that does not answer leaves None.
#include "drathix.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "nimbrel/canopen/units.hpp"

namespace io = nimbrel::interop;
namespace canopen = nimbrel::canopen;

namespace nimbrel::drathix {

namespace {

double as_double(py::handle value) { return io::real_number(value); }

// velocity_rpm then velocity_rads (from the rpm value) of a raw velocity.
std::pair<py::float_, py::float_> velocity_of(const py::module_& m, py::handle raw) {
    // The raw value is read as signed 32-bit, then converted with rpm_of_01rpm. Radians per second
    // are derived from that rpm value, so the two fields always agree.
    const double rpm = canopen::rpm_of_01rpm(as_double(signed_value(m, raw, 32)));
    return {py::float_(rpm), py::float_(canopen::rads_of_rpm(rpm))};
}

py::float_ temperature_of(const py::module_& m, py::handle raw) {
    // Signed 16-bit with no scaling. For example, raw 0xFFF6 gives -10.0.
    return py::float_(as_double(signed_value(m, raw, 16)));
}

py::object read_status(const py::module_& m, py::handle can_interface, py::handle node_id, py::handle timeout) {
    // Every key is preset to None, so an offline drive returns the same keys as an online one,
    // with online set to False.
    py::dict status;
    status["node_id"] = node_id;
    for (const char* key : {"position_raw", "velocity_rpm", "velocity_rads", "current_a", "motor_temp_c",
                            "driver_temp_c", "alarm_code", "status_word", "mode"}) {
        status[key] = py::none();
    }
    status["online"] = false;

    // Each read is a separate transfer on its own socket, so one silent object costs at most its
    // own timeout and spoils no other read.
    auto read = [&](const canopen::um::Object& object) { return sdo_read(m, can_interface, node_id, object, timeout); };
    // Every object is read once, in this order, whatever the reads before gave.
    if (py::object raw = read(canopen::um::kPositionActual); !raw.is_none()) {
        status["position_raw"] = signed_value(m, raw, 32);
        // Only the position read decides online. A drive that answers only other objects still
        // reports offline.
        status["online"] = true;
    }
    if (py::object raw = read(canopen::um::kVelocitySensor); !raw.is_none()) {
        const auto [rpm, rads] = velocity_of(m, raw);
        status["velocity_rpm"] = rpm;
        status["velocity_rads"] = rads;
    }
    if (py::object raw = read(canopen::um::kCurrentActual); !raw.is_none()) {
        // The raw value is read as signed 16-bit before the conversion to amperes, so negative
        // currents keep their sign.
        status["current_a"] = py::float_(canopen::amperes_of_ma(as_double(signed_value(m, raw, 16))));
    }
    if (py::object raw = read(canopen::um::kMotorTemp); !raw.is_none()) status["motor_temp_c"] = temperature_of(m, raw);
    if (py::object raw = read(canopen::um::kDriverTemp); !raw.is_none()) status["driver_temp_c"] = temperature_of(m, raw);
    // Alarm code and status word keep the raw unsigned value from the upload.
    if (py::object raw = read(canopen::um::kAlarmCode); !raw.is_none()) status["alarm_code"] = raw;
    if (py::object raw = read(canopen::um::kStatusWord); !raw.is_none()) status["status_word"] = raw;
    // The mode is read as signed 8-bit. For example, raw 0xFF gives -1.
    if (py::object raw = read(canopen::um::kModeDisplay); !raw.is_none()) status["mode"] = signed_value(m, raw, 8);
    return status;
}

py::object read_position(const py::module_& m, py::handle can_interface, py::handle node_id, py::handle timeout) {
    py::object raw = sdo_read(m, can_interface, node_id, canopen::um::kPositionActual, timeout);
    // None means the position did not answer. A real reading of 0 still comes back as 0.
    if (raw.is_none()) return py::none();
    return signed_value(m, raw, 32);
}

py::object read_velocity(const py::module_& m, py::handle can_interface, py::handle node_id, py::handle timeout) {
    py::object raw = sdo_read(m, can_interface, node_id, canopen::um::kVelocitySensor, timeout);
    // When the read fails the result is None; otherwise it is a dict with both units.
    if (raw.is_none()) return py::none();
    const auto [rpm, rads] = velocity_of(m, raw);
    py::dict reading;
    reading["rpm"] = rpm;
    reading["rads"] = rads;
    return reading;
}

py::object read_temperature(const py::module_& m, py::handle can_interface, py::handle node_id, py::handle timeout) {
    // Both reads happen before anything is built.
    py::object motor = sdo_read(m, can_interface, node_id, canopen::um::kMotorTemp, timeout);
    py::object driver = sdo_read(m, can_interface, node_id, canopen::um::kDriverTemp, timeout);
    py::dict reading;
    // A sensor that did not answer leaves its key out, instead of setting it to None as
    // read_status does.
    if (!motor.is_none()) reading["motor_temp_c"] = temperature_of(m, motor);
    if (!driver.is_none()) reading["driver_temp_c"] = temperature_of(m, driver);
    // None only when both reads gave nothing.
    if (reading.empty()) return py::none();
    return reading;
}

}  // namespace

void register_status(py::module_& m) {
    // Fixed at load, as the SDO functions' own default.
    const py::object sdo_timeout = m.attr("SDO_TIMEOUT");
    using Read = py::object (*)(const py::module_&, py::handle, py::handle, py::handle);
    // One table row per function, all sharing the same argument list and the same timeout default.
    const struct {
        const char* name;
        const char* doc;
        Read read;
    } reads[] = {
        {"read_um_motor_status", "读取 UM 电机完整状态", &read_status},
        {"read_um_motor_position", "读取 UM 电机位置", &read_position},
        {"read_um_motor_velocity", "读取 UM 电机速度", &read_velocity},
        {"read_um_motor_temperature", "读取 UM 电机温度", &read_temperature},
    };
    // Each lambda captures its own function pointer and a copy of the module handle, so the
    // functions stay independent of this loop.
    for (const auto& r : reads) {
        io::def_function(
            m, r.name,
            [m, read = r.read](py::object can_interface, py::object node_id, py::object timeout) {
                return read(m, can_interface, node_id, timeout);
            },
            r.doc, py::arg("can_interface"), py::arg("node_id"), py::arg("timeout") = sdo_timeout);
    }
}

}  // namespace nimbrel::drathix
