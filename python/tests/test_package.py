"""The package as a user meets it: its version, and the README's Python example run as written."""

import os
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
