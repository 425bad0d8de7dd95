"""The package as a user meets it: installed by pip into a fresh venv, its version, and the
README's Python example run as written."""

import os
import pathlib
import re
import subprocess
import sys

import ferngate


def test_version_is_the_projects(readme):
    cmake = (readme.parent / "CMakeLists.txt").read_text()
    version = re.search(r"project\(ferngate\s+VERSION\s+([0-9.]+)", cmake).group(1)
    assert ferngate.__version__ == version


def test_readme_python_example_runs_as_written(readme, small_sample, tmp_path):
    block = re.search(r"```python\n(.*?)```", readme.read_text(), re.S)
    assert block, "README.md has no ```python block"
    # The example opens the archive scripts/demo writes, relative to the repository's root.
    archive = tmp_path / "build" / "sample" / "portal.dat"
    archive.parent.mkdir(parents=True)
    archive.symlink_to(small_sample)
    result = subprocess.run([sys.executable, "-c", block.group(1)], cwd=tmp_path,
                            capture_output=True, text=True, env=os.environ)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[0] == "A8 32 x 32 (32, 32, 4)", result.stdout


def test_pip_installs_a_working_package_into_a_fresh_venv(tmp_path, small_sample):
    # As CONTRIBUTING says: a venv of the interpreter the module is built for, seeing the system's
    # numpy and setuptools, and pip offline. The module comes from this build directory
    # (FERNGATE_BUILD_DIR), so nothing is compiled twice; the rest is pip's own install.
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    python = venv / "bin" / "python"
    env = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    env["FERNGATE_BUILD_DIR"] = str(pathlib.Path(ferngate.__file__).resolve().parents[2])
    package = pathlib.Path(__file__).resolve().parents[1]
    installed = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation",
                                "--no-index", "--quiet", package],
                               env=env, capture_output=True, text=True)
    assert installed.returncode == 0, installed.stderr

    env.pop("FERNGATE_BUILD_DIR")
    script = ("import sys, ferngate\n"
              "print(ferngate.__file__, ferngate.__version__)\n"
              "with ferngate.open(sys.argv[1]) as a:\n"
              "    print(a.decode(int(a.ids(top=0x06)[0]), palette='grey').shape)\n")
    used = subprocess.run([python, "-c", script, small_sample], cwd=tmp_path, env=env,
                          capture_output=True, text=True)
    assert used.returncode == 0, used.stderr
    where, version = used.stdout.splitlines()[0].split()
    assert pathlib.Path(where).is_relative_to(venv)
    assert version == ferngate.__version__
    assert used.stdout.splitlines()[1].startswith("(")
