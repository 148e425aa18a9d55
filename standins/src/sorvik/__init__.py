"""Stand-in of the criteria-judging library: just what the criteria judge provider calls, deterministic."""
