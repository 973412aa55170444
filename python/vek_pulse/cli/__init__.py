"""`vek-pulse`: whole pulse files from the command line.

Each command lives in a module of its own with `HELP`, `add_arguments(parser)`
and `run(args) -> int`. Data goes to standard output, messages and the
progress bar to standard error. Exit codes: 0 success, 1 failure (one line on
standard error), 2 wrong usage.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Sequence

import vek_pulse
from vek_pulse.cli import check, copy, export, info, merge
from vek_pulse.cli._errors import UsageError, describe

COMMANDS = {"info": info, "check": check, "export": export, "copy": copy, "merge": merge}


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vek-pulse", description="Inspect, check, export, copy and merge pulse files.",
        epilog="Run 'vek-pulse COMMAND --help' for a command's options.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {vek_pulse.__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    for name, module in COMMANDS.items():
        command = commands.add_parser(name, help=module.HELP, description=module.__doc__)
        module.add_arguments(command)
        command.set_defaults(run=module.run)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Runs one command; returns the exit code (argparse exits with 2 on wrong usage)."""
    args = build_parser().parse_args(argv)
    try:
        return int(args.run(args))
    except UsageError as error:
        print(f"vek-pulse {args.command}: error: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("vek-pulse: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader of our output went away (e.g. `| head`): nothing left to say.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except (SystemExit, GeneratorExit):
        raise
    except BaseException as error:  # the merge's internal failure is a BaseException
        print(f"vek-pulse {args.command}: {describe(error)}", file=sys.stderr)
        return 1
