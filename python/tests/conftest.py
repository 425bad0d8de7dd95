"""Fixtures of the package's tests: the built programs CTest names in the environment, and
small archives written by them."""

import os
import pathlib
import subprocess

import pytest


def program(variable):
    """The path in environment variable `variable`; the test skips without it (run the tests
    through CTest, which sets it)."""
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set: run the Python tests through ctest")
    return pathlib.Path(path)


def write_sample(directory, count):
    """A sample archive of `count` textures in every format, written by make-sample-archive."""
    path = directory / f"sample-{count}.dat"
    subprocess.run([program("FERNGATE_SAMPLE_WRITER"), "--output", path, "--count", str(count)],
                   check=True, stdout=subprocess.DEVNULL)
    return path


@pytest.fixture(scope="session")
def sample(tmp_path_factory):
    """A sample archive of 60 textures: every pixel format, compressed and palette records."""
    return write_sample(tmp_path_factory.mktemp("sample"), 60)


@pytest.fixture(scope="session")
def small_sample(tmp_path_factory):
    """The sample archive of 10 textures that the README's examples run on."""
    return write_sample(tmp_path_factory.mktemp("small"), 10)


@pytest.fixture(scope="session")
def ferngate_tool():
    return program("FERNGATE_TOOL")


@pytest.fixture(scope="session")
def hostile_writer():
    return program("FERNGATE_HOSTILE_WRITER")


@pytest.fixture(scope="session")
def readme():
    return program("FERNGATE_README")
