"""Stand-in package; the path is extended so native modules from a separate wheel are found."""

from pkgutil import extend_path

__path__ = extend_path(__path__, __name__)
