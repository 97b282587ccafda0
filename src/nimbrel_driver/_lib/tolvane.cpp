// Motor configuration: the class Tolvane, which loads the motor parameter and
// direction files and answers model, limit, direction and motor-group queries.
//
// Tolvane is a plain Python class (built with type()) whose methods are C++
// functions: its instances keep config, direction_config, motor_dict and the
// file names as ordinary attributes, read at each call, and a subclass or an
// instance may override any method, which the other methods then call.
#include <array>
#include <optional>
#include <string_view>

#include "interop/bind.hpp"
#include "interop/call.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "nimbrel/motor/config_tables.hpp"

namespace py = pybind11;
namespace io = nimbrel::interop;
namespace motor = nimbrel::motor;

namespace {

using io::checked;
using io::interned;

// The range getters, one per quantity (indexed by motor::Quantity), and the
// text a missing field of each is reported with.
struct LimitGetter {
    // Name the method is defined under on the class, which is also the attribute a subclass
    // overrides.
    const char* name;
    // Text placed before the KeyError's own text when a bound of this quantity is missing from a
    // record.
    const char* message_prefix;
};
// limit_pair and the definition loop index this array with the Quantity's numeric value, so entry
// i serves the quantity whose value is i; reordering entries swaps which method gets which name
// and message.
constexpr std::array<LimitGetter, 5> kLimitGetters{{
    {"get_position_limits", "电机配置缺少位置限制字段: "},
    {"get_velocity_limits", "电机配置缺少速度限制字段: "},
    {"get_torque_limits", "电机配置缺少扭矩限制字段: "},
    {"get_kp_limits", "电机配置缺少KP限制字段: "},
    {"get_kd_limits", "电机配置缺少KD限制字段: "},
}};
// The order the class defines them in.
constexpr std::array<motor::Quantity, 5> kGetterOrder{motor::Quantity::position, motor::Quantity::torque,
                                                     motor::Quantity::velocity, motor::Quantity::kp,
                                                     motor::Quantity::kd};

// Interned attribute names, keys and constants, built once by make_state and read through a const
// reference by every method lambda of the class.
struct State {
    py::module_ module;
    // Lets is_mapping accept non-dict mappings, including classes only registered with the ABC.
    py::object mapping_abc;  // collections.abc.Mapping
    py::str arm, head, chassis, left, right;
    py::str motors, default_entry, min, max;
    py::str config, config_file_path, direction_config_file_path, direction_config, motor_dict;
    py::str get_motor_config_name, parse_motor_id_name, default_multipliers_name, default_direction_name;
    py::str default_model_id, direction_key_prefix;
    std::array<py::str, 5> sections;  // indexed by motor::Quantity
    // Texts of 0 to 255, read by text_form; the table size is the bound text_form tests against.
    std::array<py::str, 256> small_id_texts;

    // Looks up the section key by the Quantity's numeric value, the same indexing make_state
    // fills.
    const py::str& section(motor::Quantity q) const { return sections[static_cast<std::size_t>(q)]; }
    const py::str& component_text(motor::Component c) const {
        // Any component other than arm and head yields the chassis text.
        return c == motor::Component::arm ? arm : c == motor::Component::head ? head : chassis;
    }
};

// self.<name>, read as the host reads an attribute.
py::object attribute(py::handle self, const py::str& name) { return checked(PyObject_GetAttr(self.ptr(), name.ptr())); }

// self.<name>(*args): whatever the instance or a subclass made of the method.
py::object call_method(py::handle self, const py::str& name, std::initializer_list<py::handle> args) {
    // Slot 0 holds self and the rest hold the arguments, so at most five arguments fit; the
    // callers here pass at most four.
    std::array<PyObject*, 6> vector{};
    std::size_t n = 0;
    vector[n++] = self.ptr();
    for (py::handle arg : args) vector[n++] = arg.ptr();
    // The method is looked up on self at call time, so an instance attribute or a subclass
    // override is what runs, not the C++ function.
    return checked(PyObject_VectorcallMethod(name.ptr(), vector.data(), n, nullptr));
}

// dict and its subclasses pass without the isinstance call; a failing isinstance check (result -1)
// becomes a C++ exception carrying the Python error.
bool is_mapping(const State& st, py::handle object) {
    if (PyDict_Check(object.ptr())) return true;
    const int result = PyObject_IsInstance(object.ptr(), st.mapping_abc.ptr());
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

// mapping.get(key, fallback) for a dict, mapping[key] with KeyError giving
// `fallback` for any other mapping (what Mapping.get does). `fallback` may be
// empty, to tell a missing key from a stored None.
py::object get_or(py::handle mapping, py::handle key, py::handle fallback) {
    // Holds a borrowed reference on the dict path and a new one on the subscript path, hence the
    // different wrappers below.
    PyObject* value = nullptr;
    // Only exact dicts take this path; dict subclasses go through the subscript, so their
    // __missing__ or __getitem__ is honoured.
    if (PyDict_CheckExact(mapping.ptr())) {
        value = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (value != nullptr) return py::reinterpret_borrow<py::object>(value);
        // A null result with an error set means hashing or comparing the key failed, which
        // propagates rather than counting as missing.
        if (PyErr_Occurred()) throw py::error_already_set();
        // With an empty fallback handle this returns an empty object, which callers test with `!`
        // to mean the key is absent.
        return py::reinterpret_borrow<py::object>(fallback);
    }
    value = PyObject_GetItem(mapping.ptr(), key.ptr());
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    // Only KeyError means absent; any other error from __getitem__ propagates unchanged.
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(fallback);
}

// container[key] as a new reference, or nullptr with the error set. A plain
// dict answers a found key directly; anything else, and a missing key (for
// the KeyError as the subscript raises it), goes through the subscript.
PyObject* item(PyObject* container, PyObject* key) {
    // The found value is borrowed from the dict, so it is turned into a new reference before
    // returning.
    if (PyDict_CheckExact(container)) {
        if (PyObject* value = PyDict_GetItemWithError(container, key)) return Py_NewRef(value);
        // A miss without an error falls through, so PyObject_GetItem raises the KeyError naming
        // the key.
        if (PyErr_Occurred()) return nullptr;
    }
    return PyObject_GetItem(container, key);
}

// Throws the pending Python error when the lookup fails.
py::object subscript(py::handle container, py::handle key) { return checked(item(container.ptr(), key.ptr())); }

// The host's `str(value)`; small integers come from a table of texts.
py::object text_form(const State& st, py::handle value) {
    // Only exact str is returned as it is; a str subclass goes through str() and comes back as
    // whatever its __str__ gives.
    if (PyUnicode_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    // bool is a subclass of int and fails this exact check, so True becomes "True" through str(),
    // not the text "1".
    if (PyLong_CheckExact(value.ptr())) {
        int overflow = 0;
        const long number = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
        // 7 gives the interned "7" from the table; -1 and 256 fall through to PyObject_Str, as
        // does any value overflowing a long.
        if (overflow == 0 && number >= 0 && number < 256) return st.small_id_texts[static_cast<std::size_t>(number)];
    }
    return checked(PyObject_Str(value.ptr()));
}

using io::raise_from_handler;

// Reads config_file_path from the instance at each raise, so the error names the path the instance
// holds now; never returns.
[[noreturn]] void raise_config_error(const State& st, py::handle self, py::handle message) {
    io::raise(st.module.attr("ConfigFileError"), self.attr(st.config_file_path), message);
}

// Raises ValueError(message); never returns.
[[noreturn]] void raise_value_error(py::handle message) { io::raise(py::handle(PyExc_ValueError), message); }

// ---- built-in tables ----

// table[component] = entries, or table[component][side] = entries for a sided group.
void place_group(const State& st, py::dict& table, const motor::MotorGroup& group, const py::dict& entries) {
    // Table key for the group's component; a sided group nests under it by side.
    const py::str& component = st.component_text(group.component);
    if (!group.side) {
        table[component] = entries;
        return;
    }
    // The first sided group of a component creates the shared inner dict; a later one adds its
    // side to it. Arm left then arm right gives table["arm"] == {"left": ..., "right": ...}.
    if (!table.contains(component)) table[component] = py::dict();
    table[component][group.side == motor::Side::left ? st.left : st.right] = entries;
}

// Builds id text to model text per group from the built-in tables, as a new dict on each call, so
// instances never share one.
py::dict new_motor_dict(const State& st) {
    py::dict table;
    for (const auto& group : motor::kMotorGroups) {
        py::dict models;
        for (const auto& entry : motor::motor_models(group.component)) models[interned(entry.id)] = interned(entry.model);
        place_group(st, table, group, models);
    }
    return table;
}

// Every id of a group gets the same multiplier, the group's built-in value from
// default_multiplier.
py::dict new_default_direction_table(const State& st) {
    py::dict table;
    for (const auto& group : motor::kMotorGroups) {
        py::dict multipliers;
        const double value = motor::default_multiplier(group.component, group.side);
        for (int id : motor::direction_motor_ids(group.component)) {
            // Key is the direction prefix followed by the id's digits, the same key shape
            // direction_multipliers reads back.
            multipliers[io::format("{}{}", st.direction_key_prefix, id)] = py::float_(value);
        }
        place_group(st, table, group, multipliers);
    }
    return table;
}

// Compares with Python ==, so any value equal to a component text matches; None or an unknown text
// gives nullopt.
std::optional<motor::Component> component_of(const State& st, py::handle component_type) {
    for (motor::Component c : motor::kComponents) {
        if (io::compare(component_type, st.component_text(c), Py_EQ)) return c;
    }
    return std::nullopt;
}

// ---- loading ----

struct FilePath {
    // config_dir is kept apart from full_path for the not-found message.
    py::object config_dir, full_path;
};

// <package>/config/<name>, the package being the parent of this module's folder.
FilePath file_path(const State& st, py::handle file_name) {
    // os is read from the module attribute at each call, so a rebinding of the module's os is what
    // gets used.
    py::object os_path = st.module.attr("os").attr("path");
    // The module file's folder is made absolute first, so a relative __file__ still resolves the
    // same.
    py::object module_dir = os_path.attr("dirname")(os_path.attr("abspath")(st.module.attr("__file__")));
    // For a module at /pkg/_lib/tolvane.so this gives /pkg/config, and motor_config.yaml becomes
    // /pkg/config/motor_config.yaml.
    py::object config_dir = os_path.attr("join")(os_path.attr("dirname")(module_dir), "config");
    return {config_dir, os_path.attr("join")(config_dir, file_name)};
}

py::object read_yaml(const State& st, py::handle full_path) {
    // open's errors, such as FileNotFoundError, propagate from here to the loaders, which sort
    // them.
    py::object file = py::module_::import("builtins").attr("open")(full_path, "r", py::arg("encoding") = "utf-8");
    py::object document;
    try {
        document = st.module.attr("yaml").attr("safe_load")(file);
    } catch (py::error_already_set&) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    return document;
}

// The file name is read from the instance, so __init__ must set config_file_path before calling
// this.
py::object load_config(const State& st, py::handle self) {
    const FilePath path = file_path(st, self.attr(st.config_file_path));
    py::object document;
    try {
        document = read_yaml(st, path.full_path);
    } catch (py::error_already_set& e) {
        py::object error_class = st.module.attr("ConfigFileError");
        // FileNotFoundError is tested first because it is also an Exception and would otherwise
        // take the generic message.
        if (e.matches(PyExc_FileNotFoundError)) {
            raise_from_handler(error_class, e.value(), path.full_path,
                               io::format("配置文件未找到。请确保文件存在于: {}", path.config_dir));
        }
        // yaml is looked up on the module at each failure, as read_yaml does, so both see the same
        // yaml.
        if (e.matches(st.module.attr("yaml").attr("YAMLError"))) {
            raise_from_handler(error_class, e.value(), path.full_path, io::format("YAML 解析错误: {}", e.value()));
        }
        // Each branch raises ConfigFileError(full_path, message) from inside the handler, passing
        // the caught error along.
        if (e.matches(PyExc_Exception)) {
            raise_from_handler(error_class, e.value(), path.full_path,
                               io::format("加载配置文件时发生未知错误: {}", e.value()));
        }
        // Errors outside Exception, such as KeyboardInterrupt, propagate unchanged.
        throw;
    }
    // An empty YAML document loads as None; any other non-mapping document passes here and is
    // rejected later by motors_of.
    if (document.is_none()) io::raise(st.module.attr("ConfigFileError"), path.full_path, "配置文件为空或格式错误");
    return document;
}

// Unlike the parameter file, every Exception here only prints a warning and yields the default
// direction table.
py::object load_direction_config(const State& st, py::handle self) {
    const FilePath path = file_path(st, self.attr(st.direction_config_file_path));
    py::object document;
    try {
        document = read_yaml(st, path.full_path);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_FileNotFoundError)) {
            io::print_line(io::format("警告: 方向配置文件 {} 未找到，将使用默认配置", path.full_path));
        } else if (e.matches(st.module.attr("yaml").attr("YAMLError"))) {
            io::print_line(io::format("警告: 解析方向配置文件出错: {}，将使用默认配置", e.value()));
        } else if (e.matches(PyExc_Exception)) {
            io::print_line(io::format("警告: 加载方向配置文件时发生错误: {}，将使用默认配置", e.value()));
        } else {
            // BaseException-only errors are not turned into a fallback.
            throw;
        }
        // The default table comes from the overridable method on self, not from
        // new_default_direction_table directly.
        return self.attr(st.default_direction_name)();
    }
    // An empty direction file also falls back, with its own warning.
    if (document.is_none()) {
        io::print_line(io::format("警告: 方向配置文件 {} 为空，将使用默认配置", path.full_path));
        return self.attr(st.default_direction_name)();
    }
    return document;
}

// ---- motor id resolution and records ----

py::str utf8_part(std::string_view part) {
    // surrogatepass matches the encoding in parse_motor_id, so lone surrogates in an id survive
    // the split and decode.
    return py::reinterpret_steal<py::str>(
        checked(PyUnicode_DecodeUTF8(part.data(), static_cast<Py_ssize_t>(part.size()), "surrogatepass")).release());
}

struct ResolvedMotor {
    py::object component_type, motor_id_str, side;
};

// Arguments are overridden by the parts of a composite id; the result's side is None unless the
// component is arm.
ResolvedMotor parse_motor_id(const State& st, py::handle self, py::handle motor_id, py::handle component_arg,
                             py::handle side_arg) {
    // Integer and text ids become one text, so 1 and "1" resolve alike.
    py::object id_text = text_form(st, motor_id);
    auto component = py::reinterpret_borrow<py::object>(component_arg);
    auto side = py::reinterpret_borrow<py::object>(side_arg);

    // Forward search over the whole text; -1 means no separator and the id stays plain, -2 means
    // the search failed.
    const Py_ssize_t colon = PyUnicode_FindChar(id_text.ptr(), motor::kCompositeSeparator, 0,
                                                PyUnicode_GET_LENGTH(id_text.ptr()), 1);
    if (colon == -2) throw py::error_already_set();
    if (colon >= 0) {
        // surrogatepass lets any str encode, so the parser sees every code point.
        py::object bytes = checked(PyUnicode_AsEncodedString(id_text.ptr(), "utf-8", "surrogatepass"));
        const std::string_view text(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
        // "arm:left:1" gives component "arm", side "left", id "1"; "head:1" replaces component and
        // id but keeps the side argument.
        const motor::CompositeId parsed = motor::parse_motor_id_text(text);
        switch (parsed.form) {
            case motor::IdForm::invalid:
                // raise_value_error never returns, so this case does not fall into the next one.
                raise_value_error(io::format("无效的复合ID格式: {}", motor_id));
            case motor::IdForm::component_side_and_id:
                side = utf8_part(parsed.side);
                [[fallthrough]];
            case motor::IdForm::component_and_id:
                component = utf8_part(parsed.component);
                id_text = utf8_part(parsed.id);
                break;
            // The parser found no composite shape despite the separator; the arguments and whole
            // text are used as they are.
            case motor::IdForm::plain:
                break;
        }
    }

    // Without a component from the text or the argument, no table can be chosen.
    if (component.is_none()) {
        raise_value_error(io::format(
            "无法确定电机 {} 的部件类型。请使用复合ID格式 (如 'arm:left:1', 'head:1') 或指定 component_type 参数", motor_id));
    }
    py::object motor_dict = attribute(self, st.motor_dict);
    // An `in` test on motor_dict, so for a dict it tests the keys; a failing test (-1) propagates.
    const int known = PySequence_Contains(motor_dict.ptr(), component.ptr());
    if (known < 0) throw py::error_already_set();
    if (known == 0) {
        py::list supported(motor_dict.attr("keys")());
        raise_value_error(io::format("无效的部件类型: {}。支持的类型: {}", component, supported));
    }
    // Side must equal "left" or "right" by ==; a composite side such as "arm:up:1" fails here.
    if (io::compare(component, st.arm, Py_EQ)) {
        if (side.is_none()) {
            raise_value_error(py::str(
                "对于arm部件，必须指定side参数 ('left' 或 'right')。请使用复合ID格式 (如 'arm:left:1') 或指定 side 参数"));
        }
        if (!io::compare(side, st.left, Py_EQ) && !io::compare(side, st.right, Py_EQ)) {
            raise_value_error(io::format("无效的side参数: {}。必须是 'left' 或 'right'", side));
        }
    } else {
        // Other components drop any side, so head with side "left" resolves with side None.
        side = py::none();
    }
    return {component, id_text, side};
}

// The configuration's `motors` mapping; a configuration or `motors` entry of
// another shape is a broken file, reported as such.
py::object motors_of(const State& st, py::handle self, py::handle config) {
    // The top-level document must be a mapping; its type name goes into the message.
    if (!is_mapping(st, config)) {
        raise_config_error(st, self,
                           io::format("电机配置格式错误: 顶层应为映射 (mapping)，实际为 {}", Py_TYPE(config.ptr())->tp_name));
    }
    // The empty fallback tells a missing key from a stored None: a missing motors key gives an
    // empty table, while motors: null fails the mapping check below.
    py::object motors = get_or(config, st.motors, py::handle());
    // An empty table makes every model lookup miss, so only the default record can answer.
    if (!motors) return py::dict();
    if (!is_mapping(st, motors)) {
        raise_config_error(st, self,
                           io::format("电机配置格式错误: motors 应为映射 (mapping)，实际为 {}", Py_TYPE(motors.ptr())->tp_name));
    }
    return motors;
}

// The record that `default` stands for: a mapping is the record itself, a model
// name is that model's record. Empty when there is none to use.
py::object default_record(const State& st, py::handle config, py::handle motors) {
    // A missing default and default: null both mean no default.
    py::object entry = get_or(config, st.default_entry, py::none());
    if (entry.is_none()) return {};
    // A mapping under default is the record itself and is not looked up in motors.
    if (is_mapping(st, entry)) return entry;
    // An unhashable default, such as a list, cannot name a model; its hash error is cleared and it
    // counts as no default.
    if (PyObject_Hash(entry.ptr()) == -1) {
        PyErr_Clear();
        return {};
    }
    // A model that is missing, or whose record is None, gives no default.
    py::object record = get_or(motors, entry, py::none());
    if (record.is_none()) return {};
    return record;
}

// `component_type, motor_id_str, side = <result of an overriding _parse_motor_id>`
ResolvedMotor unpack_resolved(const py::object& result) {
    // A non-tuple result goes through tuple(), so any iterable of three unpacks; a non-iterable
    // raises the TypeError tuple() gives.
    py::tuple items = PyTuple_CheckExact(result.ptr()) ? py::reinterpret_borrow<py::tuple>(result) : py::tuple(result);
    // The messages follow the host's own tuple-unpacking errors.
    if (items.size() > 3) raise_value_error(py::str("too many values to unpack (expected 3)"));
    if (items.size() < 3) raise_value_error(io::format("not enough values to unpack (expected 3, got {})", items.size()));
    return {items[0], items[1], items[2]};
}

py::object get_motor_config(const State& st, py::handle self, py::handle motor_id, py::handle component_type,
                            py::handle side, py::handle motor_model) {
    py::object config = attribute(self, st.config);
    // The instance's current config is read at each call, so a None config, however it got there,
    // is reported instead of looked up.
    if (config.is_none()) raise_config_error(st, self, py::str("电机配置未加载或加载失败"));
    py::object motors = motors_of(st, self, config);

    // A given motor_model takes precedence: the id, component and side are then ignored.
    if (!motor_model.is_none()) {
        py::object record = get_or(motors, motor_model, py::none());
        if (!record.is_none()) return record;
        // An unknown model falls back to the default record with a printed warning, or fails if
        // there is none.
        py::object fallback = default_record(st, config, motors);
        if (!fallback) {
            raise_config_error(st, self, io::format("未找到电机型号 {} 的配置，且默认配置也不存在", motor_model));
        }
        io::print_line(io::format("警告: 电机型号 {} 未找到配置，使用默认配置", motor_model));
        return fallback;
    }

    // With neither selector there is nothing to look up.
    if (motor_id.is_none()) raise_value_error(py::str("必须提供 motor_id 或 motor_model 参数"));
    // Goes through self, so an overriding _parse_motor_id decides the component, id text and side.
    const ResolvedMotor resolved = unpack_resolved(call_method(self, st.parse_motor_id_name, {motor_id, component_type, side}));
    const py::object& component = resolved.component_type;
    const py::object& id_text = resolved.motor_id_str;

    py::object motor_dict = attribute(self, st.motor_dict);
    // Arm models sit one level deeper, under the side; a component or side missing from motor_dict
    // raises KeyError here.
    py::object models = io::compare(component, st.arm, Py_EQ) ? subscript(subscript(motor_dict, st.arm), resolved.side)
                                                  : subscript(motor_dict, component);
    // Looked up by the id text, so motor 1 finds the entry "1".
    py::object motor_type = get_or(models, id_text, py::none());
    if (motor_type.is_none()) {
        // Any other missing id raises InvalidMotorIDError with the caller's original motor_id, not
        // the parsed text.
        if (!io::compare(id_text, st.default_model_id, Py_EQ)) {
            io::raise(st.module.attr("InvalidMotorIDError"), motor_id,
                      py::arg("valid_range") = io::format("{} 部件的有效ID", component));
        }
        // The id the table lacks runs the default model, and so takes the
        // default's record as the fall-backs do.
        py::object record = default_record(st, config, motors);
        if (record) return record;
        // Only for the message: the raw default entry, or None when it is absent.
        motor_type = get_or(config, st.default_entry, py::none());
        raise_config_error(st, self, io::format("未找到电机类型 {} 的配置，且默认配置也不存在", motor_type));
    }

    // The model the table names must have its own record in motors; otherwise the default record
    // serves, with a warning.
    py::object record = get_or(motors, motor_type, py::none());
    if (!record.is_none()) return record;
    py::object fallback = default_record(st, config, motors);
    if (!fallback) raise_config_error(st, self, io::format("未找到电机类型 {} 的配置，且默认配置也不存在", motor_type));
    io::print_line(io::format("警告: 电机类型 {} 未找到配置，使用默认配置", motor_type));
    return fallback;
}

// Every limit query goes through self.get_motor_config, so an override of it serves all of them.
py::object record_for(const State& st, py::handle self, py::handle motor_id, py::handle component_type,
                      py::handle side, py::handle motor_model) {
    return call_method(self, st.get_motor_config_name, {motor_id, component_type, side, motor_model});
}

// record[section][bound]; only a missing key becomes ConfigFileError(path, message_prefix + str(key error)).
py::object limit_value(const State& st, py::handle self, py::handle record, motor::Quantity quantity, bool is_max,
                       const char* message_prefix) {
    // A missing section and a missing bound both leave a KeyError pending, handled alike below.
    PyObject* section = item(record.ptr(), st.section(quantity).ptr());
    PyObject* value = nullptr;
    if (section != nullptr) {
        value = item(section, (is_max ? st.max : st.min).ptr());
        // The section reference is released once the bound is read from it.
        Py_DECREF(section);
    }
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    // Takes the pending Python error out of the interpreter into a C++ object.
    py::error_already_set error;
    // Other errors, such as a TypeError when the section is not subscriptable, propagate
    // unchanged.
    if (!error.matches(PyExc_KeyError)) throw error;
    // str of a KeyError is the repr of the missing key, so the message ends with the quoted key.
    raise_from_handler(st.module.attr("ConfigFileError"), error.value(), self.attr(st.config_file_path),
                       io::format("{}{}", message_prefix, error.value()));
}

// What get_<quantity>_limits answers, as a pair.
std::array<py::object, 2> limit_pair(const State& st, py::handle self, motor::Quantity quantity, py::handle motor_id,
                                     py::handle component_type, py::handle side, py::handle motor_model) {
    // The per-quantity message prefix, from the table indexed by the Quantity value.
    const char* message_prefix = kLimitGetters[static_cast<std::size_t>(quantity)].message_prefix;
    py::object record = record_for(st, self, motor_id, component_type, side, motor_model);
    // The minimum is read first, so a record lacking both bounds reports the minimum.
    py::object low = limit_value(st, self, record, quantity, false, message_prefix);
    py::object high = limit_value(st, self, record, quantity, true, message_prefix);
    return {std::move(low), std::move(high)};
}

// One record serves all ten bounds; keys and their order come from kAllLimitsLayout, and the first
// missing bound raises with the general prefix.
py::dict all_limits(const State& st, py::handle self, py::handle record) {
    py::dict limits;
    for (const auto& key : motor::kAllLimitsLayout) {
        limits[py::str(key.key)] = limit_value(st, self, record, key.quantity, key.is_max, "电机配置缺少必要字段: ");
    }
    return limits;
}

// ---- directions and motor groups ----

py::list default_motor_ids(const State& st, py::handle component_type) {
    // An unknown component gives an empty list; known ones give their built-in integer ids.
    py::list ids;
    if (const auto component = component_of(st, component_type)) {
        for (int id : motor::direction_motor_ids(*component)) ids.append(id);
    }
    return ids;
}

// Only arm passes a component to default_multiplier, and only arm with side "left" passes a side;
// head, chassis and unknown components pass neither.
py::dict default_multipliers(const State& st, py::handle component_type, py::handle side, py::handle motor_ids) {
    std::optional<motor::Component> component;
    std::optional<motor::Side> arm_side;
    if (io::compare(component_type, st.arm, Py_EQ)) {
        component = motor::Component::arm;
        if (io::compare(side, st.left, Py_EQ)) arm_side = motor::Side::left;
    }
    // One float object is shared by every id in the result.
    py::float_ value(motor::default_multiplier(component, arm_side));
    py::dict multipliers;
    // motor_ids may be any iterable; repeated ids collapse to one key.
    for (py::handle id : motor_ids) multipliers[id] = value;
    return multipliers;
}

// table.get(key, fallback) as a direction table is read: anything that is no
// mapping answers through its own `get`, so a list or a number gives the
// host's AttributeError.
py::object table_get(const State& st, py::handle table, py::handle key, py::handle fallback) {
    // Mappings read through get_or, so mapping subclasses need not define a get method of their
    // own.
    if (is_mapping(st, table)) return get_or(table, key, fallback);
    return table.attr("get")(key, fallback);
}

// The section under `key`, or empty when it is absent or empty: those fall
// back to the built-in multipliers. Any other entry is the section as it is.
py::object section_of(const State& st, py::handle parent, py::handle key) {
    // Falsy entries, such as {} or 0, count as absent like None, so an empty section falls back to
    // the defaults.
    py::object entry = table_get(st, parent, key, py::none());
    if (entry.is_none() || !io::truthy(entry)) return {};
    return entry;
}

py::object direction_multipliers(const State& st, py::handle self, py::handle component_type, py::handle side,
                                 py::handle motor_ids_arg) {
    // Without motor_ids the built-in integer ids of the component are used.
    py::object motor_ids = motor_ids_arg.is_none() ? py::object(default_motor_ids(st, component_type))
                                                   : py::reinterpret_borrow<py::object>(motor_ids_arg);
    py::object direction_config = self.attr(st.direction_config);
    // No direction table: the overridable default multipliers answer.
    if (direction_config.is_none()) return self.attr(st.default_multipliers_name)(component_type, side, motor_ids);

    py::object entry;
    if (io::compare(component_type, st.arm, Py_EQ)) {
        // Only presence is checked here; an unknown side just finds no section and falls back.
        if (side.is_none()) raise_value_error(py::str("对于arm部件，必须指定side参数 ('left' 或 'right')"));
        py::object arm = section_of(st, direction_config, st.arm);
        // A missing or empty arm section skips the side lookup and falls back.
        if (arm) entry = section_of(st, arm, side);
    } else {
        entry = section_of(st, direction_config, component_type);
    }
    if (!entry) {
        // For non-arm components the warning shows the side as it was passed, usually None.
        io::print_line(io::format("警告: 方向配置中未找到 '{}:{}'，使用默认配置", component_type, side));
        return self.attr(st.default_multipliers_name)(component_type, side, motor_ids);
    }
    py::dict multipliers;
    // Ids the section lacks get 1.0, one shared float object.
    py::float_ absent(1.0);
    for (py::handle id : motor_ids) {
        // Key is the direction prefix followed by the id's text, the same shape
        // new_default_direction_table writes.
        multipliers[id] = table_get(st, entry, io::format("{}{}", st.direction_key_prefix, id), absent);
    }
    return multipliers;
}

// Answers the id texts that motor_dict holds, not the built-in integer direction ids.
py::list component_motor_ids(const State& st, py::handle self, py::handle component_type, py::handle side) {
    py::object motor_dict = attribute(self, st.motor_dict);
    if (io::compare(component_type, st.arm, Py_EQ)) {
        py::object arm = subscript(motor_dict, st.arm);
        if (io::compare(side, st.left, Py_EQ)) return py::list(subscript(arm, st.left).attr("keys")());
        if (io::compare(side, st.right, Py_EQ)) return py::list(subscript(arm, st.right).attr("keys")());
        // With side None or any other value, both arm sides are listed, left ids first.
        py::list ids(subscript(arm, st.left).attr("keys")());
        for (py::handle id : subscript(arm, st.right).attr("keys")()) ids.append(id);
        return ids;
    }
    // An unknown non-arm component gives an empty list instead of an error.
    const int known = PySequence_Contains(motor_dict.ptr(), component_type.ptr());
    if (known < 0) throw py::error_already_set();
    if (known == 1) return py::list(subscript(motor_dict, component_type).attr("keys")());
    return py::list();
}

// Answers {"steering": ..., "drive": ...} for a known wheel position, else an empty dict.
py::dict chassis_wheel_motors(py::handle wheel_position) {
    py::dict wheel;
    if (!PyUnicode_Check(wheel_position.ptr())) {
        // Looked up as a key: an unhashable position fails as it would in a dict.
        if (PyObject_Hash(wheel_position.ptr()) == -1) throw py::error_already_set();
        // A hashable non-text position matches no wheel.
        return wheel;
    }
    Py_ssize_t size = 0;
    // str subclasses are read too, as text.
    const char* text = PyUnicode_AsUTF8AndSize(wheel_position.ptr(), &size);
    if (text == nullptr) {
        PyErr_Clear();  // lone surrogates: no position of the table
        return wheel;
    }
    // Unknown positions leave the dict empty.
    if (const motor::WheelMotors* found = motor::find_wheel({text, static_cast<std::size_t>(size)})) {
        wheel["steering"] = py::str(found->steering);
        wheel["drive"] = py::str(found->drive);
    }
    return wheel;
}

// Never freed: the class's methods use it for as long as the process lives.
State* make_state(py::module_& m) {
    // Built once at module load; the method lambdas keep a reference to it.
    auto* st = new State();
    st->module = m;
    // Mapping is imported once here and held for every later is_mapping call.
    st->mapping_abc = py::module_::import("collections.abc").attr("Mapping");
    st->arm = interned(motor::component_name(motor::Component::arm));
    st->head = interned(motor::component_name(motor::Component::head));
    st->chassis = interned(motor::component_name(motor::Component::chassis));
    st->left = interned(motor::side_name(motor::Side::left));
    st->right = interned(motor::side_name(motor::Side::right));
    st->motors = interned("motors");
    st->default_entry = interned("default");
    st->min = interned(motor::kLimitMin);
    st->max = interned(motor::kLimitMax);
    st->config = interned("config");
    st->config_file_path = interned("config_file_path");
    st->direction_config_file_path = interned("direction_config_file_path");
    st->direction_config = interned("direction_config");
    st->motor_dict = interned("motor_dict");
    st->get_motor_config_name = interned("get_motor_config");
    st->parse_motor_id_name = interned("_parse_motor_id");
    st->default_multipliers_name = interned("_get_default_multipliers");
    st->default_direction_name = interned("_get_default_direction_config");
    st->default_model_id = interned(motor::kDefaultModelId);
    st->direction_key_prefix = interned(motor::kDirectionKeyPrefix);
    // Every Quantity is listed, so each sections slot is filled; the listed order does not matter
    // since each slot is indexed by value.
    for (auto q : {motor::Quantity::position, motor::Quantity::velocity, motor::Quantity::torque, motor::Quantity::kp,
                   motor::Quantity::kd}) {
        st->sections[static_cast<std::size_t>(q)] = interned(motor::section_name(q));
    }
    // Fills all 256 texts, the range text_form serves from the table.
    for (std::size_t i = 0; i < st->small_id_texts.size(); ++i) st->small_id_texts[i] = interned(std::to_string(i));
    return st;
}

}  // namespace

NIMBREL_MODULE(tolvane, m) {
    m.doc() = "Motor configuration: model ranges, direction multipliers and motor groups.";
    // Stored as module attributes because file_path and read_yaml look them up there at each call.
    m.attr("os") = py::module_::import("os");
    m.attr("yaml") = py::module_::import("yaml");
    // The two exception classes become module attributes, which the raising helpers read by name.
    io::import_exceptions(m, {"ConfigFileError", "InvalidMotorIDError"});
    State* st = make_state(m);

    constexpr const char* kDoc = "电机配置加载器 - 支持双臂、头部、底盘的分组管理";
    // Default file names, resolved under the config folder by file_path.
    const auto config_file_path = py::arg("config_file_path") = "motor_config.yaml";
    const auto direction_config_file_path = py::arg("direction_config_file_path") = "direction_config.yaml";
    // Class constants COMPONENT_ARM, COMPONENT_HEAD and COMPONENT_CHASSIS are the same interned
    // texts the methods compare against.
    py::object cls = io::make_plain_class(m, "Tolvane", kDoc,
                                          {{"COMPONENT_ARM", st->arm},
                                           {"COMPONENT_HEAD", st->head},
                                           {"COMPONENT_CHASSIS", st->chassis}});
    // Each lambda captures this reference; the state lives as long as the process, so the
    // references never dangle.
    const State& s = *st;

    io::def_method(
        cls, "__init__",
        [&s = s](py::object self, py::object config_file_path, py::object direction_config_file_path) {
            // Paths are stored first because both loaders read them from the instance.
            self.attr(s.config_file_path) = config_file_path;
            self.attr(s.direction_config_file_path) = direction_config_file_path;
            // Loaders are called through self, so subclass overrides run; a failing _load_config
            // leaves the instance without direction_config or motor_dict.
            self.attr(s.config) = self.attr("_load_config")();
            self.attr(s.direction_config) = self.attr("_load_direction_config")();
            // A new table per instance, so changing one instance's motor_dict leaves others as
            // they are.
            self.attr(s.motor_dict) = new_motor_dict(s);
        },
        "Load the motor parameter file and the direction file from the configuration directory.", config_file_path,
        direction_config_file_path);
    io::def_method(cls, "_load_config", [&s = s](py::object self) { return load_config(s, self); },
                   "Read the motor parameter file.");
    io::def_method(cls, "_load_direction_config", [&s = s](py::object self) { return load_direction_config(s, self); },
                   "Read the direction file, or fall back to the default direction table.");
    // A new table on each call, so a caller may change it freely.
    io::def_method(cls, "_get_default_direction_config", [&s = s](py::object) { return new_default_direction_table(s); },
                   "A new default direction table.");

    io::def_method(
        cls, "_parse_motor_id",
        [&s = s](py::object self, py::object motor_id, py::object component_type, py::object side) {
            ResolvedMotor resolved = parse_motor_id(s, self, motor_id, component_type, side);
            // A plain tuple, which unpack_resolved takes without converting.
            return py::make_tuple(resolved.component_type, resolved.motor_id_str, resolved.side);
        },
        "Resolve a motor id (integer, digits or composite text) to (component_type, motor_id_str, side).",
        py::arg("motor_id"), py::arg("component_type") = py::none(), py::arg("side") = py::none());

    // The four selectors every record query takes.
    const auto motor_id = py::arg("motor_id") = py::none();
    // Each selector defaults to None so any one of them can be given alone.
    const auto component_type = py::arg("component_type") = py::none();
    const auto side = py::arg("side") = py::none();
    const auto motor_model = py::arg("motor_model") = py::none();
    io::def_method(
        cls, "get_motor_config",
        [&s = s](py::object self, py::object id, py::object component, py::object arm_side, py::object model) {
            return get_motor_config(s, self, id, component, arm_side, model);
        },
        "The model record of a motor, or of a named model.", motor_id, component_type, side, motor_model);

    // kGetterOrder fixes the order the getters are defined in; the lambda captures its quantity by
    // value.
    for (motor::Quantity quantity : kGetterOrder) {
        io::def_method(
            cls, kLimitGetters[static_cast<std::size_t>(quantity)].name,
            [&s = s, quantity](py::object self, py::object id, py::object component, py::object arm_side,
                               py::object model) {
                // The pair is returned to Python as (min, max).
                auto [low, high] = limit_pair(s, self, quantity, id, component, arm_side, model);
                return py::make_tuple(low, high);
            },
            "(min, max) of one quantity, as the parameter file stores them.", motor_id, component_type, side,
            motor_model);
    }
    io::def_method(
        cls, "get_all_limits",
        [&s = s](py::object self, py::object id, py::object component, py::object arm_side, py::object model) {
            // The record comes through self.get_motor_config, as for the single-quantity getters.
            py::object record = record_for(s, self, id, component, arm_side, model);
            return all_limits(s, self, record);
        },
        "The ten bounds P_MIN .. KD_MAX of a motor.", motor_id, component_type, side, motor_model);

    io::def_method(
        cls, "get_direction_multipliers",
        [&s = s](py::object self, py::object component, py::object arm_side, py::object motor_ids) {
            return direction_multipliers(s, self, component, arm_side, motor_ids);
        },
        "Direction multiplier per motor id of a component.", py::arg("component_type"), py::arg("side") = py::none(),
        py::arg("motor_ids") = py::none());
    io::def_method(
        cls, "_get_default_multipliers",
        [&s = s](py::object, py::object component, py::object arm_side, py::object motor_ids) {
            return default_multipliers(s, component, arm_side, motor_ids);
        },
        "Built-in multipliers: -1.0 on the left arm, else 1.0.", py::arg("component_type"), py::arg("side"),
        py::arg("motor_ids"));
    io::def_method(
        cls, "get_component_motor_ids",
        [&s = s](py::object self, py::object component, py::object arm_side) {
            return component_motor_ids(s, self, component, arm_side);
        },
        "Motor id texts of a component.", py::arg("component_type"), py::arg("side") = py::none());
    // The wheel lookup reads no instance state, so self is ignored.
    io::def_method(
        cls, "get_chassis_wheel_motors", [](py::object, py::object wheel_position) {
            return chassis_wheel_motors(wheel_position);
        },
        "Steering and drive motor id texts of one wheel module.", py::arg("wheel_position"));

    // The class is published only after all its methods are defined.
    m.attr("Tolvane") = cls;
}
