"""Extension modules of the driver core (one per subsystem)."""
