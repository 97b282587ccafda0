/*
 * Holds fixed per-component tables of motor ids with model names and of direction ids, a wheel
 * lookup by position name, and a parser that splits a motor id text at a separator into one to
 * three parts.
 */
#include "nimbrel/motor/config_tables.hpp"

#include <vector>

namespace nimbrel::motor {

namespace {

constexpr MotorModelEntry kArmModels[] = {
    {"1", "RS04"}, {"2", "RS04"}, {"3", "RS03"}, {"4", "RS03"},
    {"5", "RS00"}, {"6", "RS00"}, {"7", "RS00"}, {"8", "RS00"},
};
constexpr MotorModelEntry kHeadModels[] = {{"1", "RS00"}, {"2", "RS00"}};
constexpr MotorModelEntry kChassisModels[] = {{"1", "RS03"}, {"2", "RS03"}, {"3", "RS03"}, {"4", "RS03"}};

constexpr int kEightIds[] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr int kHeadIds[] = {1, 2};

}  // namespace

std::span<const MotorModelEntry> motor_models(Component component) noexcept {
    switch (component) {
        case Component::arm: return kArmModels;
        case Component::head: return kHeadModels;
        case Component::chassis: return kChassisModels;
    }
    // Reached only for a value outside the named enumerators, giving an empty span.
    return {};
}

std::span<const int> direction_motor_ids(Component component) noexcept {
    switch (component) {
        case Component::arm: return kEightIds;
        case Component::head: return kHeadIds;
        // Chassis shares the eight-id list with the arm, not the four ids of its model table.
        case Component::chassis: return kEightIds;
    }
    return {};
}

// The first entry whose position matches exactly wins; nullptr when none does.
const WheelMotors* find_wheel(std::string_view position) noexcept {
    for (const auto& wheel : kWheelTable) {
        if (wheel.position == position) return &wheel;
    }
    return nullptr;
}

CompositeId parse_motor_id_text(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(kCompositeSeparator, start);
        // Each separator ends a part, so empty parts are kept: a leading separator gives an empty
        // first part, and an empty text gives one empty part.
        parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    switch (parts.size()) {
        // A plain id keeps the whole text; four or more parts are invalid.
        case 1: return {IdForm::plain, {}, {}, text};
        case 2: return {IdForm::component_and_id, parts[0], {}, parts[1]};
        case 3: return {IdForm::component_side_and_id, parts[0], parts[1], parts[2]};
        default: return {IdForm::invalid, {}, {}, {}};
    }
}

}  // namespace nimbrel::motor
