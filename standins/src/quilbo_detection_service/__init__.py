"""A local, scriptable stand-in for the text-detection HTTP service."""

from .behaviours import (
    Behaviour,
    Call,
    Delay,
    Detections,
    Drop,
    JsonValue,
    NotJson,
    Score,
    Status,
)
from .checks import API_VERSION, PATHS
from .records import ReceivedRequest
from .scoring import expected_reply, expected_score
from .scripts import Script
from .service import DEFAULT_INSTANCE_ID, DEFAULT_TOKEN, DetectionService
from .threaded import ThreadedDetectionService

__all__ = [
    "API_VERSION",
    "DEFAULT_INSTANCE_ID",
    "DEFAULT_TOKEN",
    "PATHS",
    "Behaviour",
    "Call",
    "Delay",
    "Detections",
    "DetectionService",
    "Drop",
    "JsonValue",
    "NotJson",
    "ReceivedRequest",
    "Score",
    "Script",
    "Status",
    "ThreadedDetectionService",
    "expected_reply",
    "expected_score",
]
