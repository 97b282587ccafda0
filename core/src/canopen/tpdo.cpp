/*
 * Lists the object writes that set up the first transmit PDO, in sending order. The COB-ID is
 * written first with the invalid flag to disable the PDO and the mapping count cleared; then two
 * entries are mapped, the count set to 2, transmission type, inhibit time and event timer written,
 * and the plain COB-ID written last to enable it.
 */
#include "nimbrel/canopen/tpdo.hpp"

namespace nimbrel::canopen {

std::array<ObjectWrite, kTpdo1ConfigurationSteps> tpdo1_configuration(std::int64_t node_id,
                                                                      std::int64_t period_ms) noexcept {
    const std::int64_t period = clamp_period_ms(period_ms);
    const std::int64_t cob_id = tpdo1_cob_id(node_id);
    return {{
        {kTpdo1Comm, 1, cob_id | kPdoCobIdInvalid, 4},
        {kTpdo1Mapping, 0, 0, 1},
        {kTpdo1Mapping, 1, kMapVelocitySensor, 4},
        {kTpdo1Mapping, 2, kMapPositionActual, 4},
        {kTpdo1Mapping, 0, 2, 1},
        {kTpdo1Comm, 2, kTransmissionEventDriven, 1},
        {kTpdo1Comm, 3, inhibit_100us(period), 2},
        {kTpdo1Comm, 5, period, 2},
        {kTpdo1Comm, 1, cob_id, 4},
    }};
}

}  // namespace nimbrel::canopen
