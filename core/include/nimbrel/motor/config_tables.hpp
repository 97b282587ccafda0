// Built-in tables of the motor configuration: which model each motor id of a
// component runs, the default direction multipliers, the motor id groups and
// the chassis wheel pairs; plus the split of a composite motor id text.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace nimbrel::motor {

enum class Component { arm, head, chassis };
enum class Side { left, right };

inline constexpr std::array<Component, 3> kComponents{Component::arm, Component::head, Component::chassis};

constexpr std::string_view component_name(Component c) noexcept {
    switch (c) {
        case Component::arm: return "arm";
        case Component::head: return "head";
        case Component::chassis: return "chassis";
    }
    return {};
}

constexpr std::string_view side_name(Side s) noexcept { return s == Side::left ? "left" : "right"; }

// One group of motors: a component, and for the arms a side. Table order is
// arm/left, arm/right, head, chassis.
struct MotorGroup {
    Component component;
    std::optional<Side> side;
};
inline constexpr std::array<MotorGroup, 4> kMotorGroups{{
    {Component::arm, Side::left},
    {Component::arm, Side::right},
    {Component::head, std::nullopt},
    {Component::chassis, std::nullopt},
}};

// ---- motor id table: id text -> motor model, ids ascending ----

struct MotorModelEntry {
    std::string_view id;
    std::string_view model;
};

// Both arms carry the same joint models.
std::span<const MotorModelEntry> motor_models(Component component) noexcept;

// The id that the table lacks and that takes the configuration's default model.
inline constexpr std::string_view kDefaultModelId = "127";

// ---- direction multipliers ----

// "motor_" followed by the motor id's decimal text.
inline constexpr std::string_view kDirectionKeyPrefix = "motor_";

// Motor ids of a component's direction table, and the ids a multiplier query
// covers when none are named.
std::span<const int> direction_motor_ids(Component component) noexcept;

// Mounting direction: the left arm's joints turn the other way. An empty
// component stands for one outside the robot's three.
constexpr double default_multiplier(std::optional<Component> component, std::optional<Side> side) noexcept {
    return component == Component::arm && side == Side::left ? -1.0 : 1.0;
}

// ---- chassis wheels: one steering and one drive motor per wheel module ----

struct WheelMotors {
    std::string_view position;
    std::string_view steering;
    std::string_view drive;
};
inline constexpr std::array<WheelMotors, 4> kWheelTable{{
    {"front_left", "1", "2"},
    {"front_right", "3", "4"},
    {"rear_left", "5", "6"},
    {"rear_right", "7", "8"},
}};

// Exact match; nullptr for a position outside the table.
const WheelMotors* find_wheel(std::string_view position) noexcept;

// ---- composite motor ids: "arm:left:1", "head:2" ----

inline constexpr char kCompositeSeparator = ':';

enum class IdForm { plain, component_and_id, component_side_and_id, invalid };

struct CompositeId {
    IdForm form = IdForm::plain;
    std::string_view component;  // set for the two composite forms
    std::string_view side;       // set for the three-part form
    std::string_view id;         // the id text (the whole text for a plain id)
};

// Splits at every separator; the parts are kept as they are (no trimming, no
// case folding). Views point into `text`.
CompositeId parse_motor_id_text(std::string_view text);

// ---- limit sections of a model record ----

enum class Quantity { position, velocity, torque, kp, kd };

constexpr std::string_view section_name(Quantity q) noexcept {
    switch (q) {
        case Quantity::position: return "position";
        case Quantity::velocity: return "velocity";
        case Quantity::torque: return "torque";
        case Quantity::kp: return "kp";
        case Quantity::kd: return "kd";
    }
    return {};
}

inline constexpr std::string_view kLimitMin = "min";
inline constexpr std::string_view kLimitMax = "max";

// The ten bounds of all limits, in the order they are read and listed.
struct LimitKey {
    std::string_view key;
    Quantity quantity;
    bool is_max;
};
inline constexpr std::array<LimitKey, 10> kAllLimitsLayout{{
    {"P_MIN", Quantity::position, false},
    {"P_MAX", Quantity::position, true},
    {"T_MIN", Quantity::torque, false},
    {"T_MAX", Quantity::torque, true},
    {"V_MIN", Quantity::velocity, false},
    {"V_MAX", Quantity::velocity, true},
    {"KP_MIN", Quantity::kp, false},
    {"KP_MAX", Quantity::kp, true},
    {"KD_MIN", Quantity::kd, false},
    {"KD_MAX", Quantity::kd, true},
}};

}  // namespace nimbrel::motor
