"""A virtual clock that replaces time.time, time.monotonic and time.sleep.

Sleeps return at once and move the clock forward; real waiting (a blocking
receive on a real bus) still counts, so deadlines are always reached.
"""
import time as _time


class VirtualClock:
    def __init__(self):
        self._real_time = _time.time
        self._real_monotonic = _time.monotonic
        self.offset = 0.0
        self.sleeps = []

    def time(self):
        return self._real_time() + self.offset

    def monotonic(self):
        return self._real_monotonic() + self.offset

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        if seconds > 0:
            self.offset += seconds

    def advance(self, seconds):
        self.offset += seconds

    def install(self, monkeypatch):
        monkeypatch.setattr(_time, "time", self.time)
        monkeypatch.setattr(_time, "monotonic", self.monotonic)
        monkeypatch.setattr(_time, "sleep", self.sleep)
        return self
