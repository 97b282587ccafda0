// The drive maker's protected parameters: written with the write protection
// lifted, and taking effect when the drive restarts.
#include "drathix.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"

namespace nimbrel::drathix {

namespace io = nimbrel::interop;
namespace um = nimbrel::canopen::um;

namespace {

void pause_after_save(const py::module_& m) {
    // Read at each pause: a host may tune it between calls.
    io::sleep(io::real_number(m.attr("SAVE_WRITE_DELAY_S")));
}

// Best effort on the way out of an error: whatever this write meets (no
// answer, a second Ctrl-C, the interface gone) gives way to the error that
// brought us here.
void relock_after_error(const py::module_& m, py::handle can_interface, py::handle node_id) noexcept {
    try {
        sdo_write(m, can_interface, node_id, um::kWriteProtect, py::int_(um::kWriteProtectLocked), 2,
                  py::float_(um::kRelockTimeoutS));
    } catch (...) {
    }
}

}  // namespace

bool write_protected_parameter_and_restart(const py::module_& m, py::handle can_interface, py::handle node_id,
                                           const um::Object& parameter, py::handle value, py::handle timeout) {
    auto confirmed = [&](const um::Object& object, py::handle written) {
        return io::truthy(sdo_write(m, can_interface, node_id, object, written, 2, timeout));
    };
    const py::int_ unlocked(um::kWriteProtectUnlocked), locked(um::kWriteProtectLocked);
    // From the moment the unlock may have gone out until the lock has, an
    // error (Ctrl-C in a pause or a wait included) would leave the drive
    // unprotected: the lock goes out before the error does.
    try {
        if (!confirmed(um::kWriteProtect, unlocked)) return false;
        pause_after_save(m);
        if (!confirmed(parameter, value)) {
            sdo_write(m, can_interface, node_id, um::kWriteProtect, locked, 2, timeout);  // its answer changes nothing
            return false;
        }
        pause_after_save(m);
        if (!confirmed(um::kWriteProtect, locked)) return false;
    } catch (...) {
        relock_after_error(m, can_interface, node_id);
        throw;
    }
    pause_after_save(m);
    // The drive restarts and need not answer.
    sdo_write(m, can_interface, node_id, um::kReboot, py::int_(um::kRebootRequest), 2,
              py::float_(um::kRebootWriteTimeoutS));
    io::sleep(um::kRebootSettleS);
    return true;
}

}  // namespace nimbrel::drathix
