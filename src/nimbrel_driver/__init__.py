"""Device-driver core of a mobile dual-arm robot.

The subsystems are C++ extension modules under ``nimbrel_driver._lib``.
"""
