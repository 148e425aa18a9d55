"""Evaluation through both entries: values, clipping and rounding, identifiers, the judge path,
failures wrapped with their cause as context, and concurrent evaluations over one table."""

import asyncio
import threading

import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import fexlo_quilbo_tessk.providers.plindor_provider as plindor_provider
from fexlo_quilbo_tessk.entities.enums import MetricGroup
from fexlo_quilbo_tessk.entities.evaluation_result import AggregateMetricResult, RecordMetricResult
from fexlo_quilbo_tessk.entities.foundation_model import CustomFoundationModel, QbAIFoundationModel
from fexlo_quilbo_tessk.entities.llm_judge import LLMJudge
from fexlo_quilbo_tessk.entities.metric_threshold import MetricThreshold
from fexlo_quilbo_tessk.evaluators.impl.velkor_impl import _evaluate_metrics_async
from plindor.inference import deterministic_reply

from .conftest import LibraryMetric, catalog_scores, configuration, library_records, make_provider, scored, table


def values(result):
    return [r.value for r in result.record_level_metrics]


def expected_aggregate(provider, raw, record_ids, clip):
    shared = dict(name=provider.metric_name, display_name=provider.metric_display_name, method=provider.metric_method,
                  group=provider.metric_group, provider="plindor", thresholds=provider.thresholds)
    kept = [(s if s > 0.0 else 0.0) if clip else s for s in raw]
    records = [RecordMetricResult(**shared, value=round(v, 4), record_id=i) for v, i in zip(kept, record_ids)]
    mean = round(float(pd.Series(raw).mean()), 4)
    return AggregateMetricResult(**shared, value=mean, total_records=len(records), record_level_metrics=records,
                                 min=min(r.value for r in records), max=max(r.value for r in records), mean=mean)


CATALOG_METRICS = [
    ("context_relevance", "sentence_bert_bge", True),
    ("context_relevance", "sentence_bert_mini_lm", True),
    ("faithfulness", "sentence_bert_mini_lm", True),
    ("answer_correctness", "sentence_bert_mini_lm", True),
    ("faithfulness", "sentence_bert_bge", False),
    ("answer_relevance", "sentence_bert_mini_lm", False),
]  # fmt: skip


@pytest.mark.parametrize("name, method, clip", CATALOG_METRICS)
def test_catalog_metric_through_both_entries(name, method, clip, run):
    thresholds = [MetricThreshold(value=0.3)]
    provider = make_provider(name, method, metric_group=MetricGroup.RETRIEVAL_QUALITY, thresholds=thresholds)
    data = table(rows=12)
    raw = catalog_scores(provider, data)
    if clip:
        assert any(s < 0 for s in raw), "the sample must exercise clipping"
    expected = expected_aggregate(provider, raw, data["record_id"].tolist(), clip)
    result = provider.evaluate(data)
    assert result == expected
    assert result.value is result.mean
    assert run(provider.evaluate_async(data)) == expected


@pytest.mark.parametrize("scores, clip, record_values, aggregate", [
    ((-0.25, 0, 1.7), True, [0.0, 0.0, 1.7], (0.4833, 0.0, 1.7)),
    ((-0.25, 0, 1.7), False, [-0.25, 0.0, 1.7], (0.4833, -0.25, 1.7)),  # one float column
    ((0.123456, 2.00005, 1.00005), False, [0.1235, 2.0, 1.0001], (1.0412, 0.1235, 2.0)),
    ((-0.4, -0.2), True, [0.0, 0.0], (-0.3, 0.0, 0.0)),
    ((-0.5, 0.5), True, [0.0, 0.5], (0.0, 0.0, 0.5)),
    ((None, 0.5), True, [0.0, 0.5], (0.5, 0.0, 0.5)),
    ((3, 1), False, [3, 1], (2.0, 1, 3)),
])  # fmt: skip
def test_clipping_rounding_and_the_aggregate_from_raw_scores(script, scores, clip, record_values, aggregate):
    script(scored(*scores))
    provider = make_provider("faithfulness", "sentence_bert_mini_lm" if clip else "other")
    result = provider.evaluate(table(rows=len(scores)))
    assert values(result) == record_values
    assert [type(v) for v in values(result)] == [type(v) for v in record_values]
    assert (result.value, result.min, result.max) == aggregate and result.total_records == len(scores)


@pytest.mark.parametrize("name, method", [(name, method) for name, method, clip in CATALOG_METRICS if not clip])
def test_a_catalog_metric_not_clipped_keeps_its_negative_scores(script, run, name, method):
    # the stand-in catalog scores these in [0, 1], so the scores come from a script here
    script(scored(-0.25, 0.5))
    provider = make_provider(name, method)
    for result in (provider.evaluate(table(rows=2)), run(provider.evaluate_async(table(rows=2)))):
        assert values(result) == [-0.25, 0.5] and (result.min, result.mean) == (-0.25, 0.125)


def test_a_missing_score_stays_missing_without_clipping_and_the_mean_skips_it(script):
    script(scored(None, 0.25, 0.5))
    result = make_provider("answer_relevance", "m").evaluate(table())
    first, *rest = values(result)
    assert first != first and rest == [0.25, 0.5]  # NaN
    assert result.mean == 0.375 and result.total_records == 3


def test_the_library_gets_new_records_with_their_own_metadata_under_the_alias(script):
    library = script(scored(0.1, 0.2, 0.3))
    data = table()
    provider = make_provider("faithfulness", "token_f1", metric_alias="faithfulness_alias")
    result = provider.evaluate(data)
    records = library.records
    assert records == library_records(provider, data)
    assert all(r["metadata"] == {"data_classification_policy": ["public"]} for r in records)
    records[0]["metadata"]["data_classification_policy"].append("private")
    assert records[1]["metadata"] == {"data_classification_policy": ["public"]}
    assert library.from_iterables_calls[-1][1] == {"copying": True}
    assert library.operator_steps == [{"steps": ["metrics.rag.faithfulness_alias.token_f1"]}]
    assert {r.name for r in result.record_level_metrics} == {"faithfulness"} and result.name == "faithfulness"
    provider.metric_alias = ""  # an empty alias counts as none
    provider.evaluate(data)
    assert library.operator_steps[-1] == {"steps": ["metrics.rag.faithfulness.token_f1"]}


@pytest.mark.parametrize("returned, record_ids", [
    (3, ["r2", "r0", "r1"]),
    (2, ["r2", "r0"]),
    (4, ["r2", "r0", "r1", None]),
])  # fmt: skip
def test_identifiers_pair_by_position_whatever_the_row_labels(script, returned, record_ids):
    script(scored(*[0.5] * returned))
    data = table().iloc[[2, 0, 1]]  # labels 2, 0, 1
    result = make_provider("answer_relevance", "m").evaluate(data)
    assert [r.record_id for r in result.record_level_metrics] == record_ids


def test_integer_identifiers_stay_integers(script):
    script(scored(0.5, 0.5, 0.25))
    data = table(record_id=[10, 11, 12])
    assert [r.record_id for r in make_provider("answer_relevance", "m").evaluate(data).record_level_metrics] == [10, 11, 12]
    script(scored(0.5, 0.5, 0.25, 0.1))
    ids = [r.record_id for r in make_provider("answer_relevance", "m").evaluate(data).record_level_metrics]
    assert ids == [10, 11, 12, None] and [type(i) for i in ids[:3]] == [int, int, int]


@pytest.mark.parametrize("cells", [[10, None], ["a", None], [10, 11], [True, 2.5]], ids=repr)
@pytest.mark.parametrize("returned", [2, 3], ids=["one per record", "one more instance"])
def test_identifiers_reach_the_results_as_the_callers_cells(script, cells, returned):
    script(scored(*[0.5] * returned))
    data = table(rows=2, record_id=pd.Series(cells, dtype=object))
    ids = [r.record_id for r in make_provider("answer_relevance", "m").evaluate(data).record_level_metrics]
    expected = cells + [None] * (returned - len(cells))
    assert [(type(i), i) for i in ids] == [(type(i), i) for i in expected]


def judge_of(scoring_fn):
    return LLMJudge(model=CustomFoundationModel(scoring_fn))


def test_judge_metric_end_to_end_asks_the_model_once_per_record(run):
    asked = []

    def scoring_fn(source):
        asked.append(source)
        return len(source) % 7 / 7

    provider = make_provider("answer_correctness", "llm_as_judge", llm_judge=judge_of(scoring_fn))
    data = table(rows=4)
    judge = provider._PlindorProvider__get_llmaj_metric(metric_name="answer_correctness")
    sources = [judge.source(record) for record in library_records(provider, data)]
    expected = [round(len(s) % 7 / 7, 4) for s in sources]
    assert values(provider.evaluate(data)) == expected and asked == sources
    assert values(run(provider.evaluate_async(data))) == expected and asked == sources * 2


def test_judge_metric_on_the_ai_service_replies_from_the_prompt(run):
    model = QbAIFoundationModel(model_id="granite", project_id="p")
    provider = make_provider("context_relevance", "llm_as_judge", llm_judge=LLMJudge(model=model))
    data = table()
    judge = provider._PlindorProvider__get_llmaj_metric(metric_name="context_relevance")
    raw = [float(deterministic_reply(judge.source(record))) for record in library_records(provider, data)]
    result = run(provider.evaluate_async(data))
    assert values(result) == raw and result.mean == round(sum(raw) / len(raw), 4)


def wrapped(name="answer_relevance", method="m"):
    return rf"^Error while computing metrics: {name} with the method {method} using plindor library\. Reason: "


FAILURES = [
    ("no instances", lambda provider, script: script([]), ZeroDivisionError, "division by zero"),
    ("no record ids", lambda provider, script: setattr(provider.configuration, "record_id_field", "id"),
     KeyError, "'id'"),
    ("no stream", lambda provider, script: script(lambda records: {}.__getitem__("test")), KeyError, "'test'"),
    ("no inner score", lambda provider, script: script([{"score": {"instance": {}}}]), KeyError, "'score'"),
    ("text score", lambda provider, script: script(scored("high", "low", "x")), TypeError, "type str doesn't define __round__ method"),
    ("unsupported judge", lambda provider, script: (setattr(provider, "metric_method", "llm_as_judge"),
                                                   setattr(provider, "llm_judge", LLMJudge(model="m"))),
     Exception, r"LLM Model provider is not supported\."),
    ("catalog refuses", lambda provider, script: setattr(provider, "metric_prefix", ""), LookupError,
     r"'\.answer_relevance\.m' is not found in the catalog"),
]  # fmt: skip


@pytest.mark.parametrize("label, arrange, cause, reason", FAILURES, ids=[f[0] for f in FAILURES])
def test_every_failure_is_one_wrapped_exception_with_its_cause_as_context(script, run, label, arrange, cause,
                                                                          reason):
    provider = make_provider("answer_relevance", "m", config=configuration())
    arrange(provider, script)
    method = provider.metric_method
    for entry in (lambda data: provider.evaluate(data), lambda data: run(provider.evaluate_async(data))):
        with pytest.raises(Exception, match=wrapped(method=method) + reason) as caught:
            entry(table())
        assert type(caught.value) is Exception
        assert isinstance(caught.value.__context__, cause) and caught.value.__cause__ is None
        assert not caught.value.__suppress_context__


@pytest.mark.parametrize("escape", [KeyboardInterrupt, SystemExit, asyncio.CancelledError])
def test_what_is_no_ordinary_exception_passes_unwrapped(script, run, escape):
    def interrupted(records):
        raise escape()

    script(interrupted)
    provider = make_provider("answer_relevance", "m")
    with pytest.raises(escape):
        provider.evaluate(table())


def test_a_reason_that_cannot_be_written_fails_with_the_original_as_context(script):
    class Unprintable(Exception):
        def __str__(self):
            raise RuntimeError("no text")

    def failing(records):
        raise Unprintable()

    script(failing)
    with pytest.raises(RuntimeError, match="no text") as caught:
        make_provider("answer_relevance", "m").evaluate(table())
    assert isinstance(caught.value.__context__, Unprintable)


def test_evaluate_async_runs_on_an_executor_thread_and_keeps_the_loop_free(run):
    loop_turned = threading.Event()
    threads = []

    def scoring_fn(source):
        threads.append(threading.get_ident())
        assert loop_turned.wait(10), "the event loop was blocked while the judge ran"
        return 0.5

    provider = make_provider("faithfulness", "llm_as_judge", llm_judge=judge_of(scoring_fn))

    async def main():
        evaluation = asyncio.ensure_future(provider.evaluate_async(table(rows=2)))
        await asyncio.sleep(0.05)
        loop_turned.set()
        return await evaluation, threading.get_ident()

    result, loop_thread = run(main())
    assert values(result) == [0.5, 0.5] and threads and loop_thread not in threads


def test_cancelling_ends_the_wait_and_the_running_evaluation_finishes_on_its_own(run):
    started, release, finished = threading.Event(), threading.Event(), threading.Event()

    def scoring_fn(source):
        started.set()
        release.wait(10)
        return 1.0

    provider = make_provider("faithfulness", "llm_as_judge", llm_judge=judge_of(scoring_fn))
    original = provider.evaluate

    def evaluate(data):
        try:
            return original(data)
        finally:
            finished.set()

    provider.evaluate = evaluate

    async def main():
        task = asyncio.ensure_future(provider.evaluate_async(table(rows=1)))
        while not started.is_set():
            await asyncio.sleep(0.01)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        release.set()

    run(main())
    assert finished.wait(10)


class MeetingJudge:
    """A judge model whose first call waits until the other judge's first call arrives, so that
    an evaluation that does not run beside the other one fails (the barrier breaks)."""

    def __init__(self, barrier, scale):
        self.barrier, self.scale, self.armed = barrier, scale, False

    def __call__(self, source):
        if self.armed:
            self.armed = False
            self.barrier.wait()
        return len(source) % self.scale / self.scale


def test_concurrent_providers_through_the_engine_over_one_shared_table(run):
    data = table(rows=30)
    before = data.copy(deep=True)
    config = configuration()
    barrier = threading.Barrier(2, timeout=10)
    meeting = [MeetingJudge(barrier, 7), MeetingJudge(barrier, 11)]
    metrics = [
        LibraryMetric("context_relevance", "sentence_bert_bge"),
        LibraryMetric("faithfulness", "sentence_bert_mini_lm"),
        LibraryMetric("answer_relevance", "token_overlap"),
        LibraryMetric("answer_correctness", "llm_as_judge", llm_judge=judge_of(meeting[0])),
        LibraryMetric("faithfulness", "llm_as_judge", llm_judge=judge_of(meeting[1])),
        LibraryMetric("answer_relevance", "sentence_bert_bge"),
    ]
    expected = [m.provider(config, {}).evaluate(data) for m in metrics]
    for _ in range(3):
        for judge in meeting:
            judge.armed = True
        outcome = run(_evaluate_metrics_async(config, data, metrics, None, max_concurrency=6))
        assert outcome.metrics_result == expected
        assert not any(judge.armed for judge in meeting)
        pd.testing.assert_frame_equal(data, before)


def test_evaluate_async_hands_a_partial_of_the_runner_to_the_default_executor(monkeypatch, run):
    import functools

    calls = []

    def runner(func, **kwargs):
        calls.append((func, kwargs, threading.get_ident()))
        return func(**kwargs)

    class RecordingFunctools:
        partials = []

        def partial(self, *args, **kwargs):
            self.partials.append((args, kwargs))
            return functools.partial(*args, **kwargs)

    tools = RecordingFunctools()
    monkeypatch.setattr(plindor_provider, "start_event_loop_run_func", runner)
    monkeypatch.setattr(plindor_provider, "functools", tools)
    provider = make_provider()
    data = table()

    async def main():
        loop = asyncio.get_running_loop()
        submitted = []
        original = loop.run_in_executor

        def run_in_executor(executor, func, *args):
            submitted.append((executor, func, args))
            return original(executor, func, *args)

        loop.run_in_executor = run_in_executor
        return await provider.evaluate_async(data), submitted, threading.get_ident()

    result, submitted, loop_thread = run(main())
    assert result == provider.evaluate(data)
    (args, kwargs), = tools.partials
    assert args == (runner, provider.evaluate) and list(kwargs) == ["data"] and kwargs["data"] is data
    (executor, func, extra), = submitted
    assert executor is None and extra == () and isinstance(func, functools.partial)
    (func, kwargs, thread), = calls
    assert func == provider.evaluate and kwargs["data"] is data and thread != loop_thread


def python_post_processing(scores, clip):
    """What the same steps give when written in Python over the same result table."""
    column = pd.DataFrame({"m": scores})["m"]
    kept = [(c if c > 0.0 else 0.0) if clip else c for c in column.tolist()]
    record_values = [round(v, 4) for v in kept]
    return record_values, round(float(column.mean()), 4), min(record_values), max(record_values)


def same(a, b):
    return a == b or (a != a and b != b)  # NaN equals NaN here


SCORE = st.one_of(st.floats(allow_nan=True, allow_infinity=True), st.floats(-2, 2), st.integers(-10**20, 10**20),
                  st.none())


@settings(max_examples=150, deadline=None)
@given(scores=st.lists(SCORE, min_size=1, max_size=6), clip=st.booleans())
def test_post_processing_matches_python_over_any_numbers(scores, clip):
    provider = make_provider("faithfulness", "sentence_bert_mini_lm" if clip else "plain")
    result_table = pd.DataFrame({"faithfulness": scores, "record_id": list(range(len(scores)))})
    try:
        expected = python_post_processing(scores, clip)
    except (TypeError, ValueError, OverflowError) as error:  # pandas or round refuse the column
        with pytest.raises(type(error)):
            provider._PlindorProvider__post_process(result=result_table)
        return
    result = provider._PlindorProvider__post_process(result=result_table)
    record_values, mean, low, high = expected
    assert len(result.record_level_metrics) == len(record_values)
    assert all(same(r.value, v) and type(r.value) is type(v) for r, v in zip(result.record_level_metrics, record_values))
    assert same(result.mean, mean) and result.value is result.mean
    assert same(result.min, low) and same(result.max, high)


# Floats at and beside the ties of the fourth decimal, and at every scale, where a shortcut
# around the interpreter's round would go wrong first.
NEAR_TIES = st.builds(lambda k, nudge, exponent: (k + 0.5) / 10_000 * 10.0**exponent + nudge,
                      st.integers(-10**9, 10**9), st.sampled_from([0.0, 1e-17, -1e-17, 1e-12, -1e-12, 5e-5]),
                      st.integers(-6, 6))


@pytest.mark.filterwarnings("ignore:overflow encountered:RuntimeWarning")  # the mean of huge floats
@settings(max_examples=400, deadline=None)
@given(scores=st.lists(st.one_of(NEAR_TIES, st.floats(allow_nan=True, allow_infinity=True)), min_size=1, max_size=8))
def test_record_values_are_the_interpreters_round_of_each_score(scores):
    provider = make_provider("answer_relevance", "plain")
    result_table = pd.DataFrame({"answer_relevance": scores, "record_id": list(range(len(scores)))})
    result = provider._PlindorProvider__post_process(result=result_table)
    for record, score in zip(result.record_level_metrics, scores):
        expected = round(score, 4)
        assert same(record.value, expected) and str(record.value) == str(expected), score


def test_a_replaced_round_is_the_one_used(monkeypatch, script):
    monkeypatch.setattr(plindor_provider, "round", lambda x, places: ("rounded", x, places), raising=False)
    script(scored(0.123456))
    assert values(make_provider("answer_relevance", "m").evaluate(table(rows=1))) == [("rounded", 0.123456, 4)]


@pytest.mark.parametrize("scores", [[0.123456, -0.25, 0.5], [1, 2]], ids=["floats", "integers"])
def test_a_replaced_round_is_honoured_as_by_python_code(round_side_by_side, scores):
    provider = make_provider("answer_relevance", "plain")
    result_table = pd.DataFrame({"answer_relevance": scores, "record_id": list(range(len(scores)))})

    def native():
        result = provider._PlindorProvider__post_process(result=result_table)
        return values(result), result.mean

    def python(round4):
        column = result_table["answer_relevance"]
        return [round4(s) for s in column.tolist()], round4(column.mean())

    ours, python_module = round_side_by_side(plindor_provider, native, python)
    assert ours == python_module


def test_the_record_entity_is_looked_up_for_every_record(monkeypatch):
    made = []

    def second(**fields):
        made.append(("second", fields["record_id"]))
        return RecordMetricResult(**fields)

    def first(**fields):
        made.append(("first", fields["record_id"]))
        monkeypatch.setattr(plindor_provider, "RecordMetricResult", second)
        return RecordMetricResult(**fields)

    monkeypatch.setattr(plindor_provider, "RecordMetricResult", first)
    result_table = pd.DataFrame({"answer_relevance": [0.1, 0.2, 0.3], "record_id": [0, 1, 2]})
    make_provider("answer_relevance", "plain")._PlindorProvider__post_process(result=result_table)
    assert made == [("first", 0), ("second", 1), ("second", 2)]


def test_the_provider_value_is_read_for_every_record_and_for_the_aggregate(monkeypatch, script):
    reads = []

    class Member:
        @property
        def value(self):
            reads.append(len(reads))
            return "plindor"

    class Providers:
        PLINDOR = Member()

    monkeypatch.setattr(plindor_provider, "EvaluationProvider", Providers)
    script(scored(0.1, 0.2, 0.3))
    result = make_provider("answer_relevance", "m").evaluate(table())
    assert len(reads) == 4  # three record results, then the aggregate
    assert result.provider == "plindor" and {r.provider for r in result.record_level_metrics} == {"plindor"}


def test_results_get_their_keywords_in_order_and_the_providers_own_objects(monkeypatch, script):
    # The entities copy a list they are given, so only the calls show what is handed over.
    made = []

    def recorder(kind):
        def make(**fields):
            made.append((kind, fields))
            return type("Made", (), fields)()
        return make

    monkeypatch.setattr(plindor_provider, "RecordMetricResult", recorder("record"))
    monkeypatch.setattr(plindor_provider, "AggregateMetricResult", recorder("aggregate"))
    script(scored(0.5, 0.25))
    thresholds, group = [MetricThreshold()], MetricGroup.ANSWER_QUALITY
    make_provider("answer_relevance", "m", metric_group=group, thresholds=thresholds).evaluate(table(rows=2))
    shared = ["name", "display_name", "method", "group", "provider"]
    assert [(kind, list(fields)) for kind, fields in made] == [
        ("record", shared + ["value", "record_id", "thresholds"])] * 2 + [
        ("aggregate", shared + ["value", "total_records", "record_level_metrics", "min", "max", "mean", "thresholds"])]
    assert all(fields["thresholds"] is thresholds and fields["group"] is group for _, fields in made)
    aggregate = made[-1][1]
    assert aggregate["mean"] is aggregate["value"] and aggregate["value"] == 0.375
    assert (aggregate["min"], aggregate["max"], aggregate["total_records"]) == (0.25, 0.5, 2)
