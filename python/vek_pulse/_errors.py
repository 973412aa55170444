"""The package's exception for a pulse file or aperture that cannot be read."""

from __future__ import annotations


class PulseFileError(RuntimeError):
    """A pulse file, or one aperture of it, could not be read.

    The message names the file and, when one aperture is at fault, the
    aperture, followed by the reader's own message.

    Attributes
    ----------
    path : str
        The file, as given.
    aperture : int or None
        The aperture that failed, or None when the file itself is at fault.
    """

    def __init__(self, path: str, aperture: int | None, message: str) -> None:
        where = path if aperture is None else f"{path}: aperture {aperture}"
        super().__init__(f"{where}: {message}")
        self.path = path
        self.aperture = aperture
