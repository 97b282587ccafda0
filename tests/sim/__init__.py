"""Simulated devices and buses for the tests and the demo."""
