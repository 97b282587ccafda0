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

// Sets the write protection again, best effort, with a short timeout: no
// answer, a refused send or the interface gone change nothing of the
// outcome. On the way out of an error even an interrupt of this write gives
// way to the error that brought us here; otherwise Ctrl-C still reaches the host.
void relock(const py::module_& m, py::handle can_interface, py::handle node_id, bool error_under_way) {
    try {
        sdo_write(m, can_interface, node_id, um::kWriteProtect, py::int_(um::kWriteProtectLocked), 2,
                  py::float_(um::kRelockTimeoutS));
    } catch (py::error_already_set& e) {
        if (!error_under_way && !e.matches(PyExc_Exception)) throw;
    } catch (...) {
        if (!error_under_way) throw;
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
    bool unlock_confirmed = false;
    try {
        unlock_confirmed = confirmed(um::kWriteProtect, unlocked);
        if (unlock_confirmed) {
            pause_after_save(m);
            if (!confirmed(parameter, value)) {
                // Its answer changes nothing.
                sdo_write(m, can_interface, node_id, um::kWriteProtect, locked, 2, timeout);
                return false;
            }
            pause_after_save(m);
            if (!confirmed(um::kWriteProtect, locked)) return false;
        }
    } catch (...) {
        relock(m, can_interface, node_id, true);
        throw;
    }
    // Refused or unanswered, the unlock may still have taken (a busy drive
    // answers late): the drive is not left unprotected on that chance.
    if (!unlock_confirmed) {
        relock(m, can_interface, node_id, false);
        return false;
    }
    pause_after_save(m);
    // The drive restarts and need not answer.
    sdo_write(m, can_interface, node_id, um::kReboot, py::int_(um::kRebootRequest), 2,
              py::float_(um::kRebootWriteTimeoutS));
    io::sleep(um::kRebootSettleS);
    return true;
}

}  // namespace nimbrel::drathix
