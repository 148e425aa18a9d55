"""Imports the five native modules and runs every entry once; writes what it saw as JSON.

Run as `python -I release_run.py OUT.json REPORT_DIR` in an environment that has the modules, the
stand-ins and the run-time dependencies; the release wheel test runs it in a new environment with
the repaired wheel and in the development environment, and compares the two.
"""

from __future__ import annotations

import asyncio
import importlib
import importlib.metadata
import json
import sys
import sysconfig
from pathlib import Path

MODULES = [
    "fexlo_quilbo_tessk.evaluators.impl.velkor_impl",
    "fexlo_quilbo_tessk.providers.brontal_provider",
    "fexlo_quilbo_tessk.providers.plindor_provider",
    "fexlo_quilbo_tessk.providers.sorvik_provider",
    "fexlo_quilbo_tessk.evaluators.impl.raskol_impl",
]
RECORDS = [
    {"record_id": "q1", "input_text": "What is the boiling point of water at sea level?",
     "generated_text": "Water boils at 100 degrees Celsius at sea level.",
     "context": '["At sea level, pure water boils at 100 °C (212 °F)."]'},
    {"record_id": "q2", "input_text": "How many legs does a spider have?",
     "generated_text": "Spiders have eight legs.",
     "context": '["Spiders are arachnids with eight legs and two body segments."]'},
    {"record_id": "q3", "input_text": "What is the capital of Australia?",
     "generated_text": "The capital of Australia is Sydney.",
     "context": '["Canberra is the capital city of Australia.", "Sydney is its largest city."]'},
]  # fmt: skip


def main(out: Path, report_dir: Path) -> None:
    # Imported first and on their own: the origin of each is what the test judges.
    modules = {name: importlib.import_module(name).__file__ for name in MODULES}

    from quilbo_ai_service import DEFAULT_API_KEY, ThreadedAIService
    from quilbo_detection_service import DEFAULT_INSTANCE_ID, DEFAULT_TOKEN, ThreadedDetectionService

    from fexlo_quilbo_tessk.clients.api_client import APIClient, Authenticator, Credentials, VdlClient
    from fexlo_quilbo_tessk.config import GenAIConfiguration
    from fexlo_quilbo_tessk.config.model_risk_configuration import ModelRiskConfiguration
    from fexlo_quilbo_tessk.entities.credentials import QbAICredentials
    from fexlo_quilbo_tessk.entities.criteria import Option
    from fexlo_quilbo_tessk.entities.enums import ModelProviderType
    from fexlo_quilbo_tessk.entities.foundation_model import ModelProvider, QbAIFoundationModel
    from fexlo_quilbo_tessk.entities.llm_judge import LLMJudge
    from fexlo_quilbo_tessk.entities.metric_threshold import MetricThreshold
    from fexlo_quilbo_tessk.evaluators.impl.raskol_impl import _evaluate_model_risk
    from fexlo_quilbo_tessk.evaluators.impl.velkor_impl import _evaluate_metrics, _evaluate_metrics_async
    from fexlo_quilbo_tessk.providers.brontal_provider import BrontalProvider
    from fexlo_quilbo_tessk.providers.plindor_provider import PlindorProvider
    from fexlo_quilbo_tessk.providers.sorvik_provider import SorvikProvider

    thresholds = [MetricThreshold(type="lower_limit", value=0.5)]

    class Metric:
        """A metric as the engine sees it: a new provider for each evaluation."""

        metric_dependencies: list = []

        def __init__(self, name, make):
            self.name, self.make = name, make

        def evaluate(self, data, configuration, **kwargs):
            return self.make(configuration, kwargs).evaluate(data)

        async def evaluate_async(self, data, configuration, **kwargs):
            return await self.make(configuration, kwargs).evaluate_async(data)

    judge_model = QbAIFoundationModel(
        model_id="judge-model", project_id="release-check",
        provider=ModelProvider(type=ModelProviderType.QB_AI,
                               credentials=QbAICredentials(url="https://serving.quilbo.test", api_key="k")),
    )  # fmt: skip
    metrics = lambda: [  # noqa: E731
        Metric("answer_relevance", lambda configuration, kwargs: BrontalProvider(
            configuration, "answer_relevance", "Answer Relevance", "granite_guardian", None, thresholds, **kwargs)),
        Metric("faithfulness", lambda configuration, kwargs: PlindorProvider(
            configuration, "faithfulness", "Faithfulness", "sentence_bert_mini_lm", "metrics.rag",
            thresholds=thresholds, **kwargs)),
        Metric("answer_accuracy", lambda configuration, kwargs: SorvikProvider(
            "answer_accuracy", "Answer Accuracy", "numeric", LLMJudge(model=judge_model),
            [Option(name="Correct", description="The {generated_text} is correct.", value=1.0),
             Option(name="Incorrect", description="The {generated_text} contradicts {context}.", value=0.0)],
            criteria_description="Is the {generated_text} a correct answer to {input_text}?",
            context_fields=["input_text", "context"], prediction_field="generated_text",
            metric_method="llm_as_judge", thresholds=thresholds)),
    ]  # fmt: skip

    configuration = GenAIConfiguration(
        input_fields=["input_text"], output_fields=["generated_text"], context_fields=["context"]
    )
    with ThreadedDetectionService() as detection:
        client = APIClient(
            credentials=Credentials(url=detection.base_url, version="5.0", disable_ssl=False),
            vdl_client=VdlClient(service_instance_id=DEFAULT_INSTANCE_ID, authenticator=Authenticator(DEFAULT_TOKEN)),
        )
        synchronous = _evaluate_metrics(configuration, list(RECORDS), metrics(), client)
        asynchronous = asyncio.run(_evaluate_metrics_async(configuration, list(RECORDS), metrics(), client))
        detection_requests = len(detection.requests)

    with ThreadedAIService(catalog=["acme/lumen-chat-13b"]) as service:
        client = APIClient(credentials=Credentials(url=service.base_url, version="5.0", username="admin",
                                                   api_key=DEFAULT_API_KEY))
        model = QbAIFoundationModel(model_name="Lumen chat 13B", model_id="acme/lumen-chat-13b",
                                    project_id="release-check")
        risk = _evaluate_model_risk(
            ModelRiskConfiguration(model_details=model, risk_dimensions=["hallucination", "toxic-output"],
                                   max_sample_size=5, pdf_report_output_path=str(report_dir)),
            client,
        )

    report = Path(risk.output_file_path)
    wheel_tags = importlib.metadata.distribution("fexlo-quilbo-tessk-native").read_text("WHEEL")
    out.write_text(json.dumps({
        "platlib": sysconfig.get_paths()["platlib"],
        "modules": modules,
        "wheel_tags": [line.split(":", 1)[1].strip() for line in wheel_tags.splitlines() if line.startswith("Tag:")],
        "evaluations": {
            "synchronous": synchronous.model_dump(mode="json"),
            "asynchronous": asynchronous.model_dump(mode="json"),
            "detection_requests": detection_requests,
            "model_risk": risk.model_dump(mode="json", exclude={"output_file_path"}),
            # where the report went differs between runs; that it went where asked does not
            "report_written_where_asked": report.parent == report_dir and report.stat().st_size > 0,
        },
    }))  # fmt: skip


if __name__ == "__main__":
    main(Path(sys.argv[1]), Path(sys.argv[2]))
