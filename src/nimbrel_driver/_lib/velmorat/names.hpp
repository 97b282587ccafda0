// The attribute, method, class and keyword names that velmorat's operations
// look up at every call, interned once when the module loads, and the few
// calls made through them.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <utility>

#include "interop/convert.hpp"

namespace nimbrel::velmorat {

namespace py = pybind11;

// One member per name; a leading underscore of the Python name is dropped.
struct Names {
    using str = py::str;
    // Every member below is built through this helper when load_names() creates the one Names
    // object, so each call site reuses a prepared string instead of converting a C string at every
    // lookup.
    static str interned(const char* text) { return nimbrel::interop::interned(text); }

    // Most members spell the Python name exactly; those that start with an underscore in Python
    // drop it here, as build_robot_wrapper holds _build_robot_wrapper.
    py::str absolute = interned("absolute");
    py::str absolute_calibrated = interned("absolute_calibrated");
    py::str absolute_mode_selected = interned("absolute_mode_selected");
    py::str absolute_mode_text = interned("absolute_mode_text");
    // Class names double as module attribute keys: records.cpp stores TeleopInputFrame and
    // TeleopStepResult under these members, and module_global() can look such a class up again at
    // each call.
    py::str AbsoluteTeleopInputFrame = interned("AbsoluteTeleopInputFrame");
    py::str active_mode = interned("active_mode");
    py::str append = interned("append");
    py::str arm_joint_ids = interned("arm_joint_ids");
    py::str arm_joint_names = interned("arm_joint_names");
    py::str arm_q_indices = interned("arm_q_indices");
    py::str arm_v_indices = interned("arm_v_indices");
    py::str array = interned("array");
    py::str asarray = interned("asarray");
    py::str body_anchor = interned("body_anchor");
    py::str body_anchor_offset = interned("body_anchor_offset");
    // The list attribute of a filter that FilterClass::own_buffer inspects, so a solve can copy
    // its samples and put them back when the result is refused.
    py::str buffer = interned("buffer");
    py::str build_absolute_target_transform = interned("_build_absolute_target_transform");
    py::str build_relative_target_transform = interned("_build_relative_target_transform");
    py::str build_robot_wrapper = interned("_build_robot_wrapper");
    py::str calibration_required = interned("calibration_required");
    py::str compute_absolute_targets = interned("_compute_absolute_targets");
    py::str config = interned("config");
    py::str constraint_mode = interned("constraint_mode");
    py::str copy = interned("copy");
    py::str core = interned("core");
    py::str current_q = interned("current_q");
    py::str CorvixIKSolver = interned("CorvixIKSolver");
    py::str damping = interned("damping");
    py::str data = interned("data");
    py::str dim = interned("dim");
    py::str dtype = interned("dtype");
    py::str error = interned("error");
    // Shortened beyond the underscore rule: this holds _weighted_error_and_jacobian, the per-step
    // method the solver compares against its own function.
    py::str error_and_jacobian = interned("_weighted_error_and_jacobian");
    py::str error_tolerance = interned("error_tolerance");
    py::str filter = interned("filter");
    py::str float64 = interned("float64");
    // Likewise shortened: full_configuration and full_velocity hold _build_full_configuration and
    // _build_full_velocity, the embedding methods a host may replace.
    py::str full_configuration = interned("_build_full_configuration");
    py::str full_velocity = interned("_build_full_velocity");
    py::str get_current_joint_positions = interned("get_current_joint_positions");
    py::str get_end_effector_transforms = interned("get_end_effector_transforms");
    py::str grip_threshold = interned("grip_threshold");
    py::str head_pose = interned("head_pose");
    py::str ik_solver = interned("ik_solver");
    py::str ik_time_ms = interned("ik_time_ms");
    py::str is_full_speed = interned("is_full_speed");
    py::str joint_positions = interned("joint_positions");
    py::str joint_states_received = interned("joint_states_received");
    py::str left = interned("left");
    py::str left_active = interned("left_active");
    py::str left_axis_matrix = interned("left_axis_matrix");
    py::str left_command = interned("left_command");
    py::str left_current_transform = interned("left_current_transform");
    py::str left_ee_calib = interned("left_ee_calib");
    py::str left_ee_frame = interned("left_ee_frame");
    py::str left_ee_id = interned("left_ee_id");
    py::str left_grip = interned("left_grip");
    py::str left_joint_names = interned("left_joint_names");
    py::str left_link4_target = interned("left_link4_target");
    py::str left_orientation_matrix = interned("left_orientation_matrix");
    py::str left_pose = interned("left_pose");
    py::str left_reference_rel_user = interned("left_reference_rel_user");
    py::str left_reference_rot = interned("left_reference_rot");
    py::str left_target_transform = interned("left_target_transform");
    py::str left_trigger = interned("left_trigger");
    py::str lower = interned("lower");
    py::str max_iterations = interned("max_iterations");
    py::str mode_selected = interned("mode_selected");
    py::str model = interned("model");
    py::str neutral_q = interned("_neutral_q");
    py::str normalize_rotation = interned("_normalize_rotation");
    py::str now = interned("_now");
    // Read as a global of the velmorat module (see velmorat_module()), like the class names.
    py::str np = interned("np");
    py::str nq = interned("nq");
    py::str orientation_xyzw = interned("orientation_xyzw");
    py::str OstrelTeleopController = interned("OstrelTeleopController");
    py::str PinocchioVelmorat = interned("PinocchioVelmorat");
    py::str PoseInput = interned("PoseInput");
    py::str position = interned("position");
    py::str position_scale_xyz = interned("position_scale_xyz");
    py::str position_weight = interned("position_weight");
    // The solver's two output filters: q_filter smooths the joint targets and tauff_filter the
    // feed-forward torques, both made as WeightedMovingFilter instances in the solver's __init__.
    py::str q_filter = interned("q_filter");
    // The last filtered arm target, which a solve starts from when it is not given a current_q of
    // matching length.
    py::str q_last = interned("q_last");
    py::str q_lower = interned("q_lower");
    py::str q_upper = interned("q_upper");
    py::str quaternion_to_rotation_matrix = interned("_quaternion_to_rotation_matrix");
    py::str relative = interned("relative");
    py::str relative_left_enabled = interned("relative_left_enabled");
    py::str relative_left_reference_robot = interned("relative_left_reference_robot");
    py::str relative_pose_to_pose_input = interned("_relative_pose_to_pose_input");
    py::str relative_right_enabled = interned("relative_right_enabled");
    py::str relative_right_reference_robot = interned("relative_right_reference_robot");
    py::str RelativeTeleopInputFrame = interned("RelativeTeleopInputFrame");
    py::str reset = interned("reset");
    py::str reshape = interned("reshape");
    py::str resolve_active_mode = interned("_resolve_active_mode");
    py::str right = interned("right");
    py::str right_active = interned("right_active");
    py::str right_axis_matrix = interned("right_axis_matrix");
    py::str right_command = interned("right_command");
    py::str right_current_transform = interned("right_current_transform");
    py::str right_ee_calib = interned("right_ee_calib");
    py::str right_ee_frame = interned("right_ee_frame");
    py::str right_ee_id = interned("right_ee_id");
    py::str right_grip = interned("right_grip");
    py::str right_joint_names = interned("right_joint_names");
    py::str right_link4_target = interned("right_link4_target");
    py::str right_orientation_matrix = interned("right_orientation_matrix");
    py::str right_pose = interned("right_pose");
    py::str right_reference_rel_user = interned("right_reference_rel_user");
    py::str right_reference_rot = interned("right_reference_rot");
    py::str right_target_transform = interned("right_target_transform");
    py::str right_trigger = interned("right_trigger");
    py::str robot = interned("robot");
    py::str rotation = interned("rotation");
    py::str rotation_weight = interned("rotation_weight");
    py::str should_publish_left = interned("should_publish_left");
    py::str should_publish_right = interned("should_publish_right");
    py::str solve_ik = interned("solve_ik");
    py::str step = interned("step");
    py::str step_absolute = interned("_step_absolute");
    py::str step_relative = interned("_step_relative");
    py::str step_size = interned("step_size");
    py::str stream_active = interned("_stream_active");
    py::str stream_timeout_sec = interned("stream_timeout_sec");
    py::str strip = interned("strip");
    py::str target_q = interned("target_q");
    py::str tauff_filter = interned("tauff_filter");
    py::str TeleopConfig = interned("TeleopConfig");
    py::str TeleopInputFrame = interned("TeleopInputFrame");
    py::str TeleopStepResult = interned("TeleopStepResult");
    py::str timestamp = interned("timestamp");
    py::str to_se3 = interned("_to_se3");
    py::str update_joint_states = interned("update_joint_states");
    py::str update_relative_enable_state = interned("_update_relative_enable_state");
    py::str urdf_path = interned("urdf_path");
    py::str user_frame_rot = interned("user_frame_rot");
    py::str VelmoratStepResult = interned("VelmoratStepResult");
    py::str waiting_for_joint_states = interned("waiting_for_joint_states");
    py::str waiting_for_poses = interned("waiting_for_poses");
    py::str weights = interned("weights");
    py::str window_size = interned("window_size");
    py::str yaw_rotation_from_quaternion = interned("_yaw_rotation_from_quaternion");
    // _neutral_q and _zero_v hold full-model vectors; arm entries are written into copies of them,
    // never into these attributes themselves.
    py::str zero_v = interned("_zero_v");

    // Options of the configuration that only it stores.
    py::str use_link4_ext = interned("use_link4_ext");
    py::str slow_max_step_deg = interned("slow_max_step_deg");
    py::str fast_max_step_deg = interned("fast_max_step_deg");
    py::str resync_threshold_deg = interned("resync_threshold_deg");
    py::str ik_iterations = interned("ik_iterations");
    py::str sync_joint_states_each_cycle = interned("sync_joint_states_each_cycle");
    py::str joint3_regularization_weight = interned("joint3_regularization_weight");
    py::str joint4_regularization_weight = interned("joint4_regularization_weight");
    py::str link4_task_weight = interned("link4_task_weight");
    py::str joint_regularization_weight = interned("joint_regularization_weight");
    py::str print_performance = interned("print_performance");
    py::str enable_placo_viewer = interned("enable_placo_viewer");

    // The 14 arm joints in arm order, left arm first.
    std::array<py::str, 14> arm_joints{
        interned("corvix_left_joint1"),  interned("corvix_left_joint2"),  interned("corvix_left_joint3"),
        interned("corvix_left_joint4"),  interned("corvix_left_joint5"),  interned("corvix_left_joint6"),
        interned("corvix_left_joint7"),  interned("corvix_right_joint1"), interned("corvix_right_joint2"),
        interned("corvix_right_joint3"), interned("corvix_right_joint4"), interned("corvix_right_joint5"),
        interned("corvix_right_joint6"), interned("corvix_right_joint7")};

    // Keyword names of the calls that pass keywords.
    py::tuple current_q_keyword = py::make_tuple(current_q);
    // Declared after left_active, right_active and current_q, which it reads; members are
    // initialized in declaration order, so moving either tuple above them would read strings not
    // yet built.
    py::tuple absolute_targets_keywords = py::make_tuple(left_active, right_active, current_q);
};

namespace detail {
// Set by the first load_names() and never freed or reset; it is null until then, so names() must
// not be called before the module has loaded.
extern const Names* loaded_names;
}

// The module's names; made by load_names() when the module loads.
inline const Names& names() { return *detail::loaded_names; }
// Builds the Names on the first call only; every call replaces the module reference that
// velmorat_module() and module_global() use, releasing the previous one.
void load_names(const py::module_& m);

// The velmorat module, for its globals (classes, np) looked up at each call.
py::handle velmorat_module();

// A module global such as a class the host may rebind, looked up now.
py::object module_global(const py::str& name);

// object.<name>(args...) with the method looked up at this call: one
// vectorcall, with `keywords` naming the last arguments when given.
template <class... Args>
py::object call_method(py::handle object, const py::str& name, const Args&... args) {
    // argv[0] is the object itself, and the count passed below includes it: call_method(obj, name,
    // a, b) passes 3. Each argument must convert to py::handle and stay alive until the call
    // returns, since argv holds borrowed pointers.
    PyObject* argv[] = {object.ptr(), py::handle(args).ptr()...};
    // The method is resolved on the object at this call, so a replacement set on the instance or
    // class since the last call is the one that runs.
    return nimbrel::interop::checked(PyObject_VectorcallMethod(
        name.ptr(), argv, (sizeof...(Args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// Same as call_method, but the last arguments, as many as keywords has entries, are passed by
// name; keywords must not name more arguments than are given, or the positional count below wraps
// around.
template <class... Args>
py::object call_method_keywords(py::handle object, const py::str& name, const py::tuple& keywords,
                                const Args&... args) {
    PyObject* argv[] = {object.ptr(), py::handle(args).ptr()...};
    // The count includes the object: call_method_keywords(obj, name, absolute_targets_keywords, a,
    // b, c, d) gives 4 + 1 - 3 = 2, so obj and a go by position and b, c, d become left_active,
    // right_active and current_q.
    const auto positional = sizeof...(Args) + 1 - static_cast<std::size_t>(PyTuple_GET_SIZE(keywords.ptr()));
    return nimbrel::interop::checked(
        PyObject_VectorcallMethod(name.ptr(), argv, positional | PY_VECTORCALL_ARGUMENTS_OFFSET, keywords.ptr()));
}

// callable(args...): one vectorcall.
template <class... Args>
py::object call(py::handle callable, const Args&... args) {
    // argv[0] is a spare null slot and the call starts at argv + 1; the offset flag lets the
    // callee borrow that slot, for instance to put a bound method's self in front without copying
    // the arguments.
    PyObject* argv[] = {nullptr, py::handle(args).ptr()...};
    // Unlike call_method, this count excludes the slot: call(f, a, b) passes 2.
    return nimbrel::interop::checked(
        PyObject_Vectorcall(callable.ptr(), argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

}  // namespace nimbrel::velmorat
