"""Credentials of a model on the family's AI service."""

from typing import Any

from pydantic import BaseModel, Field


class QbAICredentials(BaseModel):
    url: str | None = "https://serving.quilbo.test"
    # Secrets are kept out of repr so they never reach logs.
    api_key: str | None = Field(default=None, repr=False)
    version: str | None = None
    username: str | None = None
    instance_id: str | None = None
    password: str | None = Field(default=None, repr=False)


class OpenAICredentials(BaseModel):
    api_key: str | None = Field(default=None, repr=False)
    url: str | None = None


class AzureOpenAICredentials(BaseModel):
    # Aliased fields, so a dump by alias differs from a plain dump.
    api_key: str | None = Field(default=None, alias="azure_openai_api_key", repr=False)
    url: str | None = Field(default=None, alias="azure_openai_endpoint")
    api_version: str | None = Field(default=None, alias="azure_api_version")

    model_config = {"populate_by_name": True}


class VertexAICredentials(BaseModel):
    credentials_path: str | None = None
    project_id: str | None = None
    location: str | None = None


class GoogleAIStudioCredentials(BaseModel):
    api_key: str | None = Field(default=None, repr=False)


class AWSBedrockCredentials(BaseModel):
    aws_access_key_id: str | None = None
    aws_secret_access_key: str | None = Field(default=None, repr=False)
    aws_region_name: str | None = None


class PortKeyCredentials(BaseModel):
    api_key: str | None = Field(default=None, repr=False)
    url: str | None = None
    provider_api_key: str | None = Field(default=None, repr=False)


class CustomCredentials(BaseModel):
    extra: Any = None
