"""Stand-in of the metrics-and-judging library: just what the providers call, deterministic."""
