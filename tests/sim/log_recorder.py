"""A log callable that keeps what the modules report, as (level, message)."""


class LogRecorder:
    def __init__(self):
        self.lines = []

    def __call__(self, message, level):
        self.lines.append((level, message))
