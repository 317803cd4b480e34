#!/usr/bin/env bash
# Runs the client. Without arguments: installs what is missing, builds the
# Release program in test.sh's build folder, starts the local demo service on
# loopback ports, prints its demo accounts and runs kx against it, with
# folders of its own under the build tree; the service stops when kx ends.
#
#   ./run.sh                      the demo service and a private profile
#                                 (KX_DEMO_PEOPLE=50000: a larger organisation)
#   ./run.sh --second             a second kx with a second private profile,
#                                 on the demo service a first ./run.sh runs
#                                 (sign in there as another demo account); the
#                                 service ends with the first kx: quitting it
#                                 leaves the second without its service
#   ./run.sh --server HOST[:PORT] a service of your own, your own folders
#            [--picture-server HOST[:PORT]]  and its HTTP picture service
#
# The first run builds kx from scratch: some 15 to 30 minutes on four cores.
# Later runs configure nothing (the build runs CMake again by itself when a
# CMakeLists.txt or a source folder changed) and build only what changed:
# with nothing changed, no build step runs and kx starts at once. A new kx
# is linked into a new file, so a kx that runs keeps its own. The demo's
# received files go to Downloads/ in its profile folder (run/ in the build
# folder), not to your own Downloads.
#
# The demo's pictures travel through its own HTTP service: kx is started
# with --picture-server naming it.
#
# KX_SERVICE_DOMAIN (default localhost) is the service domain the program is
# built for and the demo service answers as.
#
# For the tests: KX_RUN_BUILD names a build folder that is already configured
# (the tests' own); run.sh then installs nothing and configures nothing, it
# only brings kx up to date there, and the demo service answers as that
# build's domain. KX_RUN_FOLDER replaces the folder of the demo's service
# output and profile (default: run/ in the build folder).
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)

server=""
pictures=""
second=""
while [ $# -gt 0 ]; do
  case "$1" in
    --second)
      second=1
      shift
      ;;
    --server | --picture-server)
      [ $# -ge 2 ] || { echo "run.sh: $1 needs HOST[:PORT]" >&2; exit 2; }
      if [ "$1" = --server ]; then server=$2; else pictures=$2; fi
      shift 2
      ;;
    --server=*)
      server=${1#--server=}
      shift
      ;;
    --picture-server=*)
      pictures=${1#--picture-server=}
      shift
      ;;
    -h | --help)
      sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "run.sh: unknown argument: $1" >&2
      exit 2
      ;;
  esac
done

if [ -n "$second" ] && [ -n "$server" ]; then
  echo "run.sh: --second joins the demo service; it takes no --server" >&2
  exit 2
fi
if [ -n "$pictures" ] && [ -z "$server" ]; then
  echo "run.sh: --picture-server goes with --server; the demo uses its own" >&2
  exit 2
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); kx needs a desktop session" >&2
  exit 1
fi

if [ -n "${KX_RUN_BUILD:-}" ]; then
  build=$KX_RUN_BUILD
  [ -f "$build/CMakeCache.txt" ] || { echo "run.sh: $build is not a configured build folder" >&2; exit 2; }
  built_domain=$(sed -n 's/^KX_SERVICE_DOMAIN:[A-Z]*=//p' "$build/CMakeCache.txt")
  domain=${KX_SERVICE_DOMAIN:-${built_domain:-localhost}}
else
  domain=${KX_SERVICE_DOMAIN:-localhost}
  BUILD=${BUILD_DIR:-$top/build}
  build=$BUILD/release
  ./scripts/install-deps.sh
  # Configured the first time only (or for another service domain): a later
  # run leaves the folder's configuration as it is (./test.sh's too, in the
  # same folder), and the build runs CMake again by itself when a
  # CMakeLists.txt or a source folder changed.
  configured=""
  if [ -f "$build/build.ninja" ] && [ -f "$build/CMakeCache.txt" ]; then
    configured=$(sed -n 's/^KX_SERVICE_DOMAIN:[A-Z]*=//p' "$build/CMakeCache.txt")
  fi
  if [ "$configured" != "$domain" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=32 -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DKX_SERVICE_DOMAIN="$domain" > /dev/null
  fi
fi
# One build at a time in a folder (two runs, or parallel tests, at once).
lock=()
if command -v flock > /dev/null; then lock=(flock "$build/.kx-run-build.lock"); fi
"${lock[@]}" cmake --build "$build" -j "$(nproc)" --target kx
kx=$build/app/shell/kx

if [ -n "$server" ]; then
  exec "$kx" --server "$server" ${pictures:+--picture-server "$pictures"}
fi

run=${KX_RUN_FOLDER:-$build/run}

# A private profile in FOLDER: settings, history, caches and received files
# (the desktop's download folder named in its user-dirs.dirs) stay there.
use_profile() {
  export XDG_CONFIG_HOME=$1/config XDG_DATA_HOME=$1/data XDG_CACHE_HOME=$1/cache
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$1/Downloads"
  [ -e "$XDG_CONFIG_HOME/user-dirs.dirs" ] || echo "XDG_DOWNLOAD_DIR=\"$1/Downloads\"" > "$XDG_CONFIG_HOME/user-dirs.dirs"
}

if [ -n "$second" ]; then
  # The running demo's ports, from the first line its service printed.
  ports=$(head -n 1 "$run/service.out" 2> /dev/null || true)
  port=$(sed -n 's/.*"xmpp": *\([0-9]*\).*/\1/p' <<< "$ports")
  http=$(sed -n 's/.*"http": *\([0-9]*\).*/\1/p' <<< "$ports")
  if [ -z "$port" ] || [ -z "$http" ] || ! (exec 4<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null; then
    echo "run.sh: no demo service runs; start one with ./run.sh first" >&2
    exit 1
  fi
  use_profile "$run/second"
  # One kx runs per session (its socket in XDG_RUNTIME_DIR): the second one
  # gets a runtime folder of its own.
  export XDG_RUNTIME_DIR=$run/second/runtime
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  echo "kx: a second kx signing in at 127.0.0.1:$port (profile under $run/second); sign in as another demo account." \
    "The demo service ends with the first kx: quitting that one leaves this one without its service."
  exec "$kx" --server "127.0.0.1:$port" --picture-server "127.0.0.1:$http"
fi

# The demo service: its first line on standard output names its ports; it
# ends when its standard input closes, so it never outlives this script.
mkdir -p "$run"
fifo=$(mktemp -u "$run/service.XXXXXX")
mkfifo "$fifo"
exec 3<> "$fifo"
rm -f "$fifo"
# Its update file names kx's own build, so "Check for Updates..." finds it
# the latest.
build_number=$("$kx" --version 2> /dev/null | sed -n 's/.*(build \([0-9]*\)).*/\1/p')
/usr/bin/python3 -B testing/fakeservice.py --demo --domain "$domain" ${build_number:+--update-build "$build_number"} \
  ${KX_DEMO_PEOPLE:+--demo-people "$KX_DEMO_PEOPLE"} --watch-stdin < /dev/fd/3 > "$run/service.out" 3>&- &
service=$!
trap 'exec 3>&-; kill "$service" 2> /dev/null || true; wait "$service" 2> /dev/null || true' EXIT

port=""
http=""
# A large demo organisation (KX_DEMO_PEOPLE) takes its time to make.
for _ in $(seq 1 "$(( ${KX_DEMO_PEOPLE:-0} > 1000 ? 1200 : 100 ))"); do
  if [ -s "$run/service.out" ]; then
    ports=$(head -n 1 "$run/service.out")
    port=$(sed -n 's/.*"xmpp": *\([0-9]*\).*/\1/p' <<< "$ports")
    http=$(sed -n 's/.*"http": *\([0-9]*\).*/\1/p' <<< "$ports")
    [ -n "$port" ] && [ -n "$http" ] && break
  fi
  kill -0 "$service" 2> /dev/null || break
  sleep 0.1
done
if [ -z "$port" ] || [ -z "$http" ]; then
  echo "run.sh: the demo service did not start" >&2
  exit 1
fi

# A profile of its own: the demo's accounts, history and received files stay
# under the build.
use_profile "$run"
echo "kx: signing in at 127.0.0.1:$port (pictures at 127.0.0.1:$http, profile under $run)"
"$kx" --server "127.0.0.1:$port" --picture-server "127.0.0.1:$http" 3>&-
