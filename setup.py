"""Builds bidgp's Python distribution: CMake makes the engine module and the binaries.

The module bidgp._core and the binaries (bidgp, bidgp-predict, ...) come from the project's own
CMake build in build-pip/ (kept between installs, so a second install rebuilds only what
changed). The tools' scripts tools/bidgp-* ship inside bidgptools (bidgptools/_tools) and run as
console scripts through bidgptools.commands; the binaries go to the environment's bin folder,
where the tools find them beside themselves.
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, find_packages, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py
from distutils.command.build_scripts import build_scripts  # setuptools' own copy of it

ROOT = os.path.dirname(os.path.abspath(__file__))
# The binaries are the distribution's scripts (build_ext, which makes them, runs before
# build_scripts). Relative to the source folder: setuptools refuses absolute paths in a
# distribution.
BASE = "build-pip"
BINARIES = ["bidgp", "bidgp-predict", "bidgp-prune", "bidgp-merge", "bidgp-show", "bidgp-check"]
TOOLS = sorted(n for n in os.listdir(os.path.join(ROOT, "tools"))
               if n.startswith("bidgp-") and os.path.isfile(os.path.join(ROOT, "tools", n)))


def version():
    with open(os.path.join(ROOT, "src", "files", "cli.h"), encoding="utf-8") as f:
        return re.search(r'kBidgpVersion = "([^"]+)"', f.read()).group(1)


def cmake_dir():
    # One CMake folder per interpreter: the module is built for the one that installs it.
    return os.path.join(ROOT, BASE, "cmake-" + sys.implementation.cache_tag)


class CMakeBuild(build_ext):
    """Configures and builds the module and the binaries with the installing interpreter."""

    def build_extension(self, ext):
        out = cmake_dir()
        args = ["cmake", "-S", ROOT, "-B", out, "-DCMAKE_BUILD_TYPE=Release",
                "-DBIDGP_PYTHON=ON", "-DBIDGP_TESTS=OFF",
                "-DPython_EXECUTABLE=" + sys.executable]
        try:
            import pybind11
            args.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
        except ImportError:
            pass  # Debian's pybind11-dev is found by CMake itself
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", out, "-j", jobs, "--target", "_core"] + BINARIES,
                       check=True)
        built = [n for n in os.listdir(os.path.join(out, "python", "bidgp"))
                 if n.startswith("_core") and n.endswith(".so")]
        if len(built) != 1:
            raise RuntimeError("the CMake build made %d _core modules" % len(built))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(out, "python", "bidgp", built[0]), target)


class BuildPy(build_py):
    """The tools' scripts go inside the tools' package, where bidgptools.commands runs them."""

    def run(self):
        # A module removed from the tree must not live on in the staging folder of the last
        # build (build_ext, which adds the engine module, runs after this).
        for package in ("bidgp", "bidgptools"):
            shutil.rmtree(os.path.join(self.build_lib, package), ignore_errors=True)
        super().run()
        folder = os.path.join(self.build_lib, "bidgptools", "_tools")
        os.makedirs(folder, exist_ok=True)
        for name in TOOLS:
            self.copy_file(os.path.join(ROOT, "tools", name), os.path.join(folder, name))


class BuildScripts(build_scripts):
    """The binaries copied as they are (ELF files, not scripts with an interpreter line)."""

    def copy_scripts(self):
        self.mkpath(self.build_dir)
        outfiles = []
        for script in self.scripts:
            outfile = os.path.join(self.build_dir, os.path.basename(script))
            self.copy_file(script, outfile)
            outfiles.append(outfile)
        return outfiles, outfiles


os.makedirs(os.path.join(ROOT, BASE), exist_ok=True)
setup(
    version=version(),
    packages=find_packages("python", include=["bidgp", "bidgp.*"])
    + find_packages("tools", include=["bidgptools", "bidgptools.*"]),
    package_dir={"bidgp": "python/bidgp", "bidgptools": "tools/bidgptools"},
    exclude_package_data={"bidgp": ["*.cpp"]},
    ext_modules=[Extension("bidgp._core", sources=[])],
    scripts=[os.path.join(os.path.relpath(cmake_dir(), ROOT), b) for b in BINARIES],
    entry_points={"console_scripts": ["%s = bidgptools.commands:%s" % (n, n.replace("-", "_"))
                                      for n in TOOLS]},
    cmdclass={"build_ext": CMakeBuild, "build_py": BuildPy, "build_scripts": BuildScripts},
    options={"build": {"build_base": os.path.join(BASE, "setuptools")},
             "egg_info": {"egg_base": BASE}},
    zip_safe=False,
)
