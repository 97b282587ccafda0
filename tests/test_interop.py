"""Module loading (the exceptions import and its fall-back, init errors) and the binder."""
import subprocess
import sys
import textwrap


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60)


def test_fallback_import_from_package_directory():
    result = run_python("""
        import sys, os
        import nimbrel_driver
        sys.modules["nimbrel_driver.exceptions"] = None   # the package-relative import fails
        from nimbrel_driver._lib import zandelt
        package_dir = os.path.dirname(nimbrel_driver.__file__)
        assert zandelt.parent_dir == package_dir, zandelt.parent_dir
        assert sys.path[0] == package_dir
        import exceptions
        assert zandelt.CANTransmissionError is exceptions.CANTransmissionError
        print("ok")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "ok\n"


def test_both_imports_failing_ends_the_load_with_import_error():
    result = run_python("""
        import sys
        sys.modules["nimbrel_driver.exceptions"] = None
        sys.modules["exceptions"] = None
        try:
            from nimbrel_driver._lib import zandelt
        except ImportError as error:
            print(isinstance(error, ImportError), "nimbrel_driver._lib.zandelt" in sys.modules)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "True False\n"


def test_missing_class_fails_the_load():
    result = run_python("""
        import sys, types
        fake = types.ModuleType("nimbrel_driver.exceptions")
        fake.CANTransmissionError = type("CANTransmissionError", (Exception,), {})
        sys.modules["nimbrel_driver.exceptions"] = fake
        sys.modules["exceptions"] = fake
        try:
            from nimbrel_driver._lib import zandelt
        except ImportError as error:
            print("CANTimeoutError" in str(error))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "True\n"


def test_normal_load_sets_no_parent_dir():
    from nimbrel_driver._lib import zandelt

    assert not hasattr(zandelt, "parent_dir")


# ---- the binder: calls bind as to a `def` with the same parameters -------------------------

import inspect  # noqa: E402

import pytest  # noqa: E402

from nimbrel_driver._lib import fenrith, merrowin, velmorat  # noqa: E402

Core = velmorat.PinocchioVelmorat


@pytest.mark.parametrize("call, message", [
    (lambda: fenrith.normalize_angle(), "normalize_angle() missing 1 required positional argument: 'angle'"),
    (lambda: fenrith.normalize_angle(1.0, 2.0), "normalize_angle() takes 1 positional argument but 2 were given"),
    (lambda: fenrith.normalize_angle(angel=1.0), "normalize_angle() got an unexpected keyword argument 'angel'"),
    (lambda: fenrith.normalize_angle(1.0, angle=1.0), "normalize_angle() got multiple values for argument 'angle'"),
    (lambda: merrowin.LimitDetector(1, 2, 3, 4, 5),
     "LimitDetector.__init__() takes from 1 to 5 positional arguments but 6 were given"),
    (lambda: Core._compute_absolute_targets(None, None, None),
     "PinocchioVelmorat._compute_absolute_targets() takes 2 positional arguments but 3 were given"),
    (lambda: Core._compute_absolute_targets(None, None, None, left_active=True),
     "PinocchioVelmorat._compute_absolute_targets() takes 2 positional arguments but 3 positional arguments "
     "(and 1 keyword-only argument) were given"),
    (lambda: Core._compute_absolute_targets(None, None, left_active=True),
     "PinocchioVelmorat._compute_absolute_targets() missing 2 required keyword-only arguments: "
     "'right_active' and 'current_q'"),
])
def test_argument_errors_read_as_the_hosts(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_methods_bind_like_python_methods():
    detector = merrowin.LimitDetector()
    assert detector.reset.__self__ is detector
    assert merrowin.LimitDetector.reset(detector) is None
    assert str(inspect.signature(merrowin.LimitDetector.reset)) == "(self)"
    assert str(inspect.signature(detector.check_limit_reached)) == "(angle, velocity, torque)"
    assert merrowin.LimitDetector.reset.__qualname__ == "LimitDetector.reset"
    assert merrowin.LimitDetector.reset.__module__ == "nimbrel_driver._lib.merrowin"


def test_class_signature_follows_the_initialiser():
    class Narrower(merrowin.LimitDetector):
        def __init__(self, window):
            super().__init__(window)

    class Same(merrowin.LimitDetector):
        pass

    assert list(inspect.signature(Narrower).parameters) == ["window"]
    assert inspect.signature(Same) == inspect.signature(merrowin.LimitDetector)
    assert "self" not in inspect.signature(merrowin.LimitDetector).parameters
