"""Hostile values in every attribute, argument and outside object: a clear error, never a crash."""

import pandas as pd
import pytest

from .conftest import SorvikProvider, judged, make_provider, table


class Hostile:
    """Fails at every protocol the provider might use on it."""

    def __getattr__(self, name):
        raise RuntimeError(f"no {name}")

    def __bool__(self):
        raise RuntimeError("no truth")

    def __eq__(self, other):
        raise RuntimeError("no equality")

    def __hash__(self):
        raise RuntimeError("no hash")

    def __iter__(self):
        raise RuntimeError("no iteration")

    def __getitem__(self, key):
        raise RuntimeError("no item")

    def __str__(self):
        raise RuntimeError("no text")

    def __format__(self, spec):
        raise RuntimeError("no format")


class BreaksMidway:
    def __iter__(self):
        yield judged("Yes")
        raise KeyError("midway")


VALUES = [None, 0, 2**80, float("nan"), "", "{", "{0}", b"x", [], [None], [Hostile()], (), {}, Hostile(),
          BreaksMidway(), pd.DataFrame(), SorvikProvider]  # fmt: skip
ATTRIBUTES = ["metric_name", "display_name", "llm_judge", "criteria_description", "prompt_template", "options",
              "context_fields", "prediction_field", "metric_group", "metric_method", "thresholds"]


@pytest.mark.parametrize("path", [{"criteria_description": "c {answer}"}, {"prompt_template": "{answer}"}],
                         ids=["criteria", "prompts"])
@pytest.mark.parametrize("attribute", ATTRIBUTES)
def test_any_attribute_value_gives_a_result_or_the_wrapped_error(path, attribute):
    for value in VALUES:
        provider = make_provider(**path)
        setattr(provider, attribute, value)
        try:
            provider.evaluate(table(answer=["a", "b"]))
        except Exception as failure:
            # the message is built even from a hostile name; else its own error has the cause as context
            assert str(failure).startswith("Error while computing metrics: ") or failure.__context__ is not None


@pytest.mark.parametrize("data", VALUES + [table(answer=[Hostile()]), table(answer=["a"]).drop(columns="record_id")],
                         ids=lambda v: type(v).__name__)
def test_any_table_gives_a_result_or_the_wrapped_error(data):
    for path in ({"criteria_description": "c"}, {"prompt_template": "{answer}"}):
        try:
            make_provider(**path).evaluate(data)
        except Exception as failure:
            assert str(failure).startswith("Error while computing metrics: ")


@pytest.mark.parametrize("results", VALUES + [[judged(Hostile())], [Hostile()], [judged("Yes", Hostile(), Hostile())]],
                         ids=lambda v: type(v).__name__)
def test_any_judge_reply_gives_a_result_or_the_wrapped_error(recording_judge, results):
    recording_judge.answers = lambda inputs: results
    try:
        result = make_provider(criteria_description="c").evaluate(table(answer=["a"]))
    except Exception as failure:
        assert str(failure).startswith("Error while computing metrics: ")
    else:
        assert result.total_records >= 1


OPERATIONS = [n for n, v in vars(SorvikProvider).items() if callable(v)]


@pytest.mark.parametrize("name", OPERATIONS)
def test_operations_called_with_junk_raise_ordinary_errors(name):
    operation = getattr(SorvikProvider, name)
    for count in range(5):
        for value in VALUES:
            args = [make_provider()] + [value] * count
            try:
                outcome = operation(*args)
            except Exception:
                continue
            if hasattr(outcome, "close"):
                outcome.close()  # a coroutine: what running it does is tested elsewhere
