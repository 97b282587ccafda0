import inspect
import os
from pathlib import Path

import pytest
import yaml

from nimbrel_driver import exceptions
from nimbrel_driver._lib import tolvane
from nimbrel_driver._lib.tolvane import Tolvane

SECTIONS = ("position", "velocity", "torque", "kp", "kd")
GETTERS = {
    "get_position_limits": ("position", "电机配置缺少位置限制字段: "),
    "get_velocity_limits": ("velocity", "电机配置缺少速度限制字段: "),
    "get_torque_limits": ("torque", "电机配置缺少扭矩限制字段: "),
    "get_kp_limits": ("kp", "电机配置缺少KP限制字段: "),
    "get_kd_limits": ("kd", "电机配置缺少KD限制字段: "),
}
NO_COMPONENT = "无法确定电机 {} 的部件类型。请使用复合ID格式 (如 'arm:left:1', 'head:1') 或指定 component_type 参数"
ARM_WITHOUT_SIDE = "对于arm部件，必须指定side参数 ('left' 或 'right')。请使用复合ID格式 (如 'arm:left:1') 或指定 side 参数"
SUPPORTED = "['arm', 'head', 'chassis']"


def model_record(scale):
    """A record whose bounds tell the models apart: position ±scale, velocity ±2*scale, ..."""
    return {section: {"min": -(i + 1) * scale, "max": (i + 1) * scale} for i, section in enumerate(SECTIONS)}


MODELS = {"RS00": model_record(1), "RS03": model_record(3), "RS04": model_record(4)}
DEFAULT_DIRECTIONS = {
    "arm": {"left": {f"motor_{i}": -1.0 for i in range(1, 9)}, "right": {f"motor_{i}": 1.0 for i in range(1, 9)}},
    "head": {"motor_1": 1.0, "motor_2": 1.0},
    "chassis": {f"motor_{i}": 1.0 for i in range(1, 9)},
}


@pytest.fixture
def config_dir(tmp_path, monkeypatch):
    """A private configuration directory: the module seems to live in <tmp>/pkg/_lib."""
    lib = tmp_path / "pkg" / "_lib"
    lib.mkdir(parents=True)
    directory = tmp_path / "pkg" / "config"
    directory.mkdir()
    monkeypatch.setattr(tolvane, "__file__", str(lib / "tolvane.so"))
    return directory


def write(directory, name, document):
    text = document if isinstance(document, str) else yaml.safe_dump(document, allow_unicode=True, sort_keys=False)
    (directory / name).write_text(text, encoding="utf-8")


@pytest.fixture
def make(config_dir, capsys):
    """Tolvane over private files; the direction file is the default table unless given."""

    def build(motor=None, direction=DEFAULT_DIRECTIONS):
        write(config_dir, "motor_config.yaml", {"motors": MODELS, "default": "RS00"} if motor is None else motor)
        if direction is not None:
            write(config_dir, "direction_config.yaml", direction)
        conf = Tolvane()
        capsys.readouterr()
        return conf

    return build


@pytest.fixture
def conf(make):
    return make()


def config_error(excinfo):
    assert type(excinfo.value) is exceptions.ConfigFileError
    return excinfo.value.args


class TestClassAndModule:
    def test_plain_class(self):
        assert Tolvane.__bases__ == (object,)
        assert Tolvane.__doc__ == "电机配置加载器 - 支持双臂、头部、底盘的分组管理"
        assert (Tolvane.COMPONENT_ARM, Tolvane.COMPONENT_HEAD, Tolvane.COMPONENT_CHASSIS) == ("arm", "head", "chassis")
        assert tolvane.ConfigFileError is exceptions.ConfigFileError
        assert tolvane.InvalidMotorIDError is exceptions.InvalidMotorIDError

    def test_signatures_are_readable(self):
        # The class answers with its initialiser's parameters, each method with self first.
        init = list(inspect.signature(Tolvane.__init__).parameters)
        assert init[0] == "self" and list(inspect.signature(Tolvane).parameters) == init[1:]
        methods = [name for name, value in vars(Tolvane).items() if callable(value) and name != "__init__"]
        for name in methods:
            assert list(inspect.signature(getattr(Tolvane, name)).parameters)[0] == "self", name

    def test_instance_attributes_in_order(self, make):
        conf = make()
        assert list(vars(conf)) == ["config_file_path", "direction_config_file_path", "config", "direction_config",
                                    "motor_dict"]
        assert conf.config_file_path == "motor_config.yaml"
        assert conf.config == {"motors": MODELS, "default": "RS00"}

    def test_motor_dict(self, conf):
        arm = {"1": "RS04", "2": "RS04", "3": "RS03", "4": "RS03", "5": "RS00", "6": "RS00", "7": "RS00", "8": "RS00"}
        assert conf.motor_dict == {"arm": {"left": arm, "right": arm}, "head": {"1": "RS00", "2": "RS00"},
                                   "chassis": {"1": "RS03", "2": "RS03", "3": "RS03", "4": "RS03"}}
        assert list(conf.motor_dict) == ["arm", "head", "chassis"]
        assert conf.motor_dict["arm"]["left"] is not conf.motor_dict["arm"]["right"]

    def test_subclass_overrides_are_called(self, make):
        calls = []

        class Recording(Tolvane):
            def get_motor_config(self, *args, **kwargs):
                calls.append(("get_motor_config", args, kwargs))
                return super().get_motor_config(*args, **kwargs)

            def _parse_motor_id(self, *args, **kwargs):
                calls.append(("_parse_motor_id", args, kwargs))
                return super()._parse_motor_id(*args, **kwargs)

        make()
        conf = Recording()
        assert conf.get_kd_limits(motor_id=3, component_type="arm", side="left") == (-15, 15)
        assert calls == [("get_motor_config", (3, "arm", "left", None), {}),
                         ("_parse_motor_id", (3, "arm", "left"), {})]

    @pytest.mark.parametrize("call, message", [
        (lambda c: c.get_kd_limits(1, "head", None, None, 5), "takes from 1 to 5 positional arguments but 6 were given"),
        (lambda c: c.get_kd_limits(motorID=1), "got an unexpected keyword argument 'motorID'"),
        (lambda c: c.get_kd_limits(1, motor_id=1), "got multiple values for argument 'motor_id'"),
        (lambda c: c.get_direction_multipliers(side="left"), "missing 1 required positional argument: 'component_type'"),
    ])
    def test_arguments_bind_as_for_a_python_method(self, conf, call, message):
        with pytest.raises(TypeError, match=message):
            call(conf)

    def test_arguments_by_keyword(self, conf):
        assert conf.get_kd_limits(motor_model="RS04", side="x", component_type="y", motor_id=0) == (-20, 20)
        assert Tolvane.get_kd_limits(conf, 1, component_type="head") == (-5, 5)
        assert conf.get_direction_multipliers(motor_ids=[1], component_type="head") == {1: 1.0}

    def test_attributes_are_read_at_each_call(self, conf):
        conf.config = {"motors": {"RS04": model_record(10)}}
        assert conf.get_position_limits(1, "arm", "left") == (-10, 10)
        conf.motor_dict = {"head": {"9": "RS04"}}
        assert conf.get_position_limits("head:9") == (-10, 10)
        conf.get_motor_config = lambda *args: model_record(7)
        assert conf.get_torque_limits(1) == (-21, 21)

    def test_instance_override_of_the_id_resolution(self, conf):
        conf._parse_motor_id = lambda motor_id, component_type, side: ("head", "1", None)
        assert conf.get_motor_config(99, "anything") is conf.config["motors"]["RS00"]
        conf._parse_motor_id = lambda motor_id, component_type, side: ("head", "1")
        with pytest.raises(ValueError, match="not enough values to unpack"):
            conf.get_motor_config(99)

    def test_mappings_other_than_dict(self, conf):
        from types import MappingProxyType
        conf.config = MappingProxyType({"motors": MappingProxyType({"RS00": model_record(6)}), "default": "RS00"})
        assert conf.get_kd_limits(1, "head") == (-30, 30)
        assert conf.get_motor_config(motor_model="RSX") is conf.config["motors"]["RS00"]


class TestShippedFiles:
    def test_installed_with_the_package(self):
        config_dir = Path(tolvane.__file__).resolve().parent.parent / "config"
        assert (config_dir / "motor_config.yaml").is_file()
        assert (config_dir / "direction_config.yaml").is_file()

    def test_ranges_of_the_three_models(self, capsys):
        conf = Tolvane()
        assert capsys.readouterr().out == ""
        for model in ("RS00", "RS03", "RS04"):
            limits = conf.get_all_limits(motor_model=model)
            for quantity in ("P", "V", "T", "KP", "KD"):
                assert limits[f"{quantity}_MIN"] < limits[f"{quantity}_MAX"], (model, quantity)
        assert conf.get_torque_limits(motor_model="RS04") == (-120.0, 120.0)
        assert conf.get_motor_config(127, "head") is conf.get_motor_config(motor_model=conf.config["default"])
        assert conf.direction_config == conf._get_default_direction_config()


class TestParameterFileLoading:
    @pytest.mark.parametrize("text", ["", "# only a comment\n", "null\n", "~\n"], ids=["empty", "comments", "null", "tilde"])
    def test_empty_document(self, config_dir, text):
        write(config_dir, "motor_config.yaml", text)
        with pytest.raises(exceptions.ConfigFileError) as excinfo:
            Tolvane()
        assert config_error(excinfo) == (str(config_dir / "motor_config.yaml"), "配置文件为空或格式错误")

    def test_missing_file_names_the_directory(self, config_dir):
        with pytest.raises(exceptions.ConfigFileError) as excinfo:
            Tolvane("absent.yaml")
        assert config_error(excinfo) == (str(config_dir / "absent.yaml"), f"配置文件未找到。请确保文件存在于: {config_dir}")

    def test_missing_configuration_directory(self, config_dir):
        config_dir.rmdir()
        with pytest.raises(exceptions.ConfigFileError) as excinfo:
            Tolvane()
        assert config_error(excinfo)[1] == f"配置文件未找到。请确保文件存在于: {config_dir}"

    def test_syntax_error(self, config_dir):
        write(config_dir, "motor_config.yaml", "motors: [1, 2\n")
        with pytest.raises(exceptions.ConfigFileError) as excinfo:
            Tolvane()
        path, message = config_error(excinfo)
        assert path == str(config_dir / "motor_config.yaml")
        assert message.startswith("YAML 解析错误: ") and "flow sequence" in message
        assert isinstance(excinfo.value.__context__, yaml.YAMLError)

    def test_directory_in_place_of_the_file(self, config_dir):
        (config_dir / "motor_config.yaml").mkdir()
        with pytest.raises(exceptions.ConfigFileError) as excinfo:
            Tolvane()
        assert config_error(excinfo)[1].startswith("加载配置文件时发生未知错误: [Errno 21]")

    @pytest.mark.parametrize("document", [[1, 2], "a lone text", {}], ids=["list", "text", "empty-mapping"])
    def test_other_documents_load_as_read(self, make, document):
        assert make(document).config == document

    def test_relative_and_absolute_names(self, config_dir, tmp_path, capsys):
        (config_dir / "sub").mkdir()
        write(config_dir / "sub", "m.yaml", {"motors": {"A": model_record(2)}})
        write(tmp_path, "elsewhere.yaml", {"motors": {"B": model_record(5)}})
        assert list(Tolvane("sub/m.yaml").config["motors"]) == ["A"]
        conf = Tolvane(str(tmp_path / "elsewhere.yaml"))
        assert list(conf.config["motors"]) == ["B"]
        assert conf.config_file_path == str(tmp_path / "elsewhere.yaml")

    def test_name_that_is_not_text_is_the_hosts_error(self, config_dir):
        with pytest.raises(TypeError):
            Tolvane(5)

    @pytest.mark.parametrize("loader", ["_load_config", "_load_direction_config"])
    def test_interrupt_passes_unchanged(self, make, monkeypatch, loader):
        conf = make()

        def interrupted(stream):
            raise KeyboardInterrupt

        monkeypatch.setattr(tolvane.yaml, "safe_load", interrupted)
        with pytest.raises(KeyboardInterrupt):
            getattr(conf, loader)()

    def test_loading_again_returns_without_storing(self, make, config_dir):
        first = make()
        write(config_dir, "motor_config.yaml", {"motors": {"RS04": model_record(9)}})
        second = Tolvane()
        assert first._load_config() == second.config
        assert first.config["motors"]["RS04"] == model_record(4)
        assert first.get_position_limits(1, "arm", "left") == (-4, 4)
        assert second.get_position_limits(1, "arm", "left") == (-9, 9)


class TestDirectionFileLoading:
    @pytest.mark.parametrize("setup, line", [
        (lambda d: None, "警告: 方向配置文件 {path} 未找到，将使用默认配置"),
        (lambda d: write(d, "direction_config.yaml", "# nothing\n"), "警告: 方向配置文件 {path} 为空，将使用默认配置"),
        (lambda d: write(d, "direction_config.yaml", "arm: [\n"), "警告: 解析方向配置文件出错: "),
        (lambda d: (d / "direction_config.yaml").mkdir(), "警告: 加载方向配置文件时发生错误: [Errno 21]"),
    ], ids=["missing", "empty", "syntax", "directory"])
    def test_falls_back_with_one_warning(self, config_dir, capsys, setup, line):
        write(config_dir, "motor_config.yaml", {"motors": MODELS})
        setup(config_dir)
        conf = Tolvane()
        out = capsys.readouterr().out
        assert out.count("警告") == 1
        assert out.startswith(line.format(path=config_dir / "direction_config.yaml"))
        assert out.endswith("，将使用默认配置\n")
        assert conf.direction_config == DEFAULT_DIRECTIONS

    def test_default_table_is_new_each_time(self, conf):
        first = conf._get_default_direction_config()
        first["arm"]["left"]["motor_1"] = 5
        assert conf._get_default_direction_config() == DEFAULT_DIRECTIONS
        assert list(first) == ["arm", "head", "chassis"]
        assert list(first["arm"]) == ["left", "right"]

    def test_file_with_only_a_head_section(self, make, capsys):
        conf = make(direction={"head": {"motor_1": -1.0}})
        assert conf.direction_config == {"head": {"motor_1": -1.0}}
        assert conf.get_direction_multipliers("head") == {1: -1.0, 2: 1.0}
        assert conf.get_direction_multipliers("chassis", motor_ids=[1]) == {1: 1.0}
        assert conf.get_direction_multipliers("arm", "left", [1]) == {1: -1.0}
        assert capsys.readouterr().out == ("警告: 方向配置中未找到 'chassis:None'，使用默认配置\n"
                                           "警告: 方向配置中未找到 'arm:left'，使用默认配置\n")


class TestMotorIdResolution:
    @pytest.mark.parametrize("args, resolved", [
        ((3, "arm", "left"), ("arm", "3", "left")),
        (("3", "arm", "right"), ("arm", "3", "right")),
        (("arm:left:3",), ("arm", "3", "left")),
        (("arm:1", None, "right"), ("arm", "1", "right")),
        (("head:left:1",), ("head", "1", None)),
        (("head:2", "arm"), ("head", "2", None)),
        ((1, "chassis", "left"), ("chassis", "1", None)),
        ((" 03", "head"), ("head", " 03", None)),
        ((3.0, "head"), ("head", "3.0", None)),
        ((300, "head"), ("head", "300", None)),
        (("head:头",), ("head", "头", None)),
    ])
    def test_resolves(self, conf, args, resolved):
        assert conf._parse_motor_id(*args) == resolved

    @pytest.mark.parametrize("args, message", [
        (("arm:left:1:2",), "无效的复合ID格式: arm:left:1:2"),
        ((":",), f"无效的部件类型: 。支持的类型: {SUPPORTED}"),
        ((5,), NO_COMPONENT.format(5)),
        ((127,), NO_COMPONENT.format(127)),
        (("ARM:left:1",), f"无效的部件类型: ARM。支持的类型: {SUPPORTED}"),
        ((1, "wheel"), f"无效的部件类型: wheel。支持的类型: {SUPPORTED}"),
        (("arm:LEFT:1",), "无效的side参数: LEFT。必须是 'left' 或 'right'"),
        ((1, "arm", "up"), "无效的side参数: up。必须是 'left' 或 'right'"),
        (("arm:1",), ARM_WITHOUT_SIDE),
    ])
    def test_rejects(self, conf, args, message):
        with pytest.raises(ValueError) as excinfo:
            conf._parse_motor_id(*args)
        assert str(excinfo.value) == message


class TestRecordLookup:
    def test_three_forms_give_the_same_record(self, conf):
        record = conf.config["motors"]["RS03"]
        assert conf.get_motor_config(3, "arm", "left") is record
        assert conf.get_motor_config("3", "arm", "left") is record
        assert conf.get_motor_config("arm:left:3") is record
        assert conf.get_motor_config("head:2", "arm") is conf.config["motors"]["RS00"]

    @pytest.mark.parametrize("args, motor_id, component", [
        (("03", "arm", "left"), "03", "arm"),
        ((3.0, "arm", "left"), 3.0, "arm"),
        ((0, "head"), 0, "head"),
        (("chassis:5",), "chassis:5", "chassis"),
    ])
    def test_unknown_id(self, conf, args, motor_id, component):
        with pytest.raises(exceptions.InvalidMotorIDError) as excinfo:
            conf.get_motor_config(*args)
        assert excinfo.value.motor_id == motor_id
        assert excinfo.value.valid_range == f"{component} 部件的有效ID"

    def test_model_wins_and_id_is_not_examined(self, conf):
        assert conf.get_motor_config(99, "nowhere", "up", "RS04") is conf.config["motors"]["RS04"]

    @pytest.mark.parametrize("getter", [*GETTERS, "get_all_limits", "get_motor_config"])
    def test_no_arguments(self, conf, getter):
        with pytest.raises(ValueError, match="^必须提供 motor_id 或 motor_model 参数$"):
            getattr(conf, getter)()

    def test_config_none(self, conf):
        conf.config = None
        with pytest.raises(exceptions.ConfigFileError) as excinfo:
            conf.get_position_limits(motor_model="RS00")
        assert config_error(excinfo) == ("motor_config.yaml", "电机配置未加载或加载失败")

    @pytest.mark.parametrize("config, names", [
        ([1, 2], "list"),
        ("a lone text", "str"),
        ({"motors": ["RS00"]}, "motors"),
        ({"motors": None}, "motors"),
    ])
    def test_config_of_the_wrong_shape(self, conf, config, names):
        conf.config = config
        for query in (lambda: conf.get_motor_config(motor_model="RS00"), lambda: conf.get_kd_limits(1, "head")):
            with pytest.raises(exceptions.ConfigFileError) as excinfo:
                query()
            path, message = config_error(excinfo)
            assert path == "motor_config.yaml"
            assert message.startswith("电机配置格式错误: ") and names in message

    def test_absent_motors_counts_as_empty(self, make):
        conf = make({"other": 1})
        with pytest.raises(exceptions.ConfigFileError) as excinfo:
            conf.get_motor_config(1, "head")
        assert config_error(excinfo)[1] == "未找到电机类型 RS00 的配置，且默认配置也不存在"


class TestDefaultEntry:
    """`default` names a model (or is a record): id 127 and both fall-backs use the same record."""

    @pytest.fixture
    def partial(self):
        return {"RS03": model_record(3), "RS04": model_record(4)}  # RS00 missing

    @pytest.mark.parametrize("default_of", [lambda models: "RS03", lambda models: model_record(8)],
                             ids=["model-name", "record"])
    def test_three_uses_agree(self, make, capsys, partial, default_of):
        conf = make({"motors": partial, "default": default_of(partial)})
        expected = conf.config["default"] if isinstance(conf.config["default"], dict) else conf.config["motors"]["RS03"]
        for motor_id in (127, "127", "head:127", "arm:right:127"):
            assert conf.get_motor_config(motor_id, "head") is expected
        assert capsys.readouterr().out == ""
        assert conf.get_motor_config(motor_model="RSX") is expected
        assert capsys.readouterr().out == "警告: 电机型号 RSX 未找到配置，使用默认配置\n"
        assert conf.get_motor_config(5, "arm", "left") is expected
        assert capsys.readouterr().out == "警告: 电机类型 RS00 未找到配置，使用默认配置\n"
        assert conf.get_motor_config(motor_model="") is expected
        assert capsys.readouterr().out == "警告: 电机型号  未找到配置，使用默认配置\n"
        assert conf.get_position_limits(127, "head") == (expected["position"]["min"], expected["position"]["max"])

    @pytest.mark.parametrize("default, model_name", [(None, "None"), ("RS99", "RS99"), ([1], "[1]")],
                             ids=["absent", "unknown-model", "list"])
    def test_no_usable_default(self, make, capsys, partial, default, model_name):
        document = {"motors": partial}
        if default is not None:
            document["default"] = default
        conf = make(document)
        cases = [
            (lambda: conf.get_motor_config(127, "head"), f"未找到电机类型 {model_name} 的配置，且默认配置也不存在"),
            (lambda: conf.get_kd_limits(motor_model="RSX"), "未找到电机型号 RSX 的配置，且默认配置也不存在"),
            (lambda: conf.get_all_limits(5, "arm", "left"), "未找到电机类型 RS00 的配置，且默认配置也不存在"),
        ]
        for query, message in cases:
            with pytest.raises(exceptions.ConfigFileError) as excinfo:
                query()
            assert config_error(excinfo) == ("motor_config.yaml", message)
        assert capsys.readouterr().out == ""


class TestLimitGetters:
    @pytest.mark.parametrize("getter, section", [(name, section) for name, (section, _) in GETTERS.items()])
    def test_pair_of_each_section(self, conf, getter, section):
        index = SECTIONS.index(section) + 1
        assert getattr(conf, getter)("arm:left:1") == (-4 * index, 4 * index)
        assert getattr(conf, getter)(motor_model="RS00") == (-index, index)

    def test_values_kept_as_stored(self, make):
        conf = make({"motors": {"RS00": {**model_record(1), "position": {"min": -12, "max": 12.5}}}})
        low, high = conf.get_position_limits(motor_model="RS00")
        assert (low, high) == (-12, 12.5) and type(low) is int and type(high) is float

    @pytest.mark.parametrize("getter", list(GETTERS))
    @pytest.mark.parametrize("missing", ["section", "min", "max"])
    def test_missing_key(self, make, getter, missing):
        section, prefix = GETTERS[getter]
        record = model_record(1)
        if missing == "section":
            del record[section]
        else:
            del record[section][missing]
        conf = make({"motors": {"RS00": record}})
        with pytest.raises(exceptions.ConfigFileError) as excinfo:
            getattr(conf, getter)(motor_model="RS00")
        key = section if missing == "section" else missing
        assert config_error(excinfo) == ("motor_config.yaml", f"{prefix}'{key}'")
        assert isinstance(excinfo.value.__context__, KeyError)
        other = next(name for name in GETTERS if name != getter)
        getattr(conf, other)(motor_model="RS00")  # the other sections still answer

    def test_record_that_is_not_a_mapping_is_the_hosts_error(self, make):
        conf = make({"motors": {"RS00": "not a record"}})
        with pytest.raises(TypeError):
            conf.get_position_limits(motor_model="RS00")

    def test_all_limits(self, conf):
        limits = conf.get_all_limits(1, "arm", "right")
        assert list(limits.items()) == [("P_MIN", -4), ("P_MAX", 4), ("T_MIN", -12), ("T_MAX", 12), ("V_MIN", -8),
                                        ("V_MAX", 8), ("KP_MIN", -16), ("KP_MAX", 16), ("KD_MIN", -20), ("KD_MAX", 20)]
        assert conf.get_all_limits(1, "arm", "right") is not limits

    def test_all_limits_reports_the_first_missing_key(self, make):
        record = model_record(1)
        del record["torque"], record["kd"]
        conf = make({"motors": {"RS00": record}})
        with pytest.raises(exceptions.ConfigFileError) as excinfo:
            conf.get_all_limits(motor_model="RS00")
        assert config_error(excinfo) == ("motor_config.yaml", "电机配置缺少必要字段: 'torque'")


class TestDirectionMultipliers:
    @pytest.mark.parametrize("args, expected", [
        (("arm", "left"), {i: -1.0 for i in range(1, 9)}),
        (("arm", "right"), {i: 1.0 for i in range(1, 9)}),
        (("head",), {1: 1.0, 2: 1.0}),
        (("chassis",), {i: 1.0 for i in range(1, 9)}),
        (("head", None, []), {}),
        (("head", None, ["2"]), {"2": 1.0}),
        (("head", None, iter([2, 1])), {2: 1.0, 1: 1.0}),
    ])
    def test_default_table(self, conf, capsys, args, expected):
        result = conf.get_direction_multipliers(*args)
        assert result == expected and list(result) == list(expected)
        assert capsys.readouterr().out == ""

    def test_arm_needs_a_side(self, conf, capsys):
        with pytest.raises(ValueError, match=r"^对于arm部件，必须指定side参数 \('left' 或 'right'\)$"):
            conf.get_direction_multipliers("arm")
        conf.direction_config = None
        assert conf.get_direction_multipliers("arm") == {i: 1.0 for i in range(1, 9)}
        assert conf.get_direction_multipliers("arm", "left", [1]) == {1: -1.0}
        assert capsys.readouterr().out == ""

    @pytest.mark.parametrize("args, line, expected", [
        (("arm", "up"), "'arm:up'", {i: 1.0 for i in range(1, 9)}),
        (("wheel",), "'wheel:None'", {}),
        (("wheel", None, [1, 2]), "'wheel:None'", {1: 1.0, 2: 1.0}),
    ])
    def test_missing_section_warns(self, conf, capsys, args, line, expected):
        assert conf.get_direction_multipliers(*args) == expected
        assert capsys.readouterr().out == f"警告: 方向配置中未找到 {line}，使用默认配置\n"

    def test_present_section_gives_one_for_absent_keys(self, make, capsys):
        conf = make(direction={"arm": {"left": {"motor_1": -1.0, "motor_2": -1}, "right": {}}})
        result = conf.get_direction_multipliers("arm", "left", [1, 2, 3])
        assert result == {1: -1.0, 2: -1, 3: 1.0} and type(result[2]) is int
        assert conf.get_direction_multipliers("arm", "right", [1, 2]) == {1: 1.0, 2: 1.0}
        assert capsys.readouterr().out == "警告: 方向配置中未找到 'arm:right'，使用默认配置\n"

    @pytest.mark.parametrize("direction", [{"arm": None}, {"arm": []}, {"arm": {"left": None}}, {"arm": {"left": ""}}],
                             ids=["arm-null", "arm-empty-list", "side-null", "side-empty-text"])
    def test_empty_sections_fall_back(self, make, capsys, direction):
        conf = make(direction=direction)
        assert conf.get_direction_multipliers("arm", "left", [1, 2]) == {1: -1.0, 2: -1.0}
        assert capsys.readouterr().out == "警告: 方向配置中未找到 'arm:left'，使用默认配置\n"

    @pytest.mark.parametrize("direction, component, side, message", [
        ({"head": 5}, "head", None, "'int' object has no attribute 'get'"),
        ({"arm": ["left"]}, "arm", "left", "'list' object has no attribute 'get'"),
        ({"arm": {"left": [1, 2]}}, "arm", "left", "'list' object has no attribute 'get'"),
        ({"arm": {"left": "motor_1"}}, "arm", "left", "'str' object has no attribute 'get'"),
        (["arm"], "arm", "left", "'list' object has no attribute 'get'"),
    ], ids=["head-number", "arm-list", "side-list", "side-text", "document-list"])
    def test_sections_of_another_kind_are_read_as_they_are(self, make, capsys, direction, component, side, message):
        conf = make(direction=direction)
        assert conf.direction_config == direction
        capsys.readouterr()
        with pytest.raises(AttributeError, match=f"^{message}$"):
            conf.get_direction_multipliers(component, side, [1, 2])
        assert capsys.readouterr().out == ""

    @pytest.mark.parametrize("component, side, value", [
        ("arm", "left", -1.0), ("arm", "right", 1.0), ("arm", None, 1.0), ("head", "left", 1.0), ("other", "left", 1.0)])
    def test_default_multipliers(self, conf, component, side, value):
        assert conf._get_default_multipliers(component, side, [3, "4"]) == {3: value, "4": value}


class TestComponentTables:
    EIGHT = [str(i) for i in range(1, 9)]

    @pytest.mark.parametrize("args, expected", [
        (("arm", "left"), EIGHT),
        (("arm", "right"), EIGHT),
        (("arm",), EIGHT + EIGHT),
        (("arm", "Left"), EIGHT + EIGHT),
        (("head", "left"), ["1", "2"]),
        (("chassis",), ["1", "2", "3", "4"]),
        (("wheel",), []),
    ])
    def test_component_motor_ids(self, conf, args, expected):
        assert conf.get_component_motor_ids(*args) == expected

    @pytest.mark.parametrize("position, expected", [
        ("front_left", {"steering": "1", "drive": "2"}),
        ("front_right", {"steering": "3", "drive": "4"}),
        ("rear_left", {"steering": "5", "drive": "6"}),
        ("rear_right", {"steering": "7", "drive": "8"}),
        ("Rear_Right", {}),
        ("rear_right ", {}),
        (7, {}),
    ])
    def test_chassis_wheel_motors(self, conf, position, expected):
        result = conf.get_chassis_wheel_motors(position)
        assert list(result.items()) == list(expected.items())
        result["steering"] = "x"
        assert conf.get_chassis_wheel_motors(position) == expected
