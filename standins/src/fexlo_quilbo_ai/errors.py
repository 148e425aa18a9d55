"""Errors the SDK raises."""


class ClientError(Exception):
    """Credentials or arguments the SDK refuses."""


class ApiRequestFailure(ClientError):
    """A request to the service that failed or could not be made."""

    def __init__(self, message: str, status: int | None = None) -> None:
        super().__init__(message)
        self.status = status
