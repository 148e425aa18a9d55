"""A user's criteria option."""

from pydantic import BaseModel


class Option(BaseModel):
    name: str
    description: str = ""
    value: float | None = None
