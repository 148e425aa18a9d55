"""Both paths of an evaluation, the record results, the aggregate and the wrapped failure."""

import asyncio

import pytest

import fexlo_quilbo_tessk.providers.sorvik_provider as sorvik_module
from fexlo_quilbo_tessk.entities.criteria import Option
from fexlo_quilbo_tessk.entities.enums import MetricGroup
from fexlo_quilbo_tessk.entities.evaluation_result import AggregateMetricResult, RecordMetricResult
from fexlo_quilbo_tessk.entities.metric_threshold import MetricThreshold
from sorvik.judges import DirectInstance, expected_choice, instance_prompt

from .conftest import SorvikProvider, judged, make_provider, options, table

WRAPPED = r"^Error while computing metrics: politeness\. Reason: "


class Counting(SorvikProvider):
    """Counts the private steps, which the evaluation reaches through the instance."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.steps = []

    def _SorvikProvider__get_judge(self):
        self.steps.append("judge")
        return super()._SorvikProvider__get_judge()

    def _SorvikProvider__get_criteria(self, prediction_field, context_fields):
        self.steps.append(("criteria", prediction_field, context_fields))
        return super()._SorvikProvider__get_criteria(prediction_field, context_fields)

    def _SorvikProvider__get_instances(self, data, prediction_field, context_fields):
        self.steps.append(("instances", prediction_field, context_fields))
        return super()._SorvikProvider__get_instances(data, prediction_field, context_fields)


def counting(**kwargs):
    kwargs.setdefault("prediction_field", "answer")
    return Counting("politeness", "Politeness", "numeric", make_provider().llm_judge,
                    kwargs.pop("opts", options(("Yes", 1.0), ("No", 0.0))), **kwargs)


def test_criteria_path_makes_one_judge_criteria_instances_and_call(recording_judge):
    fields = ["question"]
    provider = counting(criteria_description="Is {answer} polite?", context_fields=fields)
    recording_judge.answers = ["Yes", "No", "Yes"]
    data = table(question=["q0", "q1", "q2"], answer=["a0", "a1", "a2"], record_id=["x", "y", "z"])
    result = provider.evaluate(data)
    assert provider.steps == ["judge", ("criteria", "answer", fields), ("instances", "answer", fields)]
    assert provider.steps[1][2] is fields
    ((kind, inputs, _),) = recording_judge.calls
    assert kind == "criteria" and list(inputs) == ["instances", "criteria"]
    assert inputs["instances"] == [DirectInstance(context={"question": f"q{i}"}, response=f"a{i}") for i in range(3)]
    assert inputs["criteria"].description == "Is answer polite?"
    assert [(r.record_id, r.label, r.value) for r in result.record_level_metrics] == [
        ("x", "Yes", 1.0), ("y", "No", 0.0), ("z", "Yes", 1.0)]
    assert (result.total_records, result.mean) == (3, round(2 / 3, 4))


SCORES = [
    ("named options", [("A", 1), ("B", 0)], ["A", "B", "C"], [1, 0, None], ["A", "B", "C"]),
    ("later duplicate wins", [("A", 1), ("A", 0.5)], ["A"], [0.5], ["A"]),
    ("none value kept", [("A", None), ("B", 1)], ["A", "B"], [None, 1], ["A", "B"]),
    ("names compared as keys", [("1", 1)], [1, "1"], [None, 1], [1, "1"]),
]  # fmt: skip


@pytest.mark.parametrize("opts, selected, values, labels", [s[1:] for s in SCORES], ids=[s[0] for s in SCORES])
@pytest.mark.parametrize("path", ["criteria", "prompts"])
def test_selected_option_maps_to_its_score(recording_judge, path, opts, selected, values, labels):
    recording_judge.answers = selected
    path_settings = {"criteria_description": "c"} if path == "criteria" else {"prompt_template": "{answer}"}
    provider = make_provider(opts=options(*opts), **path_settings)
    result = provider.evaluate(table(answer=[f"a{i}" for i in range(len(selected))]))
    assert [r.value for r in result.record_level_metrics] == values
    assert [r.label for r in result.record_level_metrics] == labels
    if path == "prompts":
        assert recording_judge.calls[0][1]["valid_outputs"] == [name for name, _ in opts]


@pytest.mark.parametrize("feedback, info", [(None, {}), ("", {}), (0, {}), ("Be kinder.", {"feedback": "Be kinder."})])
def test_feedback_goes_into_additional_info_only_when_true(recording_judge, feedback, info):
    recording_judge.answers = [judged("Yes", explanation="Polite enough.", feedback=feedback)]
    record = make_provider(criteria_description="c").evaluate(table(answer=["a"])).record_level_metrics[0]
    assert record.additional_info == info and record.explanation == "Polite enough."


def test_record_results_and_aggregate_are_made_as_given(monkeypatch, recording_judge):
    made, created = [], []

    def record(**fields):
        made.append(fields)
        return RecordMetricResult(**fields)

    def create(records):
        created.append(records)
        return "the aggregate"

    monkeypatch.setattr(sorvik_module, "RecordMetricResult", record)
    monkeypatch.setattr(sorvik_module, "AggregateMetricResult", type("Aggregate", (), {"create": staticmethod(create)}))
    thresholds, group = [MetricThreshold()], MetricGroup.ANSWER_QUALITY
    provider = make_provider(criteria_description="c", thresholds=thresholds, metric_group=group, metric_method="llm")
    recording_judge.answers = [judged("Yes", "e0", "f0"), judged("No", "e1")]
    assert provider.evaluate(table(answer=["a", "b"])) == "the aggregate"
    assert list(made[0]) == ["name", "display_name", "method", "group", "provider", "value", "label", "record_id",
                             "thresholds", "explanation", "additional_info"]
    assert made[0] == dict(name="politeness", display_name="Politeness", method="llm", group=group, provider="plindor",
                           value=1.0, label="Yes", record_id="r0", thresholds=thresholds, explanation="e0",
                           additional_info={"feedback": "f0"})
    assert all(m["thresholds"] is thresholds and m["group"] is group for m in made)
    assert made[0]["additional_info"] is not made[1]["additional_info"]
    (records,) = created
    assert [r.record_id for r in records] == ["r0", "r1"]


def test_prompt_template_is_filled_from_every_column_of_each_row(recording_judge):
    template = "Q: {question} A: {answer} id={record_id} score={score:.2f} {{literal}} {score!r}"
    provider = make_provider(prompt_template=template, opts=options(("Yes", 1), ("No", 0)))
    data = table(question=["q0", "q1"], answer=["a0", "a1"], score=[0.5, 0.25])
    data.index = ["b", "a"]
    provider.evaluate(data)
    ((kind, inputs, _),) = recording_judge.calls
    assert kind == "prompts" and list(inputs) == ["judge_prompts", "valid_outputs"]
    assert inputs["judge_prompts"] == [
        "Q: q0 A: a0 id=r0 score=0.50 {literal} 0.5", "Q: q1 A: a1 id=r1 score=0.25 {literal} 0.25"]
    assert inputs["valid_outputs"] == ["Yes", "No"]


def test_prompt_template_path_ignores_criteria_settings(recording_judge):
    provider = make_provider(prompt_template="{answer}", criteria_description="", prediction_field=None,
                             context_fields=["absent"], opts=[Option.model_construct(name="Yes", description=None, value=1)])
    provider.evaluate(table(answer=["a"]))
    assert recording_judge.calls[0][0] == "prompts"


def test_criteria_path_wins_when_both_are_set(recording_judge):
    make_provider(prompt_template="{missing}", criteria_description="c").evaluate(table(answer=["a"]))
    assert recording_judge.calls[0][0] == "criteria"


def test_fewer_results_give_fewer_records_and_surplus_is_ignored(recording_judge):
    provider = make_provider(criteria_description="c")
    recording_judge.answers = ["Yes"]
    assert [r.record_id for r in provider.evaluate(table(answer=["a", "b", "c"])).record_level_metrics] == ["r0"]
    recording_judge.answers = ["Yes", "No", "No"]
    assert [r.label for r in provider.evaluate(table(answer=["a"])).record_level_metrics] == ["Yes"]


def test_results_may_be_any_iterable_and_are_pulled_only_as_needed(recording_judge):
    pulled = []

    def results(inputs):
        for name in ["Yes", "No", "Yes"]:
            pulled.append(name)
            yield judged(name)

    recording_judge.answers = results
    result = make_provider(criteria_description="c").evaluate(table(answer=["a", "b"]))
    assert [r.label for r in result.record_level_metrics] == ["Yes", "No"] and pulled == ["Yes", "No"]


def test_the_callers_options_list_is_read_at_each_evaluation(recording_judge):
    opts = options(("Yes", 1.0))
    provider = make_provider(opts=opts, criteria_description="c")
    assert provider.evaluate(table(answer=["a"])).value == 1.0
    opts[0] = Option(name="Yes", description="", value=0.25)
    assert provider.evaluate(table(answer=["a"])).value == 0.25


def test_the_stand_in_judge_end_to_end_on_both_paths():
    data = table(question=["Why?", "How?"], answer=["Because.", "Like so."])
    provider = make_provider(criteria_description="Is {answer} helpful for {question}?", context_fields=["question"],
                             opts=options(("Good", 1.0), ("Fair", 0.5), ("Poor", 0.0)))
    result = provider.evaluate(data)
    criteria = provider._SorvikProvider__get_criteria("answer", ["question"])
    instances = provider._SorvikProvider__get_instances(data, "answer", ["question"])
    expected = [expected_choice(instance_prompt(criteria, i), ["Good", "Fair", "Poor"]) for i in instances]
    assert [r.label for r in result.record_level_metrics] == expected
    assert all(r.additional_info["feedback"] and r.explanation for r in result.record_level_metrics)
    template = make_provider(prompt_template="{question} {answer}", opts=provider.options).evaluate(data)
    assert [r.label for r in template.record_level_metrics] == [
        expected_choice(p, ["Good", "Fair", "Poor"]) for p in ["Why? Because.", "How? Like so."]]
    assert isinstance(result, AggregateMetricResult) and result.provider == "plindor"


class Boom(Exception):
    pass


FAILURES = [
    ("template field not a column", dict(prompt_template="{nope}"), None, KeyError, "'nope'"),
    ("format spec refused", dict(prompt_template="{answer:d}"), None, ValueError, "Unknown format code"),
    ("positional field", dict(prompt_template="{0}"), None, ValueError, "positional"),
    ("judge fails", dict(criteria_description="c"), Boom("judge down"), Boom, "judge down"),
    ("no record id column", dict(criteria_description="c"), None, KeyError, "'record_id'"),
    ("unsupported model", dict(criteria_description="c", judge="azure"), None, Exception,
     "Azure OpenAI Model provider is not supported."),
    ("no prediction field", dict(criteria_description="c", prediction_field=None), None, TypeError, "concatenate"),
    ("neither path", {}, None, UnboundLocalError, "local variable 'results' referenced before assignment"),
]  # fmt: skip


@pytest.fixture
def azure_judge():
    from fexlo_quilbo_tessk.entities.foundation_model import AzureOpenAIFoundationModel
    from fexlo_quilbo_tessk.entities.llm_judge import LLMJudge

    return LLMJudge(model=AzureOpenAIFoundationModel(model_id="a"))


@pytest.mark.parametrize("settings, judge_failure, error, reason", [f[1:] for f in FAILURES],
                         ids=[f[0] for f in FAILURES])
def test_every_failure_is_the_one_wrapped_exception_with_its_cause_as_context(
        recording_judge, azure_judge, settings, judge_failure, error, reason):
    settings = dict(settings)
    if settings.pop("judge", None):
        settings["judge"] = azure_judge
    recording_judge.fail = judge_failure
    data = table(answer=["a"])
    if reason == "'record_id'":
        data = data.drop(columns=["record_id"])
    with pytest.raises(Exception) as info:
        make_provider(**settings).evaluate(data)
    failure = info.value
    assert type(failure) is Exception and failure.__cause__ is None and not failure.__suppress_context__
    assert type(failure.__context__) is error and reason in str(failure.__context__)
    assert str(failure) == f"Error while computing metrics: politeness. Reason: {failure.__context__}"
    ran_judge = reason in ("judge down", "'record_id'")
    assert len(recording_judge.calls) == (1 if ran_judge else 0)


def test_an_unhashable_selection_is_a_wrapped_failure(recording_judge):
    recording_judge.answers = [judged(["Yes"])]
    with pytest.raises(Exception, match=WRAPPED + "unhashable type: 'list'$"):
        make_provider(criteria_description="c").evaluate(table(answer=["a"]))


def test_neither_path_still_builds_the_judge_first(recording_judge):
    provider = make_provider(criteria_description="", prompt_template="")
    with pytest.raises(Exception, match=WRAPPED + "local variable 'results' referenced before assignment$"):
        provider.evaluate(table(answer=["a"]))
    assert len(recording_judge.made) == 1 and recording_judge.calls == []
    provider.llm_judge = None  # building the judge fails first, so that is the reason given
    with pytest.raises(Exception, match=WRAPPED + "'NoneType' object has no attribute 'model'$"):
        provider.evaluate(table(answer=["a"]))


def test_an_empty_table_fails_in_the_aggregate(recording_judge):
    with pytest.raises(Exception, match=WRAPPED + "record_results must not be empty"):
        make_provider(criteria_description="c").evaluate(table(answer=[]))
    with pytest.raises(Exception, match=WRAPPED):
        make_provider(prompt_template="{answer}").evaluate(table(answer=[]))


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt(), SystemExit(3), asyncio.CancelledError(), GeneratorExit()],
                         ids=lambda e: type(e).__name__)
def test_interrupts_and_cancellations_pass_unwrapped(recording_judge, interrupt):
    recording_judge.fail = interrupt
    with pytest.raises(type(interrupt)) as info:
        make_provider(criteria_description="c").evaluate(table(answer=["a"]))
    assert info.value is interrupt


def test_a_metric_name_that_fails_to_format_keeps_the_failure_as_context(recording_judge):
    class Unprintable:
        def __format__(self, spec):
            raise RuntimeError("cannot format")

    provider = make_provider(criteria_description="c")
    recording_judge.fail = Boom("first")
    provider.metric_name = Unprintable()
    with pytest.raises(RuntimeError, match="cannot format") as info:
        provider.evaluate(table(answer=["a"]))
    assert type(info.value.__context__) is Boom
