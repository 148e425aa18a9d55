"""Many evaluations through both entries, judge and catalog, failures included, keep memory flat."""

import asyncio

from fexlo_quilbo_tessk.entities.foundation_model import AWSBedrockFoundationModel, CustomFoundationModel
from fexlo_quilbo_tessk.entities.llm_judge import LLMJudge

from .conftest import configuration, make_provider, table


def test_memory_flat_over_many_evaluations(arun, memory_growth):
    data = table(rows=3)
    catalog = make_provider("context_relevance", "sentence_bert_bge")
    judge = make_provider("faithfulness", "llm_as_judge", llm_judge=LLMJudge(model=CustomFoundationModel(len)))
    bedrock = make_provider("faithfulness", "llm_as_judge",
                            llm_judge=LLMJudge(model=AWSBedrockFoundationModel(model_id="b", parameters={"model": 1})))
    no_ids = make_provider(config=configuration(record_id_field="id"))

    def failures():
        for provider in (bedrock, no_ids):
            try:
                provider.evaluate(data)
            except Exception as failure:
                assert str(failure).startswith("Error while computing metrics: ")

    def run(n):
        async def evaluations():
            for _ in range(n):
                assert (await catalog.evaluate_async(data)).total_records == 3
                assert (await judge.evaluate_async(data)).total_records == 3

        for _ in range(n):
            assert catalog.evaluate(data).total_records == 3
            assert judge.evaluate(data).total_records == 3
            failures()
        arun(evaluations())

    rss, objects = memory_growth(run, cycles=500)
    assert rss < 3 * 1024 * 1024 and objects < 100, (rss, objects)
