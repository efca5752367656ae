#!/usr/bin/env bash
# Installs what building and testing KESTAL needs on Debian 12. Safe to run again.
set -euo pipefail

packages=(cmake g++ ninja-build pkg-config ccache juce-modules-source libgtest-dev libbenchmark-dev
          libebur128-dev sox xvfb xauth x11-apps x11-utils fonts-dejavu-core tzdata jackd2
          libasound2-dev libjack-jackd2-dev libfreetype6-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
          libxcursor-dev libxext-dev libxcomposite-dev libpng-dev libjpeg-dev)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
