#!/usr/bin/python3
"""Runs one scripted desktop service on a private bus for the tests.

    serve.py TEMPLATE session|system [PARAMETERS-AS-JSON]

The template is one of python3-dbusmock's (logind, gnome_screensaver,
notification_daemon, ...) or a path to a template file of our own. The bus
is the one named by DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS;
the service is never started on the machine's own buses. Prints "ready"
once the service owns its name, then waits until it is told to stop
(SIGTERM), and stops the service with it.
"""
import json
import os
import signal
import subprocess
import sys

import dbusmock


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in ("session", "system"):
        sys.exit("usage: serve.py TEMPLATE session|system [PARAMETERS-AS-JSON]")
    template = sys.argv[1]
    system = sys.argv[2] == "system"
    variable = "DBUS_SYSTEM_BUS_ADDRESS" if system else "DBUS_SESSION_BUS_ADDRESS"
    if not os.environ.get(variable):
        sys.exit(variable + " is not set: refusing to use the machine's own bus")
    parameters = json.loads(sys.argv[3]) if len(sys.argv) > 3 else {}
    server, _ = dbusmock.DBusTestCase.spawn_server_template(
        template, parameters, stdout=subprocess.DEVNULL, system_bus=system)

    def stop(*_):
        server.terminate()
        try:
            server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            server.kill()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("ready", flush=True)
    while server.poll() is None:
        signal.pause()
    sys.exit(1)


if __name__ == "__main__":
    main()
