"""Stand-in of the model risk-assessment plugin."""
