"""Base entity models."""

from pydantic import BaseModel


class Error(BaseModel):
    code: str
    message_en: str
