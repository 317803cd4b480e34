"""Start-up: listeners on 127.0.0.1, the ports line, the optional
configuration, and a prompt exit on SIGTERM."""
import argparse
import asyncio
import functools
import json
import os
import signal
import sys

from . import control, demo, httpservice, offlinefiles
from .service import Service
from .session import Session

CONFIG_SECTIONS = (('accounts', 'add_account'), ('rosters', 'set_roster'), ('vcards', 'set_vcard'),
                   ('private', 'set_private'), ('groups', 'add_group'), ('group_sets', 'group_set'),
                   ('discussions', 'discussion_set'))


def parse_args(argv):
    ap = argparse.ArgumentParser(
        prog='fakeservice',
        description='A scriptable stand-in for the messaging service, on 127.0.0.1 only.')
    ap.add_argument('--domain', default='localhost', help='the service domain (virtual host)')
    ap.add_argument('--config', help='JSON file: {"accounts": [...], "rosters": [...], '
                    '"vcards": [...], "private": [...], "groups": [...], "group_sets": [...], '
                    '"discussions": [...], "commands": [...]}, '
                    'each entry shaped like the matching control request')
    ap.add_argument('--xmpp-port', type=int, default=0, help='client port (default: any free one)')
    ap.add_argument('--control-port', type=int, default=0, help='control port (default: any free one)')
    ap.add_argument('--http-port', type=int, default=0, help='HTTP picture service port (default: any free one)')
    ap.add_argument('--offline-port', type=int, default=0, help='offline-file server port (default: any free one)')
    ap.add_argument('--demo', action='store_true',
                    help='a generated organisation to try the client with (the same on every run); '
                    'prints its accounts to standard error once ready')
    ap.add_argument('--demo-people', type=int, metavar='N',
                    help='with --demo: an organisation of about N colleagues (more than the three hundred '
                    'grows generated departments; 50000 gives 2,000 departments, the largest 3,000 people)')
    ap.add_argument('--demo-shape', choices=demo.SHAPES, default='demo',
                    help='with --demo-people: where the generated departments stand (flat: all below the root; '
                    'wide: two levels of some 45; deep: one or two below each, twelve levels)')
    ap.add_argument('--demo-names', choices=demo.NAME_KINDS, default='demo',
                    help='with --demo-people: the colleagues\' names (ambiguous: two or three Chinese characters, '
                    'most of several readings; broad: two or three of the 3,755 most common characters)')
    ap.add_argument('--update-build', type=int,
                    help='serve /linuxversion.txt naming this build number, the update check\'s file')
    ap.add_argument('--watch-stdin', action='store_true',
                    help='exit when standard input reaches its end (the parent went away)')
    return ap.parse_args(argv)


def config_requests(path):
    with open(path, encoding='utf-8') as f:
        cfg = json.load(f)
    requests = []
    for section, cmd in CONFIG_SECTIONS:
        for entry in cfg.get(section, []):
            requests.append(dict(entry, cmd=cmd))
    requests.extend(cfg.get('commands', []))
    return requests


async def apply(svc, requests):
    for req in requests:
        reply = await control.execute(svc, req)
        if not reply['ok']:
            raise ValueError('configuration request %s failed: %s' % (json.dumps(req), reply['error']))


async def run(args):
    svc = Service(args.domain)
    initial = config_requests(args.config) if args.config else []
    await apply(svc, initial)
    svc.initial = initial

    async def client(reader, writer):
        s = Session(svc, reader, writer)
        svc.sessions.append(s)
        try:
            await s.run()
        except asyncio.CancelledError:
            pass                # shutting down

    async def ctrl(reader, writer):
        try:
            await control.serve(svc, reader, writer)
        except asyncio.CancelledError:
            pass

    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    xmpp_server = await asyncio.start_server(client, '127.0.0.1', args.xmpp_port)
    svc.xmpp_listener = control.Listener(xmpp_server, lambda port: asyncio.start_server(client, '127.0.0.1', port))
    # Rosters of many thousand items travel as one control line.
    ctrl_server = await asyncio.start_server(ctrl, '127.0.0.1', args.control_port,
                                             limit=64 * 1024 * 1024)
    http_server = await asyncio.start_server(functools.partial(httpservice.serve, svc), '127.0.0.1', args.http_port)
    offline_server = await offlinefiles.start_server(svc, args.offline_port)
    if args.watch_stdin:
        fd = sys.stdin.fileno()

        def on_stdin():
            try:
                if os.read(fd, 4096):
                    return
            except OSError:
                pass
            loop.remove_reader(fd)
            stop.set()
        loop.add_reader(fd, on_stdin)
    ports = {'xmpp': xmpp_server.sockets[0].getsockname()[1],
             'control': ctrl_server.sockets[0].getsockname()[1],
             'http': http_server.sockets[0].getsockname()[1],
             'offline': offline_server.sockets[0].getsockname()[1]}
    if args.demo:
        # Made once the HTTP port is known: the demo's addresses point at it.
        svc.demo = demo.Demo(svc, ports['http'], size=args.demo_people, shape=args.demo_shape,
                             names=args.demo_names)
        demo_requests = svc.demo.requests()
        await apply(svc, demo_requests)
        svc.initial = initial + demo_requests
    if args.update_build is not None:
        build = args.update_build
        await apply(svc, [{'cmd': 'http_update', 'path': '/linuxversion.txt',
                           'text': 'buildno=%d\r\ndownloadurl=http://127.0.0.1:%d/kx-%d.deb\r\n\r\n'
                           % (build, ports['http'], build)}])
    print(json.dumps(ports), flush=True)
    if args.demo:
        print(svc.demo.banner(ports), file=sys.stderr, flush=True)
    await stop.wait()
    svc.xmpp_listener.close()
    ctrl_server.close()
    http_server.close()
    offline_server.close()
    for s in list(svc.sessions):
        s.abort()


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        asyncio.run(run(args))
    except (OSError, ValueError) as e:
        print('fakeservice: %s' % e, file=sys.stderr)
        return 2
    return 0
