"""The package's inference engines."""
