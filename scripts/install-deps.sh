#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and
# the fuzz targets need. Safe to run again: it only calls apt when something
# is missing. This is the one place where packages are named.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config make
  clang libclang-rt-14-dev
  # the linker of every build (a fraction of the default linker's time)
  lld
  # the formatting check (the root .clang-format)
  clang-format
  # libraries of the build
  zlib1g-dev libplist-dev libssl-dev libcurl4-openssl-dev libboost-dev libsqlite3-dev libexpat1-dev
  # the application: Qt Core and Gui (images) for the services, Widgets for the windows
  qt6-base-dev
  # the application's windows, sounds and window tests: SVG icons, sound
  # playback, a virtual X display with its authority file, input events sent
  # to the windows, and fonts for Chinese text
  qt6-svg-dev qt6-multimedia-dev xvfb xauth xdotool fonts-noto-cjk
  # pictures of the formats Qt's base leaves to plugins (TIFF, which the
  # picture chooser offers, WebP and others), sent as PNG
  qt6-image-formats-plugins
  # the colour emoji font the emoticon pictures are rendered from at build
  # time (resources/emoticons/make_emoticons.py)
  fonts-noto-color-emoji
  # the character readings the pinyin table is generated from
  unicode-data
  # tests, benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  python3
  # real XMPP servers and a scripted third-party client for the
  # interoperability tests (Release build only)
  ejabberd prosody python3-slixmpp
  # private session and system buses with scripted system services (login
  # manager, screen saver, notification server) for the desktop-integration
  # tests; X11 headers for global hot keys and the idle time
  python3-dbusmock dbus-daemon libglib2.0-bin libx11-dev libxcb1-dev
  # the accessibility bus (its launcher and registry), where the journeys
  # through the real program find its controls by name
  at-spi2-core
  # the install test: the desktop entry's checker (desktop-file-validate)
  # and the library dependencies of the Debian package (dpkg-shlibdeps)
  desktop-file-utils dpkg-dev
  # the window manager of the journeys through the real program, and
  # xwininfo for where its windows are
  openbox x11-utils
  # xset, which puts the display to sleep and wakes it in the tests of
  # display sleep and wake
  x11-xserver-utils
  # the transfer benchmarks run curl's command line beside the client
  curl
  # a journey runs kx with its wall clock a day off (libfaketime)
  faketime
)

# One query for every package (one each took seconds, at every ./run.sh).
# dpkg-query fails when any package is unknown to it (not installed yet): it
# still lists the others.
installed=" $({ dpkg-query -W -f='${Package}=${Status}\n' "${PACKAGES[@]}" 2> /dev/null || true; } |
  sed -n 's/=install ok installed$//p' | tr '\n' ' ') "
missing=()
for p in "${PACKAGES[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# The server packages would start their system services on installation. The
# tests run their own instances on private ports, so keep the system ones from
# starting (and from failing in a container without an init system) through
# the policy hook, unless the machine already has one of its own.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  $SUDO sh -c "printf '#!/bin/sh\\nexit 101\\n' > $policy && chmod 755 $policy"
  trap '$SUDO rm -f "$policy"' EXIT
fi

$SUDO apt-get update -q
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${missing[@]}"
