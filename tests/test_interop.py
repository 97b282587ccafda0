"""Module loading: the exceptions import and its fall-back, and init errors."""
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
