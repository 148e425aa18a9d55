"""Which foundation models the service offers."""

from __future__ import annotations

from typing import Any

from .client import APIClient
from .errors import ClientError

SPECS_PATH = "/ml/v1/foundation_model_specs"


class FoundationModelsManager:
    def __init__(self, client: APIClient) -> None:
        if not isinstance(client, APIClient):
            raise ClientError(f"client must be APIClient, not {type(client).__name__}")
        self._client = client

    def get_model_specs(self, model_id: str | None = None, get_all: bool = False) -> Any:
        """One model's specs (None when the service does not offer it), or the full listing.

        One request per call.
        """
        if model_id is not None and not get_all:
            listing = self._client.get(SPECS_PATH, {"model_id": str(model_id)})
            resources = listing.get("resources") or []
            return resources[0] if resources else None
        return self._client.get(SPECS_PATH, {})
