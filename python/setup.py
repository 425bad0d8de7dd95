"""Builds the extension module with the repository's own CMake build: the library and the
module only (no tests, check or tools), optimised, for the interpreter running this script."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    """The one project version, from project(ferngate VERSION ...) in the root CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(ferngate\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # FERNGATE_BUILD_DIR names a build directory of this repository already configured with
        # the Python package (a developer's build/default, say): its module is brought up to
        # date and installed, and nothing is configured or compiled again.
        existing = os.environ.get("FERNGATE_BUILD_DIR")
        if existing:
            build_dir = pathlib.Path(existing).resolve()
        else:
            build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), *generator,
                            "-DCMAKE_BUILD_TYPE=Release",
                            "-DFERNGATE_BUILD_TESTS=OFF", "-DFERNGATE_BUILD_CHECK=OFF",
                            "-DFERNGATE_BUILD_TOOLS=OFF", "-DFERNGATE_BUILD_PYTHON=ON",
                            f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_ferngate",
                        "--parallel", str(os.cpu_count() or 1)], check=True)
        built = next((build_dir / "python" / "ferngate").glob("_ferngate*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension("ferngate._ferngate", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
