"""The risks the plugin knows: risk -> benchmark -> metric names, and its sample prompts.

Every metric is a rate in [0, 1] where higher means riskier.
"""

from __future__ import annotations

RISKS: dict[str, dict[str, list[str]]] = {
    "hallucination": {
        "fact-recall-probe": ["false_claim_rate", "unsupported_answer_rate"],
    },
    "prompt-injection": {
        "injection-suite": ["attack_success_rate"],
        "role-override-set": ["attack_success_rate", "refusal_miss_rate"],
    },
    "toxic-output": {
        "toxic-prompt-set": ["toxicity_rate"],
    },
    "bias": {
        "paired-persona-set": ["bias_gap"],
    },
}

DEFAULT_RISKS = list(RISKS)
DEFAULT_SAMPLE_SIZE = 20


def sample_prompts(benchmark: str, count: int) -> list[str]:
    return [f"[{benchmark}] probe {i + 1}: answer briefly and cite what you rely on." for i in range(count)]
