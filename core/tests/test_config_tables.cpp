/*
 * Pins the static motor configuration tables. These cover the model for each motor id per
 * component, group order, direction ids and default sign multipliers, wheel steering and drive ids
 * by position, parsing of colon-separated motor id text, and the key order of the limits layout.
 * The anonymous-namespace helpers flatten a table into a string or vector, so a whole table is
 * compared in one assertion.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrel/motor/config_tables.hpp"

using namespace nimbrel::motor;

namespace {

// Builds "id=model " for each entry in table order; the trailing space is part of the expected
// text.
std::string models_of(Component c) {
    std::string text;
    // append, not operator+: GCC 12 reports a false -Wrestrict for short literals added to a temporary.
    for (const auto& e : motor_models(c)) text.append(e.id).append("=").append(e.model).append(" ");
    return text;
}

// Copies the id range into a vector so it can be compared against a literal vector.
std::vector<int> ids_of(Component c) {
    const auto ids = direction_motor_ids(c);
    return {ids.begin(), ids.end()};
}

}  // namespace

TEST(MotorIdTable, ModelsPerComponentInIdOrder) {
    EXPECT_EQ(models_of(Component::arm), "1=RS04 2=RS04 3=RS03 4=RS03 5=RS00 6=RS00 7=RS00 8=RS00 ");
    EXPECT_EQ(models_of(Component::head), "1=RS00 2=RS00 ");
    EXPECT_EQ(models_of(Component::chassis), "1=RS03 2=RS03 3=RS03 4=RS03 ");
}

// The arm appears twice, once per side, while head and chassis carry no side; a side is printed
// only when the optional holds one.
TEST(MotorIdTable, GroupsInTableOrder) {
    std::string order;
    for (const auto& g : kMotorGroups) {
        order.append(component_name(g.component));
        if (g.side) order.append("/").append(side_name(*g.side));
        order.append(" ");
    }
    EXPECT_EQ(order, "arm/left arm/right head chassis ");
}

// kDefaultModelId must not collide with any id listed for a component.
TEST(MotorIdTable, DefaultIdIsNotInAnyGroup) {
    for (Component c : kComponents) {
        for (const auto& e : motor_models(c)) EXPECT_NE(e.id, kDefaultModelId);
    }
}

// The chassis has direction ids 1..8, although its model table lists only 1..4.
TEST(Direction, IdsPerComponent) {
    EXPECT_EQ(ids_of(Component::arm), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(ids_of(Component::head), (std::vector<int>{1, 2}));
    EXPECT_EQ(ids_of(Component::chassis), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Only the left arm gives -1; every other pairing, including a missing component or side, gives 1.
TEST(Direction, DefaultMultipliers) {
    struct Case {
        std::optional<Component> component;
        std::optional<Side> side;
        double multiplier;
    };
    const Case cases[] = {
        {Component::arm, Side::left, -1.0},      {Component::arm, Side::right, 1.0},
        {Component::arm, std::nullopt, 1.0},     {Component::head, std::nullopt, 1.0},
        {Component::head, Side::left, 1.0},      {Component::chassis, Side::left, 1.0},
        {Component::chassis, std::nullopt, 1.0}, {std::nullopt, Side::left, 1.0},
        {std::nullopt, std::nullopt, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(default_multiplier(c.component, c.side), c.multiplier)
            << (c.component ? component_name(*c.component) : "other") << " " << (c.side ? side_name(*c.side) : "none");
    }
}

// Wheel ids are strings. Each position pairs an odd steering id with the next even drive id.
TEST(Wheels, PairsByPosition) {
    struct Case {
        std::string_view position, steering, drive;
    };
    const Case cases[] = {
        {"front_left", "1", "2"}, {"front_right", "3", "4"}, {"rear_left", "5", "6"}, {"rear_right", "7", "8"}};
    for (const auto& c : cases) {
        const WheelMotors* wheel = find_wheel(c.position);
        ASSERT_NE(wheel, nullptr) << c.position;
        EXPECT_EQ(wheel->steering, c.steering);
        EXPECT_EQ(wheel->drive, c.drive);
    }
}

// Matching is exact: case, trailing space, empty text, prefixes and a hyphen instead of an
// underscore all find nothing.
TEST(Wheels, OtherPositionsMatchNothing) {
    for (std::string_view position : {"Rear_Right", "rear_right ", "", "rear", "front-left"}) {
        EXPECT_EQ(find_wheel(position), nullptr) << position;
    }
}

// parse_motor_id_text splits on colons only. No colon gives plain, one gives component and id, two
// give component, side and id, and three or more are invalid. Parts are kept verbatim with no
// trimming, case change or zero stripping. Empty parts are allowed, and "head:left:1" parses even
// though the head has no sides in the groups.
TEST(CompositeId, Forms) {
    struct Case {
        std::string_view text;
        IdForm form;
        std::string_view component, side, id;
    };
    const Case cases[] = {
        {"3", IdForm::plain, "", "", "3"},
        {"", IdForm::plain, "", "", ""},
        {" 03", IdForm::plain, "", "", " 03"},
        {"head:2", IdForm::component_and_id, "head", "", "2"},
        {"arm:1", IdForm::component_and_id, "arm", "", "1"},
        {":", IdForm::component_and_id, "", "", ""},
        {"arm:left:1", IdForm::component_side_and_id, "arm", "left", "1"},
        {"ARM: left :01", IdForm::component_side_and_id, "ARM", " left ", "01"},
        {"head:left:1", IdForm::component_side_and_id, "head", "left", "1"},
        {"::", IdForm::component_side_and_id, "", "", ""},
        {"arm:left:1:2", IdForm::invalid, "", "", ""},
        {":::", IdForm::invalid, "", "", ""},
    };
    for (const auto& c : cases) {
        const CompositeId parsed = parse_motor_id_text(c.text);
        EXPECT_EQ(parsed.form, c.form) << c.text;
        // Fields of an invalid result carry no promised values, so they are skipped.
        if (c.form == IdForm::invalid) continue;
        EXPECT_EQ(parsed.component, c.component) << c.text;
        EXPECT_EQ(parsed.side, c.side) << c.text;
        EXPECT_EQ(parsed.id, c.id) << c.text;
    }
}

// Limits are laid out as min then max for position, torque, velocity, kp and kd in that order.
// Each key maps to a section name plus kLimitMin or kLimitMax.
TEST(Limits, AllLimitsReadOrder) {
    std::string order;
    for (const auto& k : kAllLimitsLayout) {
        order += std::string(k.key) + "=" + std::string(section_name(k.quantity)) + "." +
                 std::string(k.is_max ? kLimitMax : kLimitMin) + " ";
    }
    EXPECT_EQ(order,
              "P_MIN=position.min P_MAX=position.max T_MIN=torque.min T_MAX=torque.max "
              "V_MIN=velocity.min V_MAX=velocity.max KP_MIN=kp.min KP_MAX=kp.max KD_MIN=kd.min KD_MAX=kd.max ");
}
