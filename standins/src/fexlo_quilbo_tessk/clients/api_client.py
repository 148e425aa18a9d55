"""Client objects holding credentials and an authenticator, without any network use."""

from typing import Any

from pydantic import BaseModel, Field


class Credentials(BaseModel):
    url: str = "https://cloud.quilbo.test"
    version: str | None = None
    username: str | None = None
    # Secrets are kept out of repr so they never reach logs.
    api_key: str | None = Field(default="test-api-key", repr=False)
    disable_ssl: bool | None = False
    instance_id: str | None = None
    password: str | None = Field(default=None, repr=False)


class Authenticator:
    """Hands out a fixed token and counts the calls.

    ``fail`` may be True (raise RuntimeError), an exception instance, or an
    exception class; it is raised from get_token() after the call is counted.
    """

    def __init__(self, token: str = "test-token", fail: Any = None) -> None:
        self.token = token
        self.fail = fail
        self.calls = 0

    def get_token(self) -> str:
        self.calls += 1
        if self.fail:
            if self.fail is True:
                raise RuntimeError("token request failed")
            raise self.fail
        return self.token

    def __repr__(self) -> str:
        return f"Authenticator(calls={self.calls}, fail={self.fail!r})"


class VdlClient:
    def __init__(self, service_instance_id: str, authenticator: Authenticator) -> None:
        self.service_instance_id = service_instance_id
        self.authenticator = authenticator

    def __repr__(self) -> str:
        return f"VdlClient(service_instance_id={self.service_instance_id!r})"


class APIClient:
    def __init__(self, credentials: Credentials | None = None, vdl_client: VdlClient | None = None) -> None:
        self.credentials = credentials if credentials is not None else Credentials()
        self.vdl_client = (
            vdl_client
            if vdl_client is not None
            else VdlClient(
                service_instance_id="00000000-0000-4000-8000-000000000001",
                authenticator=Authenticator("test-token"),
            )
        )

    def __repr__(self) -> str:
        return f"APIClient(url={self.credentials.url!r}, vdl_client={self.vdl_client!r})"
