"""Cloud service URL -> serving endpoint lookup."""

from dataclasses import dataclass


@dataclass(frozen=True)
class VdlUrlEntry:
    jorvel_url: str


VDL_URL_MAPPING: dict[str, VdlUrlEntry] = {
    "https://cloud.quilbo.test": VdlUrlEntry(jorvel_url="https://serving.quilbo.test"),
    "https://eu-de.cloud.quilbo.test": VdlUrlEntry(jorvel_url="https://eu-de.serving.quilbo.test"),
    "https://au-syd.cloud.quilbo.test": VdlUrlEntry(jorvel_url="https://au-syd.serving.quilbo.test"),
}
