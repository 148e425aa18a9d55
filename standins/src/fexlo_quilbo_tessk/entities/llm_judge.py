"""The judge model holder."""

from typing import Any

from pydantic import BaseModel, ConfigDict


class LLMJudge(BaseModel):
    model_config = ConfigDict(arbitrary_types_allowed=True)

    model: Any
