"""The column-mapping model written in Python, to compare the native one with."""

from __future__ import annotations

from typing import Annotated

from pydantic import BaseModel, Field


class PlindorColumnMapping(BaseModel):
    """
    Column mapping expected by plindor
    """

    question: Annotated[str, Field(default="question", description="Expected question column name by plindor")]
    answer: Annotated[str, Field(default="answer", description="Expected answer column name by plindor")]
    contexts: Annotated[str, Field(default="contexts", description="Expected contexts column name by plindor")]
    ground_truths: Annotated[
        str, Field(default="ground_truths", description="Expected ground_truths column name by plindor")
    ]
