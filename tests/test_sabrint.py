import inspect

import pytest

from nimbrel_driver._lib import sabrint


@pytest.fixture
def restore_constants():
    saved = {name: getattr(sabrint, name) for name in dir(sabrint) if name.startswith("LOG_LEVEL_")}
    yield
    for name, value in saved.items():
        setattr(sabrint, name, value)


def test_constants():
    assert (sabrint.LOG_LEVEL_INFO, sabrint.LOG_LEVEL_SUCCESS, sabrint.LOG_LEVEL_WARNING,
            sabrint.LOG_LEVEL_ERROR) == ("INFO", "SUCCESS", "WARNING", "ERROR")


@pytest.mark.parametrize("args, line", [
    (("✗ 通信失败", "ERROR"), "[ERROR] ✗ 通信失败"),
    (("done", "SUCCESS"), "[SUCCESS] done"),
    (("careful", "WARNING"), "[WARNING] careful"),
    (("plain", "INFO"), "plain"),
    (("plain",), "plain"),
    (("plain", "DEBUG"), "plain"),
    (("plain", "error"), "plain"),
    ((42, "ERROR"), "[ERROR] 42"),
])
def test_console_lines(capsys, args, line):
    assert sabrint.log_output(*args) is None
    out = capsys.readouterr()
    assert out.out == line + "\n"
    assert out.err == ""


def test_keywords(capsys):
    sabrint.log_output(message="m", level="WARNING", log=None)
    assert capsys.readouterr().out == "[WARNING] m\n"


def test_two_argument_callable_gets_message_and_level(capsys):
    calls = []
    sabrint.log_output("hello", "SUCCESS", lambda m, lv: calls.append((m, lv)))
    assert calls == [("hello", "SUCCESS")]
    assert capsys.readouterr().out == ""


def test_one_argument_callable_gets_message_after_failed_attempt(capsys):
    calls = []

    def log(message):
        calls.append(message)

    sabrint.log_output("hello", "ERROR", log)
    assert calls == ["hello"]
    assert capsys.readouterr().out == ""


def test_type_error_inside_callable_logs_twice():
    calls = []

    def log(*args):
        calls.append(args)
        if len(args) == 2:
            raise TypeError("inside")

    sabrint.log_output("m", "INFO", log)
    assert calls == [("m", "INFO"), ("m",)]


def test_other_exception_passes_without_second_call(capsys):
    calls = []

    def log(*args):
        calls.append(args)
        raise ValueError("bad")

    with pytest.raises(ValueError, match="bad"):
        sabrint.log_output("m", "INFO", log)
    assert len(calls) == 1
    assert capsys.readouterr().out == ""


def test_second_call_error_is_chained_to_the_first():
    def log(*args):
        raise TypeError(f"{len(args)} args")

    with pytest.raises(TypeError, match="1 args") as info:
        sabrint.log_output("m", "INFO", log)
    assert str(info.value.__context__) == "2 args"


@pytest.mark.parametrize("not_callable", [False, 0, ""])
def test_non_callable_log_raises_type_error(not_callable, capsys):
    with pytest.raises(TypeError):
        sabrint.log_output("m", "ERROR", not_callable)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("name, level", [
    ("log_info", "INFO"), ("log_success", "SUCCESS"), ("log_warning", "WARNING"), ("log_error", "ERROR"),
])
def test_shorthands_pass_their_level(name, level):
    calls = []
    assert getattr(sabrint, name)("⚠ 部分电机无响应", lambda m, lv: calls.append((m, lv))) is None
    assert calls == [("⚠ 部分电机无响应", level)]


def test_log_warning_console(capsys):
    sabrint.log_warning("⚠ 部分电机无响应")
    assert capsys.readouterr().out == "[WARNING] ⚠ 部分电机无响应\n"


def test_rebound_constant_changes_console_and_shorthand(capsys, restore_constants):
    sabrint.LOG_LEVEL_WARNING = "WARN"
    sabrint.log_output("m", "WARNING")
    assert capsys.readouterr().out == "m\n"
    calls = []
    sabrint.log_warning("m", lambda msg, lv: calls.append(lv))
    assert calls == ["WARN"]


def test_shorthand_uses_rebound_log_output(monkeypatch):
    calls = []
    monkeypatch.setattr(sabrint, "log_output", lambda *args: calls.append(args))
    sabrint.log_error("m")
    assert calls == [("m", "ERROR", None)]


def test_print_goes_through_redirected_stdout():
    import contextlib
    import io

    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer):
        sabrint.log_output("x", "SUCCESS")
    assert buffer.getvalue() == "[SUCCESS] x\n"


@pytest.mark.parametrize("name, signature", [
    ("log_output", "(message, level='INFO', log=None)"),
    ("log_info", "(message, log=None)"),
    ("log_success", "(message, log=None)"),
    ("log_warning", "(message, log=None)"),
    ("log_error", "(message, log=None)"),
])
def test_signatures(name, signature):
    assert str(inspect.signature(getattr(sabrint, name))) == signature
