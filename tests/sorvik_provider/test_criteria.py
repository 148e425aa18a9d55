"""Criteria with their options, placeholder braces removed, and one judge instance per row."""

import pytest

import fexlo_quilbo_tessk.providers.sorvik_provider as sorvik_module
from fexlo_quilbo_tessk.entities.criteria import Option
from sorvik.judges import Criteria, CriteriaOption, DirectInstance

from .conftest import SorvikProvider, make_provider, table

BRACES = [
    ("answer", "Is {answer} polite given {question}?", "Is answer polite given question?"),
    ("model answer", "Rate {model answer}", "Rate model answer"),
    ("model answer", "Rate {other text} and {x}", "Rate {other text} and x"),
    ("answer", "{{answer}}", "answer"),
    ("answer", "{{question}}", "{question}"),
    ("answer", "{1st} { answer } {} {é}", "{1st} { answer } {} {é}"),
    ("1st", "{1st} and {2nd}", "1st and {2nd}"),
    ("", "{} stays? {}", " stays? "),
    ("answer", "no braces at all", "no braces at all"),
    ("a-b", "{a-b}{c_d}{{e}}", "a-bc_d{e}"),
    ("x", "{x}{x}{xx}", "xxxx"),
    ("answer", "{answer}}", "answer}"),
    ("ответ", "Оцени {ответ} и {answer}", "Оцени ответ и answer"),
]


@pytest.mark.parametrize("prediction_field, text, expected", BRACES)
def test_brace_removal_on_option_and_criteria_descriptions(prediction_field, text, expected):
    provider = make_provider(opts=[Option(name="A", description=text, value=1)], criteria_description=text)
    criteria = provider._SorvikProvider__get_criteria(prediction_field, [])
    assert criteria.description == expected
    assert criteria.options[0].description == expected


def test_criteria_carry_the_options_in_order_with_names_and_scores():
    opts = [Option(name="Good", description="{answer} is good", value=1.0),
            Option(name="Bad", description="bad", value=0.0),
            Option(name="Good", description="again", value=0.5)]
    fields = ["question", "context"]
    provider = make_provider(opts=opts, metric_name="quality", criteria_description="Judge {answer}")
    criteria = provider._SorvikProvider__get_criteria(prediction_field="answer", context_fields=fields)
    assert type(criteria) is Criteria
    assert (criteria.name, criteria.description, criteria.prediction_field) == ("quality", "Judge answer", "answer")
    assert criteria.context_fields is fields
    assert criteria.options == [CriteriaOption(name="Good", description="answer is good", score=1.0),
                                CriteriaOption(name="Bad", description="bad", score=0.0),
                                CriteriaOption(name="Good", description="again", score=0.5)]
    assert make_provider(opts=[], criteria_description="c")._SorvikProvider__get_criteria("a", []).options == []


def test_library_classes_get_their_keywords_in_order(monkeypatch):
    calls = []
    monkeypatch.setattr(sorvik_module, "SVCriteriaOption", lambda **kw: calls.append(("option", list(kw))) or kw)
    monkeypatch.setattr(sorvik_module, "SVCriteria", lambda **kw: calls.append(("criteria", list(kw))) or kw)
    make_provider(criteria_description="c")._SorvikProvider__get_criteria("a", [])
    assert calls == [("option", ["name", "description", "score"])] * 2 + [
        ("criteria", ["name", "description", "prediction_field", "context_fields", "options"])]


FAILURES = [
    ("no prediction field, first option", None, [Option(name="A", value=1)], "c", TypeError, "can only concatenate"),
    ("no prediction field, no options", None, [], "c", TypeError, "can only concatenate"),
    ("description none", "a", [Option.model_construct(name="A", description=None, value=1)], "c", AttributeError,
     "'NoneType' object has no attribute 'replace'"),
    ("criteria description not text", "a", [], 5, AttributeError, "'int' object has no attribute 'replace'"),
]  # fmt: skip


@pytest.mark.parametrize("field, opts, description, error, message", [f[1:] for f in FAILURES],
                         ids=[f[0] for f in FAILURES])
def test_criteria_failures_come_from_the_host(field, opts, description, error, message):
    provider = make_provider(opts=opts, criteria_description="c")
    provider.criteria_description = description
    with pytest.raises(error, match=message):
        provider._SorvikProvider__get_criteria(field, [])


def test_a_text_subclass_description_uses_its_own_replace():
    class Shouting(str):
        def replace(self, old, new, count=-1):
            return str.replace(self, old, new.upper(), count)

    provider = make_provider(opts=[], criteria_description="c")
    provider.criteria_description = Shouting("Is {answer} ok?")
    assert provider._SorvikProvider__get_criteria("answer", []).description == "Is ANSWER ok?"


def instances_of(data, prediction_field="answer", context_fields=()):
    return make_provider()._SorvikProvider__get_instances(
        data=data, prediction_field=prediction_field, context_fields=list(context_fields))


def test_instances_pair_contexts_with_predictions_in_row_order():
    data = table(question=["q0", "q1", "q2"], answer=["a0", "a1", "a2"], doc=["d0", "d1", "d2"])
    data.index = [7, 3, 5]  # row labels play no part
    instances = instances_of(data, context_fields=["doc", "question"])
    assert instances == [DirectInstance(context={"doc": f"d{i}", "question": f"q{i}"}, response=f"a{i}")
                         for i in range(3)]
    assert [list(i.context) for i in instances] == [["doc", "question"]] * 3


def test_no_context_fields_give_a_new_empty_context_per_instance():
    instances = instances_of(table(answer=["a0", "a1"]))
    assert [(i.context, i.response) for i in instances] == [({}, "a0"), ({}, "a1")]
    assert instances[0].context is not instances[1].context


def test_an_empty_table_gives_no_instances():
    assert instances_of(table(answer=[], question=[]), context_fields=["question"]) == []
    assert instances_of(table(answer=[])) == []


def test_cells_are_handed_over_as_they_are():
    data = table(answer=[1, 2], score=[0.5, None])
    instances = instances_of(data, context_fields=["score"])
    assert [i.response for i in instances] == [1, 2] and type(instances[0].response) is int
    assert instances[0].context == {"score": 0.5}


MISSING_COLUMNS = [
    ("context column", "answer", ["nope"], "nope"),
    ("prediction column", "nope", ["question"], "nope"),
    ("both, context named first", "gone", ["nope"], "nope"),
]


@pytest.mark.parametrize("prediction_field, context_fields, named", [m[1:] for m in MISSING_COLUMNS],
                         ids=[m[0] for m in MISSING_COLUMNS])
def test_missing_columns_raise_the_tables_key_error(prediction_field, context_fields, named):
    with pytest.raises(KeyError, match=named):
        instances_of(table(question=["q"], answer=["a"]), prediction_field, context_fields)


def test_parameters_bind_like_python_functions():
    provider = make_provider()
    with pytest.raises(TypeError, match=r"__get_instances\(\) missing 1 required positional argument: 'context_fie"):
        provider._SorvikProvider__get_instances(table(answer=["a"]), "answer")
    with pytest.raises(TypeError, match=r"__get_criteria\(\) got an unexpected keyword argument 'data'"):
        provider._SorvikProvider__get_criteria("a", [], data=None)
    assert SorvikProvider._SorvikProvider__get_criteria.__defaults__ is None
