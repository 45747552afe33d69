"""Builds the extension module kalep._kalep with the project's CMake (the
repository root is this folder's parent) for the interpreter running the
build, and puts it into the package."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        options = [
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DKALEP_BUILD_PYTHON=ON",
            "-DKALEP_BUILD_TESTS=OFF",
            "-DKALEP_BUILD_CHECK_PROGRAM=OFF",
            "-DKALEP_BUILD_TOOLS=OFF",
            "-DKALEP_BUILD_EXAMPLES=OFF",
            "-DKALEP_BUILD_DOCS=OFF",
        ]
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *generator, *options], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "_kalep", "-j", jobs], check=True)
        built = next((build / "python" / "kalep").glob("_kalep*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built, target)


setup(ext_modules=[Extension("kalep._kalep", sources=[])], cmdclass={"build_ext": CMakeBuild})
