#!/usr/bin/env bash
# Installs what the build and the tests need and a fresh machine may lack (Debian packages).
# Quick when everything is there already.
set -eu
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# The build and its tests (SLEEF for the portable build); the Python tools want Debian's
# interpreter with matplotlib, and the seed sweeps GNU parallel.
for pkg in cmake g++ make libgtest-dev libsleef-dev python3 python3-matplotlib parallel; do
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
