#!/bin/sh
# Installs the Debian packages listed in scripts/deps.txt that are missing,
# and those of any further list named on the command line.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
missing=""
for pkg in $(sed -e 's/#.*//' "$here/deps.txt" "$@"); do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $pkg"
  fi
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq $missing
fi
