// The records exchanged with the host in every cycle: pose samples, input
// frames and step results, new and legacy.
#include "teleop_support.hpp"

namespace nimbrel::velmorat {

namespace {

using io::Field;

// Annotations are given as strings rather than types, so names like np.ndarray and
// Optional[PoseInput] need not be in scope here.
py::str text(const char* annotation) { return py::str(annotation); }

// Makes the record and binds it as module attribute `name`, replacing any earlier one; a field's
// third entry, where present, is its default value.
void add_record(py::module_& m, const char* name, const char* doc, std::initializer_list<Field> fields) {
    m.attr(name) = io::make_record(m, name, doc, fields);
}

}  // namespace

// timestamp alone has a default (0.0), so position and orientation_xyzw must always be passed.
void add_relative_pose(py::module_& m) {
    add_record(m, "RelativePose", "Relative hand pose from VR side, already expressed as delta pose.",
               {{"position", text("Sequence[float]")},
                {"orientation_xyzw", text("Sequence[float]")},
                {"timestamp", text("float"), py::float_(0.0)}});
}

// No field has a default: every sample must carry position, orientation and timestamp.
void add_pose_input(py::module_& m) {
    add_record(m, "PoseInput",
               "One pose sample of a tracked device, stamped on the host's monotonic clock.",
               {{"position", text("np.ndarray")},
                {"orientation_xyzw", text("Tuple[float, float, float, float]")},
                {"timestamp", text("float")}});
}

// A plain class with its own __init__ rather than a record, so grips and triggers are stored as
// float and is_full_speed as bool whatever the caller passed.
void add_teleop_input_frame(py::module_& m) {
    py::object cls = io::make_plain_class(m, "TeleopInputFrame", "Inputs required for one relative teleoperation control step.");
    io::def_method(
        cls, "__init__",
        [](py::object self, py::object left_pose, py::object right_pose, py::object left_grip, py::object right_grip,
           py::object left_trigger, py::object right_trigger, py::object is_full_speed) {
            // Every conversion before the first attribute, so a refused value leaves nothing behind.
            const py::float_ lg(io::real_number(left_grip)), rg(io::real_number(right_grip));
            const py::float_ lt(io::real_number(left_trigger)), rt(io::real_number(right_trigger));
            const py::bool_ full_speed(io::truthy(is_full_speed));
            // The poses are stored as given, with no conversion or type check.
            self.attr(names().left_pose) = left_pose;
            self.attr(names().right_pose) = right_pose;
            self.attr(names().left_grip) = lg;
            self.attr(names().right_grip) = rg;
            self.attr(names().left_trigger) = lt;
            self.attr(names().right_trigger) = rt;
            self.attr(names().is_full_speed) = full_speed;
        },
        "Store the two relative hand poses, grips, triggers and the speed flag.", py::arg("left_pose"),
        py::arg("right_pose"), py::arg("left_grip"), py::arg("right_grip"), py::arg("left_trigger"),
        py::arg("right_trigger"), py::arg("is_full_speed"));
    // Stored under the interned name, the same module attribute key that
    // module_global(names().TeleopInputFrame) reads.
    m.attr(names().TeleopInputFrame) = cls;
}

// None of the six fields has a default, so all must be passed; unlike TeleopInputFrame, no float
// conversion of grips and triggers happens here.
void add_relative_input_frame(py::module_& m) {
    add_record(m, "RelativeTeleopInputFrame", "Relative-mode input of one step: delta hand poses, grips and triggers.",
               {{"left_pose", text("Optional[PoseInput]")},
                {"right_pose", text("Optional[PoseInput]")},
                {"left_grip", text("float")},
                {"right_grip", text("float")},
                {"left_trigger", text("float")},
                {"right_trigger", text("float")}});
}

// The absolute-mode counterpart adds head_pose and mode_selected; again every field is required.
void add_absolute_input_frame(py::module_& m) {
    add_record(m, "AbsoluteTeleopInputFrame",
               "Absolute-mode input of one step: head and hand poses, grips, triggers and the mode flag.",
               {{"head_pose", text("Optional[PoseInput]")},
                {"left_pose", text("Optional[PoseInput]")},
                {"right_pose", text("Optional[PoseInput]")},
                {"left_grip", text("float")},
                {"right_grip", text("float")},
                {"left_trigger", text("float")},
                {"right_trigger", text("float")},
                {"mode_selected", text("bool")}});
}

// __init__ takes no arguments: each result starts with nothing to publish and is filled in
// afterwards by whoever builds it.
void add_teleop_step_result(py::module_& m) {
    py::object cls = io::make_plain_class(m, "TeleopStepResult", "Relative teleoperation output compatible with the legacy API.");
    io::def_method(
        cls, "__init__",
        [](py::object self) {
            const py::none none;
            self.attr(names().waiting_for_poses) = py::bool_(false);
            self.attr(names().should_publish_left) = py::bool_(false);
            self.attr(names().should_publish_right) = py::bool_(false);
            // A new list for each instance, so commands appended to one result never appear in
            // another.
            self.attr(names().left_command) = py::list();
            self.attr(names().right_command) = py::list();
            self.attr(names().ik_time_ms) = py::float_(0.0);
            self.attr(names().error) = none;
            self.attr(names().left_target_transform) = none;
            self.attr(names().right_target_transform) = none;
            self.attr(names().left_current_transform) = none;
            self.attr(names().right_current_transform) = none;
            self.attr(names().left_link4_target) = none;
            self.attr(names().right_link4_target) = none;
        },
        "A result in which nothing is to be published.");
    m.attr(names().TeleopStepResult) = cls;
}

// Every field has a default, so VelmoratStepResult() alone is a valid empty result.
void add_velmorat_step_result(py::module_& m) {
    // None and False are immutable, so one value can serve as the default of several fields.
    const py::none none;
    const py::bool_ no(false);
    add_record(m, "VelmoratStepResult", "Outcome of one step of the teleoperation core.",
               {{"active_mode", text("Optional[str]"), none},
                {"target_q", text("Optional[np.ndarray]"), none},
                {"left_active", text("bool"), no},
                {"right_active", text("bool"), no},
                {"waiting_for_joint_states", text("bool"), no},
                {"calibration_required", text("bool"), no},
                {"error", text("Optional[str]"), none},
                {"left_target_transform", text("Optional[np.ndarray]"), none},
                {"right_target_transform", text("Optional[np.ndarray]"), none}});
}

}  // namespace nimbrel::velmorat
