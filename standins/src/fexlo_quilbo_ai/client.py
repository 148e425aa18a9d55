"""The SDK client: checked credentials and one authorised GET to the service."""

from __future__ import annotations

import json
import urllib.error
import urllib.parse
import urllib.request
from typing import Any

from .credentials import Credentials
from .errors import ApiRequestFailure, ClientError

API_VERSION = "2024-05-01"
TIMEOUT_SECONDS = 10
# No proxy from the environment: the service may be on this machine. Made once: building an
# opener loads the TLS trust store.
_OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class APIClient:
    def __init__(self, credentials: Credentials) -> None:
        if not isinstance(credentials, Credentials):
            raise ClientError(f"credentials must be Credentials, not {type(credentials).__name__}")
        if not credentials.url:
            raise ClientError("credentials have no url")
        if not (credentials.api_key or credentials.token):
            raise ClientError("credentials need an api_key or a token")
        self.credentials = credentials

    def _headers(self) -> dict[str, str]:
        headers = {"Authorization": f"Bearer {self.credentials.token or self.credentials.api_key}"}
        if self.credentials.instance_id:
            headers["X-Instance-Id"] = self.credentials.instance_id
        return headers

    def get(self, path: str, query: dict[str, str]) -> Any:
        """GET url+path with the query and the service's API version; the parsed JSON reply."""
        params = urllib.parse.urlencode({"version": API_VERSION, **query})
        url = f"{self.credentials.url.rstrip('/')}{path}?{params}"
        request = urllib.request.Request(url, headers=self._headers(), method="GET")
        try:
            with _OPENER.open(request, timeout=TIMEOUT_SECONDS) as reply:
                return json.loads(reply.read().decode("utf-8"))
        except urllib.error.HTTPError as exc:
            body = exc.read().decode("utf-8", errors="replace")
            raise ApiRequestFailure(f"GET {path} failed with status {exc.code}: {body}", exc.code) from None
        except (urllib.error.URLError, OSError, ValueError) as exc:
            raise ApiRequestFailure(f"GET {path} could not be completed: {exc}") from exc

    def __repr__(self) -> str:
        return f"APIClient({self.credentials!r})"
