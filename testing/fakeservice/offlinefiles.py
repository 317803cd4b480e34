#!/usr/bin/python3
"""The offline-file server: stores uploaded streams by file id and serves them back.

Upload: POST /?ver=1&check=C&fid=F&fsize=N&range=R with a raw body. C must be
the upper-case hex MD5 of F followed by the password (else 403). The body is
written into F's stream at offset R when R is at most the bytes held (a body
starting past them is not stored); a body reaching past N, a missing or bad
number, or another N than the stream was begun with is refused with 400. The
answer is 200 with "Range: <bytes held - 1>".

Download: GET /?ver=1&check=C&fid=F[&suffix=S]: 403 on a wrong check, 404 for
an unknown id; "Range: bytes=N-" gives 206 with Content-Range from N, no Range
gives 200 with the whole stream, N at or past the end gives 416.

Fault knobs (control "offline_fault"; each applies to the requests of its
`method`, after `skip` of them, for `times` of them or all): close after K
body bytes, a byte rate, a delay, a status (500, or 200 with an HTML error
page), the "Range" reply header dropped or wrong, the request's Range ignored,
tiny writes, a stall after K bytes. Every request is logged.

Runs inside the fake service (port "offline" of its ports line) or alone:
  offlinefiles.py [--port P] [--control-port C] [--password PW]
prints {"offline": P, "control": C} and takes the same control requests.
"""
import argparse
import asyncio
import base64
import binascii
import hashlib
import itertools
import json
import signal
import socket
import sys
import urllib.parse

try:
    from . import servingloops
except ImportError:     # run alone: this folder is on the module path
    import servingloops

DEFAULT_PASSWORD = 'offlinepw'
# The longest a stalled answer waits for its client to go away.
STALL_LIMIT_S = 300
READ_PIECE = 64 * 1024
LOGGED_HEADERS = ('range', 'expect', 'content-type', 'transfer-encoding', 'connection', 'content-length')
REASONS = {100: 'Continue', 200: 'OK', 206: 'Partial Content', 400: 'Bad Request', 403: 'Forbidden',
           404: 'Not Found', 405: 'Method Not Allowed', 416: 'Range Not Satisfiable',
           500: 'Internal Server Error'}
ERROR_PAGE = (b'<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>\n'
              b'<body><h1>Bad Gateway</h1><p>The file service is not available.</p></body></html>\n')


def check_value(fid, password):
    """The check a client sends: upper-case hex MD5 of the file id and the password."""
    return hashlib.md5((fid + password).encode('utf-8')).hexdigest().upper()


class Knobs:
    """One set of faults. `method` ("POST", "GET" or None for both) picks the
    requests; the first `skip` of them pass untouched, then the knobs apply to
    `times` requests (None: every one after that), after which they clear."""

    FIELDS = ('method', 'skip', 'times', 'close_after', 'stall_after', 'rate', 'delay_ms', 'status', 'html',
              'range', 'ignore_range', 'tiny', 'tiny_pause_ms', 'final', 'chunked')

    def __init__(self):
        self.method = None
        self.skip = 0
        self.times = None
        self.close_after = None     # close the connection after this many body bytes (read or written)
        self.stall_after = None     # after this many body bytes, go silent until the client leaves
        self.rate = None            # body bytes per second, both ways
        self.delay_ms = 0           # before the answer
        self.status = None          # answer status instead; nothing is stored
        self.html = False           # answer 200 with an HTML error page; nothing is stored
        self.range = None           # "drop", "wrong" (one short), or a value sent as is
        self.ignore_range = False   # downloads: the request's Range is ignored (200, whole stream)
        self.tiny = 0               # answer bodies in writes of 1..tiny bytes
        self.tiny_pause_ms = 1
        self.final = False          # uploads: only a request whose body reaches the stream's size counts
        self.chunked = False        # answer bodies in chunks, without a Content-Length
        self.count = 0              # matching requests seen
        self.moved = 0              # body bytes of the requests the knobs applied to

    def configure(self, req):
        if req.get('method') not in (None, 'POST', 'GET'):
            raise ValueError('method is "POST", "GET" or absent')
        self.method = req.get('method', self.method)
        for key in ('skip', 'delay_ms', 'tiny', 'tiny_pause_ms'):
            if key in req:
                setattr(self, key, max(0, int(req[key])))
        for key in ('times', 'close_after', 'stall_after', 'status'):
            if key in req:
                setattr(self, key, None if req[key] is None else max(0, int(req[key])))
        if 'rate' in req:
            self.rate = None if not req['rate'] else max(1, int(req['rate']))
        for key in ('html', 'ignore_range', 'final', 'chunked'):
            if key in req:
                setattr(self, key, bool(req[key]))
        if 'range' in req:
            value = req['range']
            if value is not None and not isinstance(value, (int, str)):
                raise ValueError('range is "drop", "wrong", a number or a text')
            self.range = value
        unknown = set(req) - set(self.FIELDS) - {'cmd', 'clear'}
        if unknown:
            raise ValueError('unknown knobs: %s' % ', '.join(sorted(unknown)))

    def set(self):
        return any((self.close_after is not None, self.stall_after is not None, self.rate, self.delay_ms,
                    self.status is not None, self.html, self.range is not None, self.ignore_range, self.tiny,
                    self.chunked))

    def take(self, method, final):
        """Whether the knobs apply to this request (counting it)."""
        if not self.set() or (self.method and self.method != method) or (self.final and not final):
            return False
        self.count += 1
        if self.count <= self.skip:
            return False
        if self.times is not None:
            if self.times == 0:
                return False
            self.times -= 1
        return True

    def room(self):
        """Body bytes that may still move before a close or a stall."""
        limits = [k - self.moved for k in (self.close_after, self.stall_after) if k is not None]
        return max(0, min(limits)) if limits else READ_PIECE * 1024

    def cut(self, n):
        """'closed' or 'stalled' when moving n more body bytes reaches a limit
        (n = 0: when the limit is reached already); the limit is then spent."""
        for key, name in (('close_after', 'closed'), ('stall_after', 'stalled')):
            limit = getattr(self, key)
            if limit is not None and (self.moved + n > limit or (self.moved >= limit)):
                setattr(self, key, None)
                return name
        return None

    def state(self):
        return {key: getattr(self, key) for key in self.FIELDS + ('count', 'moved')}


class Stream:
    def __init__(self, fsize):
        self.fsize = fsize
        self.data = bytearray()

    @property
    def held(self):
        return len(self.data)


class OfflineState:
    def __init__(self, password=DEFAULT_PASSWORD):
        self.password = self.initial_password = password
        self.streams = {}           # fid -> Stream
        self.knobs = Knobs()
        self.log = []
        self.port = None
        self._seq = itertools.count(1)

    # -- answering

    async def handle(self, reader, writer):
        """One client connection: requests until it closes."""
        sock = writer.get_extra_info('socket')
        if sock is not None:
            try:
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            except OSError:
                pass
        await servingloops.serve_http(reader, writer, self._one_request)

    async def _one_request(self, head, reader, writer):
        lines = head.decode('latin-1').split('\r\n')
        parts = lines[0].split(' ')
        if len(parts) != 3:
            return False
        method, target, _ = parts
        raw_headers, headers = servingloops.header_fields(lines[1:])
        path, _, raw_query = target.partition('?')
        query = dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True))
        entry = {'seq': next(self._seq), 'method': method, 'path': path, 'raw_query': raw_query,
                 'query': query, 'fid': query.get('fid', ''),
                 'headers': [line for line in raw_headers
                             if line.split(':', 1)[0].strip().lower() in LOGGED_HEADERS],
                 'body_size': 0, 'status': None, 'range': None, 'sent': 0, 'knobs': False}
        if 'range' in query:
            entry['offset'] = query['range']
        if 'range' in headers:
            entry['request_range'] = headers['range']
        self.log.append(entry)
        if method == 'POST':
            keep = await self._upload(entry, query, headers, reader, writer)
        elif method == 'GET':
            keep = await self._download(entry, query, headers, reader, writer)
        else:
            await self._drain_body(headers, reader)
            keep = await self._answer(writer, entry, 405, b'POST or GET\n', [])
        return keep and headers.get('connection', '').lower() != 'close'

    def _checked(self, query):
        fid = query.get('fid', '')
        return bool(fid) and query.get('check', '') == check_value(fid, self.password)

    async def _upload(self, entry, query, headers, reader, writer):
        fid = query.get('fid', '')
        try:
            fsize, offset = int(query.get('fsize', '')), int(query.get('range', ''))
            if fsize < 0 or offset < 0:
                raise ValueError
        except ValueError:
            fsize = offset = None
        stream = self.streams.get(fid)
        length = _body_length(headers)
        final = (fsize is not None and length is not None and offset + length == fsize
                 and (stream is None or offset <= stream.held))
        knobs = self.knobs if self.knobs.take('POST', final) else None
        entry['knobs'] = knobs is not None
        if headers.get('expect', '').lower() == '100-continue':
            writer.write(b'HTTP/1.1 100 Continue\r\n\r\n')
            await writer.drain()
        body = await self._read_body(entry, headers, reader, knobs)
        if body is None:
            return False
        entry['body_size'] = len(body)
        if knobs and knobs.delay_ms:
            await asyncio.sleep(knobs.delay_ms / 1000)
        if not self._checked(query):
            await self._answer(writer, entry, 403, b'wrong check\n', [])
            return True
        if fsize is None:
            await self._answer(writer, entry, 400, b'fsize and range are decimal numbers\n', [])
            return True
        if offset + len(body) > fsize:
            await self._answer(writer, entry, 400, b'the body reaches past fsize\n', [])
            return True
        if stream is not None and stream.fsize != fsize:
            await self._answer(writer, entry, 400, b'the stream was begun with another fsize\n', [])
            return True
        if knobs and knobs.status is not None:
            await self._answer(writer, entry, knobs.status, b'the file service failed\n', [])
            return True
        if knobs and knobs.html:
            await self._answer(writer, entry, 200, ERROR_PAGE, ['Content-Type: text/html'])
            return True
        if stream is None:
            stream = self.streams[fid] = Stream(fsize)
        if offset <= stream.held:
            stream.data[offset:offset + len(body)] = body
            entry['stored'] = True
        else:
            entry['stored'] = False
        value = str(stream.held - 1)
        if knobs and knobs.range is not None:
            if knobs.range == 'drop':
                value = None
            elif knobs.range == 'wrong':
                value = str(stream.held - 2)
            else:
                value = str(knobs.range)
        entry['range'] = value
        extra = [] if value is None else ['Range: ' + value]
        await self._answer(writer, entry, 200, b'', extra)
        return True

    async def _download(self, entry, query, headers, reader, writer):
        await self._drain_body(headers, reader)
        fid = query.get('fid', '')
        stream = self.streams.get(fid)
        knobs = self.knobs if self.knobs.take('GET', False) else None
        entry['knobs'] = knobs is not None
        if knobs and knobs.delay_ms:
            await asyncio.sleep(knobs.delay_ms / 1000)
        if not self._checked(query):
            await self._answer(writer, entry, 403, b'wrong check\n', [])
            return True
        if stream is None:
            await self._answer(writer, entry, 404, b'no such file\n', [])
            return True
        if knobs and knobs.status is not None:
            return await self._answer(writer, entry, knobs.status, b'the file service failed\n', [], knobs, reader)
        if knobs and knobs.html:
            return await self._answer(writer, entry, 200, ERROR_PAGE, ['Content-Type: text/html'], knobs, reader)
        asked = None if knobs and knobs.ignore_range else _range_start(headers.get('range'))
        held = stream.held
        if asked is None:
            return await self._answer(writer, entry, 200, bytes(stream.data),
                                      ['Content-Type: application/octet-stream', 'Accept-Ranges: bytes'], knobs,
                                      reader)
        if asked >= held:
            await self._answer(writer, entry, 416, b'', ['Content-Range: bytes */%d' % held])
            return True
        return await self._answer(writer, entry, 206, bytes(stream.data[asked:]),
                                  ['Content-Type: application/octet-stream',
                                   'Content-Range: bytes %d-%d/%d' % (asked, held - 1, held)], knobs, reader)

    async def _answer(self, writer, entry, status, payload, extra, knobs=None, reader=None):
        """Writes the answer; False when the connection was closed on purpose."""
        entry['status'] = status
        chunked = bool(knobs and knobs.chunked)
        length = 'Transfer-Encoding: chunked' if chunked else 'Content-Length: %d' % len(payload)
        head = ['HTTP/1.1 %d %s' % (status, REASONS.get(status, 'Status')), length]
        writer.write(('\r\n'.join(head + extra) + '\r\n\r\n').encode('latin-1'))
        if not knobs:
            writer.write(payload)
            await writer.drain()
            entry['sent'] = len(payload)
            return True
        await writer.drain()
        sent, pieces = 0, itertools.cycle(range(1, knobs.tiny + 1)) if knobs.tiny else None
        while sent < len(payload):
            cut = knobs.cut(0)
            if cut is not None:
                entry['sent'], entry[cut] = sent, True
                if cut == 'stalled':
                    await _wait_for_close(reader)
                return False
            n = next(pieces) if pieces else READ_PIECE
            if knobs.rate:
                n = min(n, max(1, knobs.rate // 20))
            n = min(n, knobs.room())
            piece = payload[sent:sent + n]
            writer.write(b'%x\r\n%s\r\n' % (len(piece), piece) if chunked else piece)
            await writer.drain()
            sent += n
            knobs.moved += n
            entry['sent'] = sent
            if knobs.rate:
                await asyncio.sleep(n / knobs.rate)
            elif pieces and knobs.tiny_pause_ms:
                await asyncio.sleep(knobs.tiny_pause_ms / 1000)
        if chunked:
            writer.write(b'0\r\n\r\n')
            await writer.drain()
        return True

    async def _read_body(self, entry, headers, reader, knobs):
        """The request body, or None when the connection is to be closed."""
        chunks, got = [], 0
        async for piece in _body_pieces(headers, reader):
            if knobs:
                room = knobs.room()
                cut = knobs.cut(len(piece))
                if cut is not None:
                    # What got through before the limit; none of it is stored.
                    entry['body_size'] = got + min(room, len(piece))
                    entry[cut] = True
                    if cut == 'stalled':
                        await _wait_for_close(reader)
                    return None
                knobs.moved += len(piece)
                if knobs.rate:
                    await asyncio.sleep(len(piece) / knobs.rate)
            chunks.append(piece)
            got += len(piece)
        return b''.join(chunks)

    async def _drain_body(self, headers, reader):
        async for _ in _body_pieces(headers, reader):
            pass

    # -- control

    def reset(self):
        port = self.port
        self.__init__(self.initial_password)
        self.port = port


def _body_length(headers):
    if headers.get('transfer-encoding', '').lower() == 'chunked':
        return None
    try:
        return int(headers.get('content-length', '0') or 0)
    except ValueError:
        return None


async def _body_pieces(headers, reader):
    if headers.get('transfer-encoding', '').lower() == 'chunked':
        while True:
            size = int((await reader.readline()).split(b';')[0].strip() or b'0', 16)
            if size == 0:
                while (await reader.readline()).strip():
                    pass
                return
            while size > 0:
                piece = await reader.readexactly(min(size, READ_PIECE))
                size -= len(piece)
                yield piece
            await reader.readline()
        return
    left = int(headers.get('content-length', '0') or 0)
    while left > 0:
        piece = await reader.read(min(left, READ_PIECE))
        if not piece:
            raise asyncio.IncompleteReadError(b'', left)
        left -= len(piece)
        yield piece


async def _wait_for_close(reader):
    """Stays silent, reading whatever comes, until the client goes away (or
    the stall limit passes)."""
    async def drain():
        while await reader.read(READ_PIECE):
            pass
    try:
        await asyncio.wait_for(drain(), STALL_LIMIT_S)
    except (asyncio.TimeoutError, ConnectionError, OSError):
        pass


def _range_start(value):
    """N of "bytes=N-" (or "bytes=N-M"), or None for no or another form."""
    if not value:
        return None
    unit, _, spec = value.strip().partition('=')
    if unit.strip().lower() != 'bytes' or ',' in spec:
        return None
    first, dash, _ = spec.strip().partition('-')
    if not dash or not first.strip().isdigit():
        return None
    return int(first)


# -- Control requests: the same inside the fake service and alone.

def state_of(svc):
    if getattr(svc, 'offline_files', None) is None:
        svc.offline_files = OfflineState()
    return svc.offline_files


def reset(svc):
    state_of(svc).reset()


def _data(req):
    if 'data' in req:
        try:
            return base64.b64decode(req['data'], validate=True)
        except binascii.Error as e:
            raise ValueError('data is not Base64: %s' % e)
    if 'path' in req:
        with open(req['path'], 'rb') as f:
            return f.read()
    return str(req.get('text', '')).encode('utf-8')


def _stream(state, req):
    fid = req['fid']
    stream = state.streams.get(fid)
    if stream is None:
        raise LookupError('no stream %r' % fid)
    return fid, stream


async def cmd_offline_password(svc, req):
    """Sets the password ("password") and answers it with the server's address."""
    state = state_of(svc)
    if 'password' in req:
        if not isinstance(req['password'], str):
            raise ValueError('password is a text')
        state.password = req['password']
    return {'password': state.password, 'address': '127.0.0.1:%s' % state.port}


async def cmd_offline_check(svc, req):
    """The check value of a file id under the current (or the given) password."""
    state = state_of(svc)
    return {'check': check_value(req['fid'], req.get('password', state.password))}


async def cmd_offline_held(svc, req):
    """Bytes held: of one stream ("fid"; "held" cuts it to that many bytes),
    or of every stream."""
    state = state_of(svc)
    if 'fid' not in req:
        return {'held': {fid: s.held for fid, s in state.streams.items()},
                'fsize': {fid: s.fsize for fid, s in state.streams.items()}}
    fid, stream = _stream(state, req)
    if 'held' in req:
        del stream.data[max(0, int(req['held'])):]
    return {'fid': fid, 'held': stream.held, 'fsize': stream.fsize}


async def cmd_offline_stream(svc, req):
    """Reads a stream back (Base64 "data", or written to "save" as a file;
    "offset" and "length" pick a part), stores one ("data", "text" or "path",
    with "fsize", by default its length), or removes one ("remove")."""
    state = state_of(svc)
    if req.get('remove'):
        state.streams.pop(req['fid'], None)
        return {}
    if any(key in req for key in ('data', 'text', 'path')):
        data = _data(req)
        fsize = int(req.get('fsize', len(data)))
        if len(data) > fsize:
            raise ValueError('more bytes than fsize')
        stream = state.streams[req['fid']] = Stream(fsize)
        stream.data[:] = data
        return {'held': stream.held, 'fsize': fsize}
    fid, stream = _stream(state, req)
    offset = max(0, int(req.get('offset', 0)))
    end = stream.held if req.get('length') is None else min(stream.held, offset + max(0, int(req['length'])))
    part = bytes(stream.data[offset:end])
    reply = {'fid': fid, 'held': stream.held, 'fsize': stream.fsize,
             'md5': hashlib.md5(part).hexdigest(), 'size': len(part)}
    if req.get('save'):
        with open(req['save'], 'wb') as f:
            f.write(part)
    else:
        reply['data'] = base64.b64encode(part).decode()
    return reply


async def cmd_offline_fault(svc, req):
    """Sets fault knobs ("clear" first forgets the old ones); answers their state."""
    state = state_of(svc)
    knobs = Knobs() if req.get('clear') else state.knobs
    knobs.configure(req)
    if knobs.set() or req.get('clear'):
        knobs.count = knobs.moved = 0
    state.knobs = knobs
    return {'faults': knobs.state()}


async def cmd_offline_log(svc, req):
    """The requests after "since", of one "fid" or "method" when given; "clear" empties it."""
    state = state_of(svc)
    since = int(req.get('since', 0))
    entries = [e for e in state.log if e['seq'] > since and req.get('fid') in (None, e['fid'])
               and req.get('method') in (None, e['method'])]
    if req.get('clear'):
        state.log.clear()
    return {'log': entries, 'rows': ''.join(_row(e) for e in entries)}


def _row(entry):
    """One line of tab-separated fields for clients without a JSON reader:
    seq, method, fid, offset, body_size, status, "=" range answered, "=" range
    asked, sent, flags ("closed", "stalled"); an absent value is empty."""
    def present(key):
        return '' if entry.get(key) is None else '=' + str(entry[key])
    flags = ','.join(key for key in ('closed', 'stalled') if entry.get(key))
    fields = (entry['seq'], entry['method'], entry['fid'], entry.get('offset', ''), entry['body_size'],
              entry['status'] if isinstance(entry['status'], int) else 0, present('range'),
              present('request_range'), entry['sent'], flags)
    return '\t'.join(str(f).replace('\t', ' ').replace('\n', ' ') for f in fields) + '\n'


async def cmd_offline_reset(svc, req):
    reset(svc)
    return {}


CONTROL_COMMANDS = {name[4:]: fn for name, fn in globals().items() if name.startswith('cmd_offline_')}


async def start_server(svc, port=0):
    """Listens on 127.0.0.1 for the service `svc`; returns the server."""
    state = state_of(svc)
    server = await asyncio.start_server(state.handle, '127.0.0.1', port)
    state.port = server.sockets[0].getsockname()[1]
    return server


# -- Alone.

class _Alone:
    """What the control requests need of a service."""
    offline_files = None


async def _control(svc, reader, writer):
    async def answer(line):
        try:
            return await servingloops.run_command(CONTROL_COMMANDS, svc, json.loads(line))
        except (KeyError, ValueError, TypeError, LookupError, OSError) as e:
            return {'ok': False, 'error': '%s: %s' % (type(e).__name__, e)}
    await servingloops.serve_json_lines(reader, writer, answer)


async def _run_alone(args):
    svc = _Alone()
    svc.offline_files = OfflineState(args.password)
    server = await start_server(svc, args.port)
    ctrl = await asyncio.start_server(lambda r, w: _control(svc, r, w), '127.0.0.1', args.control_port,
                                      limit=64 * 1024 * 1024)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    print(json.dumps({'offline': state_of(svc).port, 'control': ctrl.sockets[0].getsockname()[1]}), flush=True)
    await stop.wait()
    server.close()
    ctrl.close()


def main(argv=None):
    ap = argparse.ArgumentParser(prog='offlinefiles', description='The offline-file server alone, on 127.0.0.1.')
    ap.add_argument('--port', type=int, default=0, help='HTTP port (default: any free one)')
    ap.add_argument('--control-port', type=int, default=0, help='control port (default: any free one)')
    ap.add_argument('--password', default=DEFAULT_PASSWORD, help='the offline password')
    args = ap.parse_args(sys.argv[1:] if argv is None else argv)
    try:
        asyncio.run(_run_alone(args))
    except OSError as e:
        print('offlinefiles: %s' % e, file=sys.stderr)
        return 2
    return 0


if __name__ == '__main__':
    sys.dont_write_bytecode = True
    sys.exit(main())
