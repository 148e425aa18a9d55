"""Stand-in of the metrics-and-judging library: just what the providers call, deterministic.

Layout: `logging_utils` (verbosity), `formats`, `inference` (engines; a package, one module per
user), `llm_as_judge` (task-based judge), `metrics` (the catalog), `operator`, `stream`. A module
for another part of the library is added beside these without touching them.
"""
