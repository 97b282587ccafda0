// TPDO1 of a UM drive: its mapping (velocity, then position, 32 bits each),
// its communication parameters and the writes that configure both (CiA 301).
#pragma once

#include <array>
#include <cstdint>

#include "nimbrel/canopen/sdo.hpp"
#include "nimbrel/canopen/um_drive.hpp"

namespace nimbrel::canopen {

using um::kMapPositionActual;
using um::kMapVelocitySensor;
using um::kTpdo1Comm;
using um::kTpdo1Mapping;

// Bit 31 of a PDO COB-id: the PDO does not exist (is not valid) while set.
inline constexpr std::int64_t kPdoCobIdInvalid = 0x80000000;
// Event-driven, manufacturer-specific event: the event timer paces the PDO.
inline constexpr std::int64_t kTransmissionEventDriven = 254;

inline constexpr std::int64_t kMinPeriodMs = 5;
inline constexpr std::int64_t kMaxPeriodMs = 1000;

// COB-id of a node's TPDO1: plain addition, the node id is not validated.
constexpr std::int64_t tpdo1_cob_id(std::int64_t node_id) noexcept { return kTpdo1Base + node_id; }

// The requested period raised to 5 ms, then lowered to 1000 ms.
constexpr std::int64_t clamp_period_ms(std::int64_t requested) noexcept {
    std::int64_t period = requested < kMinPeriodMs ? kMinPeriodMs : requested;
    return period > kMaxPeriodMs ? kMaxPeriodMs : period;
}

// The inhibit time, in units of 100 µs, equal to the period.
constexpr std::int64_t inhibit_100us(std::int64_t period_ms) noexcept { return period_ms * 10; }

// One expedited download of the configuration.
struct ObjectWrite {
    std::uint16_t index;
    std::uint8_t subindex;
    std::int64_t value;
    std::uint8_t size;  // bytes

    friend constexpr bool operator==(const ObjectWrite&, const ObjectWrite&) = default;
};

inline constexpr std::size_t kTpdo1ConfigurationSteps = 9;

// The writes in order: invalidate, clear the mapping, map velocity and
// position, set the count, then transmission type, inhibit time, event timer,
// and make the PDO valid again. `period_ms` is the requested period.
std::array<ObjectWrite, kTpdo1ConfigurationSteps> tpdo1_configuration(std::int64_t node_id,
                                                                      std::int64_t period_ms) noexcept;

}  // namespace nimbrel::canopen
