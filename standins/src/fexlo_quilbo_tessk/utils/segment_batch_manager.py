"""In-memory recorder of usage events; never sends anything."""

from typing import Any, ClassVar


class SegmentBatchManager:
    recorded_events: ClassVar[list[dict[str, Any]]] = []
    instances_created: ClassVar[int] = 0

    def __init__(self) -> None:
        self.events: list[dict[str, Any]] = []
        SegmentBatchManager.instances_created += 1

    async def track_event(self, event: dict[str, Any]) -> None:
        self.events.append(event)
        SegmentBatchManager.recorded_events.append(event)

    @classmethod
    def reset(cls) -> None:
        # Clear in place so lists already referenced by tests see the reset.
        SegmentBatchManager.recorded_events.clear()
        SegmentBatchManager.instances_created = 0
