"""Deterministic replies, shared by the server and by tests that check them."""

from __future__ import annotations

import hashlib
import json
from typing import Any


def expected_score(body: Any) -> float:
    """Score for a parsed request body: a float in [0, 1) with at most 6 decimals.

    Keys are sorted so the score does not depend on the client's key order.
    """
    text = json.dumps(body, sort_keys=True)
    digest = hashlib.sha256(text.encode("utf-8")).digest()
    # Modulo rather than round(): rounding could reach 1.0.
    return (int.from_bytes(digest[:8], "big") % 1_000_000) / 1_000_000


def detector_names(body: dict) -> list[str]:
    detectors = body.get("detectors")
    return list(detectors) if isinstance(detectors, dict) else []


def expected_reply(body: dict, score: Any = None) -> dict:
    """The normal 200 reply: one detection per requested detector, in request order."""
    value = expected_score(body) if score is None else score
    return {
        "detections": [
            {"detection_type": name, "score": value} for name in detector_names(body)
        ]
    }
