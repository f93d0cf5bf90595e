#!/usr/bin/env bash
# Installs what the build and the tests need and a fresh machine may lack (Debian packages).
# Quick when everything is there already.
set -eu
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# The build and its tests; the Python tools want Debian's interpreter with matplotlib, and
# the seed sweeps GNU parallel, sweeps over hosts (and their test, which starts its own sshd
# on 127.0.0.1) OpenSSH and rsync, and the test of sweeps as Slurm job arrays (a one-node
# cluster of its own) Slurm and munge.
for pkg in cmake g++ make libgtest-dev python3 python3-matplotlib parallel openssh-client \
    openssh-server rsync slurmctld slurmd slurm-client munge; do
  have_pkg "$pkg" || need+=("$pkg")
done
for pkg in ${BIDGP_EXTRA_PACKAGES:-}; do
  have_pkg "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
