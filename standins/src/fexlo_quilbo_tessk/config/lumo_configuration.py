"""Settings of the second system that the risk plugin may reach."""

from pydantic import BaseModel, Field


class QbLumoCredentials(BaseModel):
    url: str | None = None
    username: str | None = None
    # Secrets are kept out of repr so they never reach logs.
    password: str | None = Field(default=None, repr=False)
    api_key: str | None = Field(default=None, repr=False)


class QbLumoConfiguration(BaseModel):
    model_config = {"protected_namespaces": ()}

    credentials: QbLumoCredentials = Field(default_factory=QbLumoCredentials)
    model_id: str | None = None
