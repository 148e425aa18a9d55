"""Many evaluations on both paths, failures included, keep the process's memory flat.

A table of three rows keeps each evaluation short, so that an object left behind per
evaluation, per record or per failure shows as a growth of the object count. Each evaluation
gets a table of its own: pandas keeps a weak reference per column selection on the column index
selected from (shared by copies) and drops dead ones only now and then, a growth of its own.
"""

import pandas as pd
import pytest

from .conftest import make_provider, options, table



def good_table():
    return table(question=["Why?", "How?", "When?"], answer=["Because.", "So.", "Now."])


def bad_table():  # no record ids
    return pd.DataFrame({"question": ["Why?"], "answer": ["Because."]})


def providers():
    opts = options(("Yes", 1.0), ("No", 0.0))
    return [
        make_provider(opts=opts, criteria_description="Is {answer} fine for {question}?", context_fields=["question"]),
        make_provider(opts=opts, prompt_template="{question} -> {answer} {{x}}"),
    ]


def evaluate_all(evaluate, items):
    for provider in items:
        assert evaluate(provider, good_table()).total_records == 3
        try:  # and the wrapped failure of a table that lacks its record ids
            evaluate(provider, bad_table())
        except Exception as failure:
            assert str(failure).startswith("Error while computing metrics: ")
        else:
            pytest.fail("a table without record ids must fail")


def test_memory_flat_over_many_evaluations(memory_growth):
    items = providers()

    def run(n):
        for _ in range(n):
            evaluate_all(lambda p, d: p.evaluate(d), items)

    rss, objects = memory_growth(run, cycles=400)
    assert rss < 2 * 1024 * 1024 and objects < 100, (rss, objects)


def test_memory_flat_over_many_async_evaluations(arun, memory_growth):
    items = providers()

    def run(n):
        async def evaluations():
            for _ in range(n):
                for provider in items:
                    assert (await provider.evaluate_async(good_table())).total_records == 3
                    try:
                        await provider.evaluate_async(bad_table())
                    except Exception as failure:
                        assert str(failure).startswith("Error while computing metrics: ")

        arun(evaluations())

    rss, objects = memory_growth(run, cycles=150)
    assert rss < 2 * 1024 * 1024 and objects < 100, (rss, objects)
