"""Model risk assessment."""
