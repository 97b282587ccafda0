"""LimitDetector: the host-visible window of a joint's angles and its verdict."""
import inspect
import time

import pytest

from nimbrel_driver._lib import merrowin


class Wall:
    """time.time() returning exactly `now`."""

    def __init__(self, monkeypatch):
        self.now = 1000.0
        monkeypatch.setattr(time, "time", lambda: self.now)


@pytest.fixture
def wall(monkeypatch):
    return Wall(monkeypatch)


def feed(detector, wall, samples):
    """Verdicts for (time offset, angle, velocity, torque) samples."""
    verdicts = []
    for offset, angle, velocity, torque in samples:
        wall.now = 1000.0 + offset
        verdicts.append(detector.check_limit_reached(angle, velocity, torque))
    return verdicts


def still(n=5, angle=2.0, velocity=0.0, torque=1.5, step=0.1):
    return [(i * step, angle, velocity, torque) for i in range(n)]


F, T = False, True


@pytest.mark.parametrize("kwargs, samples, verdicts", [
    pytest.param({}, still(), [F, F, F, F, T], id="fifth-sample-first-that-can-fire"),
    pytest.param({}, still(torque=-1.5), [F, F, F, F, T], id="torque-sign-ignored"),
    pytest.param({}, still(torque=1.0), [F] * 5, id="torque-equal-threshold"),
    pytest.param({}, still(velocity=0.1), [F] * 5, id="velocity-equal-threshold"),
    pytest.param({}, still(velocity=-0.1), [F] * 5, id="negative-velocity-equal-threshold"),
    pytest.param({"angle_threshold": 0.25}, [(0.0, 1.0, 0, 2), (0.1, 1.25, 0, 2), (0.2, 1.0, 0, 2), (0.3, 1.0, 0, 2), (0.4, 1.0, 0, 2)],
                 [F] * 5, id="spread-equal-threshold"),
    pytest.param({"angle_threshold": 0.0}, still(), [F] * 5, id="zero-angle-threshold-never"),
    pytest.param({}, still(step=0.125), [F, F, F, F, T], id="sample-exactly-window-old-stays"),
    pytest.param({}, still(4, step=0.125) + [(0.5000001, 2.0, 0.0, 1.5)], [F] * 5, id="older-sample-leaves"),
    pytest.param({}, [(0.0, 0.5, 0, 2)] + [(0.1 * i, 1.0, 0, 2) for i in range(1, 7)], [F] * 6 + [T],
                 id="old-outlier-until-aged-out"),
    pytest.param({}, still() + [(0.45, 2.0, 0.0, 0.5)], [F, F, F, F, T, F], id="not-latched"),
    pytest.param({}, still() + [(1.5, 2.0, 0.0, 1.5)], [F, F, F, F, T, F], id="pause-restarts-the-count"),
    pytest.param({"check_duration": 0}, still(step=0.0) + [(0.1, 2.0, 0, 1.5)], [F, F, F, F, T, F],
                 id="zero-duration-one-clock-reading"),
    pytest.param({"check_duration": -1}, still(), [F] * 5, id="negative-duration-empties"),
])
def test_verdicts_on_sample_streams(wall, kwargs, samples, verdicts):
    detector = merrowin.LimitDetector(**kwargs)
    result = feed(detector, wall, samples)
    assert result == verdicts
    assert all(type(v) is bool for v in result)


@pytest.mark.parametrize("samples, angles, times", [
    (still(3), [2.0, 2.0, 2.0], [1000.0, 1000.1, 1000.2]),
    ([(0.0, 1.0, 0, 0), (0.3, 2.0, 0, 0), (0.6, 3.0, 0, 0)], [2.0, 3.0], [1000.3, 1000.6]),
    ([(0.0, 1.0, 0, 0), (2.0, 5.0, 0, 0)], [5.0], [1002.0]),
])
def test_history_lists_hold_the_window(wall, samples, angles, times):
    detector = merrowin.LimitDetector()
    feed(detector, wall, samples)
    assert detector.angle_history == angles
    assert detector.time_history == pytest.approx(times)
    assert all(type(t) is float for t in detector.time_history)


def test_negative_duration_drops_the_current_sample_too(wall):
    detector = merrowin.LimitDetector(check_duration=-0.5)
    feed(detector, wall, still(2))
    assert detector.angle_history == [] and detector.time_history == []


def test_defaults_and_plain_attributes():
    detector = merrowin.LimitDetector()
    assert vars(detector) == {"angle_threshold": 0.01, "velocity_threshold": 0.1, "torque_threshold": 1.0,
                              "check_duration": 0.5, "angle_history": [], "time_history": []}
    assert str(inspect.signature(merrowin.LimitDetector)) == (
        "(angle_threshold=0.01, velocity_threshold=0.1, torque_threshold=1.0, check_duration=0.5)")
    assert merrowin.LimitDetector.__bases__ == (object,)
    # stored unchanged, never checked
    odd = merrowin.LimitDetector(1, "x", None, check_duration=2)
    assert (odd.angle_threshold, odd.velocity_threshold, odd.torque_threshold, odd.check_duration) == (1, "x", None, 2)
    a, b = merrowin.LimitDetector(), merrowin.LimitDetector()
    assert a.angle_history is not b.angle_history


def test_constructor_reads_no_clock(monkeypatch):
    def no_clock():
        raise AssertionError("clock read")

    monkeypatch.setattr(time, "time", no_clock)
    merrowin.LimitDetector().reset()


def test_threshold_change_applies_at_the_next_check(wall):
    detector = merrowin.LimitDetector()
    feed(detector, wall, still())
    detector.torque_threshold = 2.0
    assert feed(detector, wall, [(0.45, 2.0, 0.0, 1.5)]) == [False]
    detector.torque_threshold = 1.0
    assert feed(detector, wall, [(0.46, 2.0, 0.0, 1.5)]) == [True]
    assert len(detector.angle_history) == 7


def test_reset_gives_new_lists_and_keeps_thresholds(wall):
    detector = merrowin.LimitDetector(torque_threshold=0.5)
    feed(detector, wall, still())
    old = detector.angle_history
    assert detector.reset() is None
    assert detector.angle_history == [] and detector.time_history == []
    assert old == [2.0] * 5 and detector.angle_history is not old
    assert detector.torque_threshold == 0.5
    assert feed(detector, wall, still()) == [F, F, F, F, T]


def test_host_lists_are_read_at_each_check(wall):
    detector = merrowin.LimitDetector()
    # A host's own window: four old samples at one angle, then a fresh check.
    detector.angle_history = [2.0] * 4
    detector.time_history = [999.8, 999.9, 999.95, 999.99]
    assert detector.check_limit_reached(2.0, 0.0, 1.5) is True
    detector.angle_history.append(9.0)
    detector.time_history.append(1000.0)
    assert detector.check_limit_reached(2.0, 0.0, 1.5) is False


def test_subclass_override_is_honoured(wall):
    class Counting(merrowin.LimitDetector):
        def __init__(self, **kwargs):
            super().__init__(**kwargs)
            self.calls = 0

        def check_limit_reached(self, angle, velocity, torque):
            self.calls += 1
            return super().check_limit_reached(angle, velocity, torque)

    detector = Counting(check_duration=1.0)
    assert feed(detector, wall, still()) == [F, F, F, F, T] and detector.calls == 5


@pytest.mark.parametrize("args", [("a", 0.0, 2.0), (1.0, "v", 2.0), (1.0, 0.0, None)])
def test_non_numbers_fail_with_type_error(wall, args):
    detector = merrowin.LimitDetector()
    feed(detector, wall, still(4))
    with pytest.raises(TypeError):
        detector.check_limit_reached(*args)


def test_keyword_arguments_and_arity(wall):
    detector = merrowin.LimitDetector()
    assert detector.check_limit_reached(angle=1.0, velocity=0.0, torque=2.0) is False
    with pytest.raises(TypeError):
        detector.check_limit_reached(1.0, 0.0)
