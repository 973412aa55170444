"""Turning a failure into the one line the command prints, and naming its file."""

from __future__ import annotations

import os
from collections.abc import Iterator
from contextlib import contextmanager


class CommandError(Exception):
    """A failure the command has already put into words."""


class UsageError(Exception):
    """Options that argparse accepts one by one but not together (exit code 2)."""


def describe(error: BaseException) -> str:
    """One line for `error`: no traceback, no repr quoting, no line breaks."""
    if isinstance(error, OSError) and error.filename is not None and error.strerror:
        text = f"{error.filename}: {error.strerror}"
    elif isinstance(error, KeyError) and len(error.args) == 1:
        text = str(error.args[0])
    else:
        text = str(error) or type(error).__name__
    return " ".join(text.split())


@contextmanager
def about(path: str | os.PathLike[str]) -> Iterator[None]:
    """Names `path` in a failure that does not name it already."""
    name = os.fspath(path)
    if os.path.isdir(name):
        raise CommandError(f"{name}: is a directory")
    if not os.path.exists(name):
        raise CommandError(f"{name}: no such file")
    try:
        yield
    except (RuntimeError, ValueError) as error:
        text = describe(error)
        if name in text:
            raise
        raise CommandError(f"{name}: {text}") from error
