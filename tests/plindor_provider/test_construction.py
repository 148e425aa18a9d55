"""Construction: entry checks in their order, the attributes it sets, and the shared defaults."""

import pytest

import fexlo_quilbo_tessk.providers.plindor_provider as plindor_provider
from fexlo_quilbo_tessk.entities.enums import MetricGroup
from fexlo_quilbo_tessk.entities.foundation_model import OpenAIFoundationModel
from fexlo_quilbo_tessk.entities.llm_judge import LLMJudge
from fexlo_quilbo_tessk.entities.metric_threshold import MetricThreshold

from .conftest import configuration

PlindorProvider = plindor_provider.PlindorProvider
REQUIRED = ("metric", "Metric", "method", "metrics.rag")


class Text(str):
    pass


def test_attributes_in_their_order_with_the_given_objects_themselves():
    config = configuration(llm_judge="configured judge")
    mapping = plindor_provider.PlindorColumnMapping(answer="reply")
    judge = LLMJudge(model=OpenAIFoundationModel(model_id="m"))
    thresholds = [MetricThreshold()]
    provider = PlindorProvider(config, "faithfulness", "Faithfulness", "llm_as_judge", "metrics.rag", "alias",
                               MetricGroup.ANSWER_QUALITY, mapping, judge, thresholds)
    assert list(vars(provider)) == ["configuration", "configuration_", "metric_name", "metric_display_name",
                                    "metric_method", "metric_group", "column_mapping", "llm_judge", "metric_alias",
                                    "metric_prefix", "thresholds"]
    assert provider.configuration is config and provider.configuration_ == {}
    assert (provider.metric_name, provider.metric_display_name, provider.metric_method, provider.metric_prefix,
            provider.metric_alias) == ("faithfulness", "Faithfulness", "llm_as_judge", "metrics.rag", "alias")
    assert provider.metric_group is MetricGroup.ANSWER_QUALITY
    assert provider.column_mapping is mapping and provider.llm_judge is judge and provider.thresholds is thresholds
    assert PlindorProvider(config, *REQUIRED).configuration_ is not provider.configuration_


def test_defaults_mapping_judge_from_the_configuration_and_one_shared_thresholds_list():
    config = configuration(llm_judge="judge then")
    first = PlindorProvider(config, *REQUIRED)
    config.llm_judge = "judge later"
    second = PlindorProvider(config, *REQUIRED, column_mapping=None, unknown_keyword=object())
    assert first.llm_judge == "judge then" and second.llm_judge == "judge later"
    assert first.column_mapping.model_dump() == {"question": "question", "answer": "answer", "contexts": "contexts",
                                                 "ground_truths": "ground_truths"}
    assert first.column_mapping is not second.column_mapping
    assert first.metric_alias is None and first.metric_group is None
    assert first.thresholds == [] and first.thresholds is second.thresholds
    assert first.thresholds is PlindorProvider.__init__.__defaults__[-1]
    assert not hasattr(second, "unknown_keyword")
    # false values count as not given
    third = PlindorProvider(config, *REQUIRED, column_mapping=0, llm_judge="")
    assert isinstance(third.column_mapping, plindor_provider.PlindorColumnMapping)
    assert third.llm_judge == "judge later"


def test_a_given_judge_means_the_configuration_is_never_read():
    class NoJudge:
        def __getattr__(self, name):
            raise AssertionError(f"read {name}")

    provider = PlindorProvider(NoJudge(), *REQUIRED, llm_judge="judge", metric_group=object(), column_mapping=[1])
    assert provider.llm_judge == "judge" and provider.column_mapping == [1]
    with pytest.raises(AttributeError, match="llm_judge"):
        PlindorProvider(object(), *REQUIRED)


@pytest.mark.parametrize("position, name", [(1, "metric_name"), (2, "metric_display_name"), (3, "metric_method"),
                                            (4, "metric_prefix"), (5, "metric_alias"), (9, "thresholds")])
@pytest.mark.parametrize("bad, type_name", [(Text("x"), "Text"), (None, "NoneType"), (("x",), "tuple")])
def test_text_and_list_parameters_take_exactly_that_type(position, name, bad, type_name):
    args = [configuration(), "m", "M", "method", "p", None, None, None, "judge", []]
    if bad is None and name == "metric_alias":
        PlindorProvider(*args[:5], bad, *args[6:])  # an optional text takes None
        return
    args[position] = bad
    expected = "list" if name == "thresholds" else "str"
    with pytest.raises(TypeError, match=rf"^Argument '{name}' has incorrect type \(expected {expected}, got {type_name}\)$"):
        PlindorProvider(*args)


def test_the_first_failing_check_in_parameter_order_is_reported_and_nothing_is_set():
    provider = PlindorProvider.__new__(PlindorProvider)
    with pytest.raises(TypeError, match="'metric_prefix'"):
        provider.__init__(configuration(), "m", "M", "method", 1, metric_alias=2, thresholds=())
    with pytest.raises(TypeError, match="'metric_alias'"):
        provider.__init__(configuration(), "m", "M", "method", "p", metric_alias=2, thresholds=())
    assert vars(provider) == {}


@pytest.mark.parametrize("call, message", [
    (lambda: PlindorProvider(configuration(), "m", "M", "method"),
     r"__init__\(\) missing 1 required positional argument: 'metric_prefix'"),
    (lambda: PlindorProvider(configuration(), *REQUIRED, None, None, None, None, [], "eleventh"),
     r"__init__\(\) takes from 6 to 11 positional arguments but 12 were given"),
    (lambda: PlindorProvider(configuration(), *REQUIRED, metric_name="again"),
     r"__init__\(\) got multiple values for argument 'metric_name'"),
])  # fmt: skip
def test_wrong_calls(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_replacing_the_defaults_during_construction_loses_nothing(monkeypatch):
    init = PlindorProvider.__init__
    shared = init.__defaults__[-1]
    model = plindor_provider.PlindorColumnMapping
    marker = object()

    def mapping():
        init.__defaults__ = None  # frees the tuple, and the only reference to its list
        return model()

    monkeypatch.setattr(plindor_provider, "PlindorColumnMapping", mapping)
    init.__defaults__ = (None, None, None, None, [marker])
    try:
        provider = PlindorProvider(configuration(llm_judge="j"), *REQUIRED)
    finally:
        init.__defaults__ = (None, None, None, None, shared)
    assert provider.thresholds == [marker] and provider.metric_alias is None
