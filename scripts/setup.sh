#!/usr/bin/env bash
# Installs what the build and the tests need and a fresh machine may lack (Debian packages).
# Quick when everything is there already.
set -eu
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# The build and its tests (SLEEF for the portable build; zlib for the solution file's
# checksum; help2man makes the manual pages, man-db reads them in the install test); the
# Python tools want Debian's interpreter with matplotlib, and the seed sweeps GNU parallel,
# sweeps over hosts (and their test, which starts its own sshd on 127.0.0.1) OpenSSH and
# rsync, and the test of sweeps as Slurm job arrays (a one-node cluster of its own) Slurm and
# munge; the Python package pybind11, NumPy, scikit-learn, pandas (data frames in its tests)
# and pytest, with OpenBLAS under NumPy (the readout's logistic regression is several times
# faster on it than on the reference BLAS); the test of bidgp-fit's model report renders it
# in Chromium, headless; `pip install .` and its test setuptools, wheel, build and venv,
# `make deb` dpkg-dev (dpkg-shlibdeps); `make format-check` clang-format, `make lint` flake8
# and mypy.
for pkg in cmake g++ make libgtest-dev libsleef-dev zlib1g-dev help2man man-db python3 \
    python3-matplotlib parallel openssh-client openssh-server rsync slurmctld slurmd \
    slurm-client munge python3-dev pybind11-dev python3-pybind11 python3-numpy python3-sklearn \
    python3-pandas python3-pytest chromium libopenblas0-serial python3-setuptools python3-wheel \
    python3-build python3-venv python3-pip dpkg-dev clang-format flake8 mypy; do
  have_pkg "$pkg" || need+=("$pkg")
done
for pkg in ${BIDGP_EXTRA_PACKAGES:-}; do
  have_pkg "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  # Packages of another architecture (name:arch) come through multiarch.
  for pkg in "${need[@]}"; do
    case "$pkg" in
      *:*) arch=${pkg##*:}
           dpkg --print-foreign-architectures | grep -qx "$arch" || $SUDO dpkg --add-architecture "$arch" ;;
    esac
  done
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
