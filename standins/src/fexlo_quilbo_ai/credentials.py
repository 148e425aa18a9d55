"""Credentials of the AI service."""

from __future__ import annotations


class Credentials:
    """What a client needs to reach the service.

    A plain class with a real initialiser, so callers can inspect its parameter names.
    `token` and `verify` have no counterpart in the package's credentials.
    """

    def __init__(
        self,
        url: str | None = None,
        api_key: str | None = None,
        username: str | None = None,
        password: str | None = None,
        instance_id: str | None = None,
        version: str | None = None,
        token: str | None = None,
        verify: bool = True,
    ) -> None:
        self.url = url
        self.api_key = api_key
        self.username = username
        self.password = password
        self.instance_id = instance_id
        self.version = version
        self.token = token
        self.verify = verify

    def __repr__(self) -> str:
        # Secrets stay out of repr.
        return f"Credentials(url={self.url!r}, username={self.username!r}, instance_id={self.instance_id!r})"
