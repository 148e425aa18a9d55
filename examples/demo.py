"""Evaluates the providers' metrics over a small dataset through the engine.

Starts the local text-detection service on 127.0.0.1, then runs the metrics of every provider
through the engine's synchronous and asynchronous entries and prints the record values and
aggregates in one table.
Run: bash scripts/demo.sh
"""

from __future__ import annotations

import asyncio
import json
from pathlib import Path

from quilbo_detection_service import DEFAULT_INSTANCE_ID, DEFAULT_TOKEN, ThreadedDetectionService

from fexlo_quilbo_tessk.clients.api_client import APIClient, Authenticator, Credentials, VdlClient
from fexlo_quilbo_tessk.config import GenAIConfiguration
from fexlo_quilbo_tessk.entities.enums import MetricGroup
from fexlo_quilbo_tessk.entities.metric import GenAIMetric
from fexlo_quilbo_tessk.entities.metric_threshold import MetricThreshold
from fexlo_quilbo_tessk.evaluators.impl.velkor_impl import _evaluate_metrics, _evaluate_metrics_async
from fexlo_quilbo_tessk.providers.brontal_provider import BrontalProvider

import demo_plindor
import demo_sorvik
import demo_model_risk

DATASET = Path(__file__).with_name("sample_dataset.json")


class DetectorMetric(GenAIMetric):
    """A metric computed by the detection provider, made the way the package's metrics make it."""

    def _provider(self, configuration, kwargs):
        return BrontalProvider(
            configuration,
            self.name,
            self.display_name,
            self.method,
            self.group,
            self.thresholds,
            **kwargs,
        )

    def evaluate(self, data, configuration, **kwargs):
        return self._provider(configuration, kwargs).evaluate(data)

    async def evaluate_async(self, data, configuration, **kwargs):
        return await self._provider(configuration, kwargs).evaluate_async(data)


def detector_metric(name, display, group):
    return DetectorMetric(name=name, display_name=display, method="granite_guardian", group=group,
                          thresholds=[MetricThreshold(type="lower_limit", value=0.7)])


# (column name, factory of a fresh metric object); each provider adds its own entries.
METRICS = [
    ("answer_relevance", lambda: detector_metric("answer_relevance", "Answer Relevance", MetricGroup.ANSWER_QUALITY)),
    ("faithfulness", lambda: detector_metric("faithfulness", "Faithfulness", MetricGroup.ANSWER_QUALITY)),
    ("context_relevance", lambda: detector_metric("context_relevance", "Context Relevance", MetricGroup.RETRIEVAL_QUALITY)),
    *demo_plindor.METRICS,
    *demo_sorvik.METRICS,
]


def make_metrics():
    return [factory() for _, factory in METRICS]


def format_value(value):
    if value is None:
        return "error"
    return value if isinstance(value, str) else f"{value:.4f}"


def print_table(title, evaluation, records):
    results = {r.name: r for r in evaluation.metrics_result}
    names = [name for name, _ in METRICS]
    width = 3 + max(len(results[n].display_name) for n in names)
    print(f"\n{title}")
    print("record".ljust(42) + "".join(results[n].display_name.rjust(width) for n in names))
    for i, record in enumerate(records):
        cells = []
        for n in names:
            rec = results[n].record_level_metrics[i]
            cells.append(format_value(rec.value).rjust(width))
        question = record["input_text"]
        print((question[:39] + "…" if len(question) > 40 else question).ljust(42) + "".join(cells))
    print("-" * (42 + width * len(names)))
    for label, field in (("mean", "mean"), ("min", "min"), ("max", "max")):
        print(label.ljust(42) + "".join(format_value(getattr(results[n], field)).rjust(width) for n in names))


def main():
    records = json.loads(DATASET.read_text(encoding="utf-8"))
    configuration = GenAIConfiguration(
        input_fields=["input_text"], output_fields=["generated_text"], context_fields=["context"]
    )
    with ThreadedDetectionService() as service:
        client = APIClient(
            credentials=Credentials(url=service.base_url, version="5.0", disable_ssl=False),
            vdl_client=VdlClient(service_instance_id=DEFAULT_INSTANCE_ID, authenticator=Authenticator(DEFAULT_TOKEN)),
        )
        print(f"local detection service at {service.base_url}")
        sync_result = _evaluate_metrics(configuration, list(records), make_metrics(), client)
        print_table("synchronous entry", sync_result, records)
        async_result = asyncio.run(_evaluate_metrics_async(configuration, list(records), make_metrics(), client))
        print_table("asynchronous entry", async_result, records)
        print(f"\n{len(service.requests)} detection requests over {service.connections_opened} TCP connections")
    demo_model_risk.run()


if __name__ == "__main__":
    main()
