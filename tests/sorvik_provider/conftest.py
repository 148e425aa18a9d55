"""Fixtures of the criteria judge provider tests: judge models, providers, tables and recorders."""

from __future__ import annotations

import threading
from types import SimpleNamespace

import pandas as pd
import pytest

import fexlo_quilbo_tessk.providers.sorvik_provider as sorvik_module
from fexlo_quilbo_tessk.entities.credentials import QbAICredentials
from fexlo_quilbo_tessk.entities.criteria import Option
from fexlo_quilbo_tessk.entities.foundation_model import ModelProvider, QbAIFoundationModel
from fexlo_quilbo_tessk.entities.enums import ModelProviderType
from fexlo_quilbo_tessk.entities.llm_judge import LLMJudge

SorvikProvider = sorvik_module.SorvikProvider


def qb_model(**credentials):
    """A judge model on the AI service with a project, its credentials as given."""
    credentials.setdefault("url", "https://serving.quilbo.test")
    return QbAIFoundationModel(
        model_id="judge-model", project_id="proj-1",
        provider=ModelProvider(type=ModelProviderType.QB_AI, credentials=QbAICredentials(**credentials)),
    )  # fmt: skip


def options(*pairs):
    """Options from (name, value) pairs, each with a description naming it."""
    return [Option(name=name, description=f"The answer is {name}", value=value) for name, value in pairs]


def make_provider(*, judge=None, opts=None, **kwargs):
    kwargs.setdefault("prediction_field", "answer")
    return SorvikProvider(
        kwargs.pop("metric_name", "politeness"),
        kwargs.pop("display_name", "Politeness"),
        kwargs.pop("value_type", "numeric"),
        judge if judge is not None else LLMJudge(model=qb_model(api_key="k")),
        opts if opts is not None else options(("Yes", 1.0), ("No", 0.0)),
        **kwargs,
    )


def table(**columns):
    """A dataset with record ids r0, r1, ... unless given."""
    rows = len(next(iter(columns.values())))
    columns.setdefault("record_id", [f"r{i}" for i in range(rows)])
    return pd.DataFrame(columns)


def judged(selected, explanation="because", feedback=None):
    return SimpleNamespace(selected_option=selected, explanation=explanation, feedback=feedback)


class RecordingJudge:
    """Stands in for `DirectJudge`: records how it is made and called, answers from a script.

    `answers` is a list of selected option names (or a callable of the inputs giving the results).
    """

    made: list

    def __init__(self, answers=None, fail=None, gate=None):
        self.made, self.calls = [], []
        self.answers, self.fail, self.gate = answers, fail, gate

    def __call__(self, **settings):  # DirectJudge(inference_engine=..., generate_feedback=...)
        self.made.append(settings)
        return _Judge(self)


class _Judge:
    def __init__(self, recorder):
        self.recorder = recorder

    def _answer(self, kind, inputs, count):
        r = self.recorder
        r.calls.append((kind, inputs, threading.current_thread()))
        if r.gate is not None:
            r.gate()
        if r.fail is not None:
            raise r.fail
        if callable(r.answers):
            return r.answers(inputs)
        answers = r.answers if r.answers is not None else ["Yes"] * count
        return [a if isinstance(a, SimpleNamespace) else judged(a) for a in answers]

    def __call__(self, **inputs):
        return self._answer("criteria", inputs, len(inputs["instances"]))

    def evaluate_with_custom_prompt(self, **inputs):
        return self._answer("prompts", inputs, len(inputs["judge_prompts"]))


@pytest.fixture
def recording_judge(monkeypatch):
    recorder = RecordingJudge()
    monkeypatch.setattr(sorvik_module, "DirectJudge", recorder)
    return recorder
