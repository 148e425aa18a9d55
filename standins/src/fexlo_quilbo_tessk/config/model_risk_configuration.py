"""Settings of one model-risk run."""

from typing import Any

from pydantic import BaseModel, ConfigDict

from .lumo_configuration import QbLumoConfiguration


class ModelRiskConfiguration(BaseModel):
    # Any for the model so every kind (a plain CustomFoundationModel included) is kept as given.
    model_config = ConfigDict(arbitrary_types_allowed=True, protected_namespaces=())

    model_details: Any = None
    risk_dimensions: list[str] | None = None
    max_sample_size: int | None = None
    pdf_report_output_path: Any = None
    # Metric name -> the value above which the metric counts as a risk.
    thresholds: dict[str, float] | None = None
    qb_lumo_configuration: QbLumoConfiguration | None = None
