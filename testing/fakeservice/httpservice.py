"""The HTTP picture service: framed picture uploads (frame, code and key checked
against what a peer computes) and downloads, head images with Last-Modified and
If-Modified-Since, the update file, the sign-on page (which shows what it was
asked); fault knobs per path kind and a request log.

HTTP/1.1 is parsed by hand (Content-Length or chunked bodies, Expect:
100-continue, keep-alive), so the log can show header lines exactly as sent.
"""
import asyncio
import base64
import binascii
import email.utils
import hashlib
import itertools
import json
import random
import urllib.parse

from . import servingloops

KINDS = ('upload', 'download', 'head', 'update', 'sso')
PICTURE_PATH = '/fileupload/uploadpic.do'
HEAD_PATH = '/img/ImageDownload'
SSO_PATH = '/sso'
FILE_NOT_FOUND = b'{result:-1011,msg:file not found}'
UPLOAD_OK = b'{msg:ok,result:0}'
# Head images are older than any file a test writes: 5 Jan 2015 08:09:10 UTC.
DEFAULT_MTIME = 1420445350
# Header lines the log keeps, exactly as received.
LOGGED_HEADERS = ('if-modified-since', 'expect', 'content-type', 'transfer-encoding', 'connection')
FRAME_PREFIX, FRAME_TRAILER = 5, 10


# -- The numbers every peer computes: MT19937 with its default seed 5489 and
# Boost's uniform integer distribution over a closed range.

def _seeded_state():
    state = [5489]
    for i in range(1, 624):
        prev = state[-1]
        state.append((1812433253 * (prev ^ (prev >> 30)) + i) & 0xffffffff)
    return (3, tuple(state) + (624,), None)


_SEEDED = _seeded_state()


def generator():
    gen = random.Random()
    gen.setstate(_SEEDED)
    return gen


def draw(gen, low, high):
    """Boost's bucket rule for a 32-bit engine and a range below 2**32 - 1."""
    span = high - low
    if span == 0:
        return low
    bucket = 0xffffffff // (span + 1)
    if 0xffffffff % (span + 1) == span:
        bucket += 1
    while True:
        value = gen.getrandbits(32) // bucket
        if value <= span:
            return low + value


def rotation_count(n):
    """The rotation of an n-byte picture, or None below four bytes."""
    high = min(n // 2 - 1, 99999)
    return draw(generator(), 1, high) if high >= 1 else None


def upload_draws(size):
    gen = generator()
    return [draw(gen, 1, size) for _ in range(5)]


def upload_code(framed):
    """(code, key) of framed bytes."""
    size = len(framed)
    r = upload_draws(size)
    lo, hi = min(r[0], r[1]), max(r[0], r[1])
    width = len(str(size))
    code = str(lo).zfill(width) + '%d%d%d' % (r[2], r[3], r[4]) + str(hi).zfill(width)
    key = hashlib.md5(base64.b64encode(framed[lo:hi + 1])).hexdigest().upper()
    return code, key


def image_type(data):
    for start, name in ((b'BM', 'bmp'), (b'GIF8', 'gif'), (b'\x89PNG', 'png'), (b'\xff\xd8', 'jpg'),
                        (b'\x00\x00\x01\x00', 'ico')):
        if data.startswith(start):
            return name
    return 'unknown'


def frame(plain, kind=None):
    k = rotation_count(len(plain))
    if k is None:
        raise ValueError('a picture needs four bytes at least')
    kind = kind or image_type(plain)
    return b'%05d' % k + plain[k:] + plain[:k] + kind.encode().rjust(FRAME_TRAILER, b'#')


def unframe(framed):
    """(plain, type text) or None when the bytes are no frame."""
    if len(framed) < FRAME_PREFIX + FRAME_TRAILER or not framed[:FRAME_PREFIX].isdigit():
        return None
    k = int(framed[:FRAME_PREFIX])
    rotated = framed[FRAME_PREFIX:-FRAME_TRAILER]
    if k > len(rotated):
        return None
    m = len(rotated)
    return rotated[m - k:] + rotated[:m - k], framed[-FRAME_TRAILER:].lstrip(b'#').decode('latin-1')


def check_upload(query, framed, file_name):
    """None when an upload is what a peer sends, else what is wrong."""
    picname = query.get('picname', '')
    if not picname:
        return 'no picname'
    if framed is None:
        return 'no file part'
    if file_name != picname:
        return 'file name %r is not the picname' % file_name
    restored = unframe(framed)
    if restored is None:
        return 'not a frame'
    plain, kind = restored
    if len(plain) < 4 or int(framed[:FRAME_PREFIX]) != rotation_count(len(plain)):
        return 'rotation count is not the peers\''
    if kind != image_type(plain):
        return 'trailer type %r, picture is %r' % (kind, image_type(plain))
    code, key = upload_code(framed)
    if query.get('code') != code:
        return 'code %r, expected %r' % (query.get('code'), code)
    if query.get('key') != key:
        return 'key %r, expected %r' % (query.get('key'), key)
    return None


# -- State and knobs.

class Knobs:
    """Faults of one path kind. `fail` closes the connection of the next N
    requests without an answer; the answer knobs (delay_ms, empty, body,
    status, oversize, hold) apply to the next `times` answers, or all when
    absent. A held answer waits, unanswered in the log, until a `release`."""

    ANSWER = ('delay_ms', 'empty', 'body', 'status', 'oversize', 'hold')

    def __init__(self):
        self.fail = 0
        self.delay_ms = 0
        self.empty = False
        self.body = None
        self.status = None
        self.oversize = 0
        self.hold = False
        self.times = None

    def configure(self, req):
        if 'fail' in req:
            self.fail = max(0, int(req['fail']))
        if 'delay_ms' in req:
            self.delay_ms = max(0, int(req['delay_ms']))
        if 'empty' in req:
            self.empty = bool(req['empty'])
        if 'body' in req:
            self.body = None if req['body'] is None else str(req['body']).encode('latin-1')
        if 'status' in req:
            self.status = None if req['status'] is None else int(req['status'])
        if 'oversize' in req:
            self.oversize = max(0, int(req['oversize']))
        if 'hold' in req:
            self.hold = bool(req['hold'])
        if 'times' in req:
            self.times = None if req['times'] is None else max(0, int(req['times']))

    def take_fail(self):
        if self.fail > 0:
            self.fail -= 1
            return True
        return False

    def active(self):
        return self.times is None or self.times > 0

    def spend(self):
        if self.times is not None and self.times > 0:
            self.times -= 1
            if self.times == 0:
                fail = self.fail
                self.__init__()
                self.fail = fail

    def state(self):
        return {'fail': self.fail, 'delay_ms': self.delay_ms, 'empty': self.empty,
                'body': None if self.body is None else self.body.decode('latin-1'),
                'status': self.status, 'oversize': self.oversize, 'hold': self.hold, 'times': self.times}


class HttpState:
    def __init__(self):
        self.pictures = {}      # picname -> {'data': framed bytes, 'uploader', 'downloadnum'}
        self.heads = {}         # usr -> (bytes, mtime)
        self.updates = {}       # path -> bytes
        self.update_answers = {}  # path -> {'status', 'delay_ms', 'fail'} of that update file
        self.knobs = {kind: Knobs() for kind in KINDS}
        self.log = []
        self._seq = itertools.count(1)
        self.held = {kind: 0 for kind in KINDS}      # answers held so far
        self.released = {kind: 0 for kind in KINDS}  # of those, let go
        self.ended = False
        self._release = asyncio.Event()

    async def hold_answer(self, kind):
        """Waits until a release lets this answer go, in the order held."""
        ticket = self.held[kind]
        self.held[kind] += 1
        while self.released[kind] <= ticket and not self.ended:
            await self._release.wait()

    def release(self, kind, count):
        self.released[kind] += count
        self._wake()

    def end(self):
        """Every held answer goes (the state is being replaced)."""
        self.ended = True
        self._wake()

    def _wake(self):
        self._release.set()
        self._release = asyncio.Event()

    def kind_of(self, method, path):
        if path == PICTURE_PATH:
            return 'upload' if method == 'POST' else 'download'
        if path == HEAD_PATH:
            return 'head'
        if is_sso_path(path):
            return 'sso'
        if path in self.updates:
            return 'update'
        return None

    def answer(self, kind, method, query, raw_headers, body, headers, entry):
        """(status, body bytes, extra header lines) of a request."""
        if kind == 'upload':
            file_name, framed = multipart_file(headers.get('content-type', ''), body)
            verdict = check_upload(query, framed, file_name)
            entry['verdict'] = verdict or 'ok'
            if verdict:
                return 200, b'{msg:' + verdict.encode('latin-1', 'replace') + b',result:-1}', []
            self.pictures[query['picname']] = {'data': framed, 'uploader': query.get('uploader', ''),
                                               'downloadnum': query.get('downloadnum', '')}
            return 200, UPLOAD_OK, []
        if kind == 'download':
            stored = self.pictures.get(query.get('picname', ''))
            return 200, stored['data'] if stored else FILE_NOT_FOUND, []
        if kind == 'head':
            found = self.heads.get(query.get('usr', ''))
            if found is None:
                return 404, b'no such image', []
            data, mtime = found
            extra = ['Last-Modified: ' + email.utils.formatdate(mtime, usegmt=True)]
            condition = next((line for line in raw_headers if line.lower().startswith('if-modified-since')), None)
            if condition is not None:
                try:
                    since = email.utils.parsedate_to_datetime(condition.split(':', 1)[1].strip()).timestamp()
                except (TypeError, ValueError, IndexError):
                    since = None
                if since is not None and since >= mtime:
                    return 304, b'', extra
            return 200, data, extra
        if kind == 'update':
            return self.update_answers[entry['path']]['status'], self.updates[entry['path']], []
        if kind == 'sso':
            return 200, sso_page(entry['path'], entry['raw_query']), ['Content-Type: application/json']
        return 404, b'not found', []


def is_sso_path(path):
    return path == SSO_PATH or path.startswith(SSO_PATH + '/')


def sso_page(path, raw_query):
    """The sign-on page: the path, the query as received and its form-decoded
    pairs ("+" is a space, %XX escapes are UTF-8), in order."""
    # The request line was read as Latin-1; bytes sent unescaped are UTF-8 too.
    path, raw_query = (t.encode('latin-1').decode('utf-8', 'replace') for t in (path, raw_query))
    pairs = urllib.parse.parse_qsl(raw_query, keep_blank_values=True, encoding='utf-8', errors='replace')
    return json.dumps({'path': path, 'raw_query': raw_query, 'query': [list(p) for p in pairs]}).encode('utf-8')


def state_of(svc):
    if getattr(svc, 'http', None) is None:
        svc.http = HttpState()
    return svc.http


def reset(svc):
    if getattr(svc, 'http', None) is not None:
        svc.http.end()
    svc.http = HttpState()


def multipart_file(content_type, body):
    """(file name, bytes) of the part named "file", or (None, None)."""
    boundary = None
    for param in content_type.split(';')[1:]:
        name, _, value = param.strip().partition('=')
        if name.lower() == 'boundary':
            boundary = value.strip('"').encode('latin-1')
    if not content_type.lower().startswith('multipart/form-data') or not boundary:
        return None, None
    for part in body.split(b'--' + boundary)[1:]:
        if part.startswith(b'--'):
            break
        head, sep, data = part.partition(b'\r\n\r\n')
        if not sep:
            continue
        if data.endswith(b'\r\n'):
            data = data[:-2]
        disposition = next((line for line in head.split(b'\r\n')
                            if line.lower().startswith(b'content-disposition:')), b'')
        params = {}
        for item in disposition.split(b';')[1:]:
            key, _, value = item.strip().partition(b'=')
            params[key.lower()] = value.strip(b'"').decode('latin-1')
        if params.get(b'name') == 'file':
            return params.get(b'filename'), data
    return None, None


# -- The connection.

async def read_body(reader, headers):
    if headers.get('transfer-encoding', '').lower() == 'chunked':
        chunks = []
        while True:
            size = int((await reader.readline()).split(b';')[0].strip() or b'0', 16)
            if size == 0:
                while (await reader.readline()).strip():
                    pass
                return b''.join(chunks)
            chunks.append(await reader.readexactly(size))
            await reader.readline()
    length = int(headers.get('content-length', '0') or 0)
    return await reader.readexactly(length) if length > 0 else b''


REASONS = {100: 'Continue', 200: 'OK', 304: 'Not Modified', 400: 'Bad Request', 404: 'Not Found',
           500: 'Internal Server Error'}


async def serve(svc, reader, writer):
    """One client connection: requests until it closes."""
    await servingloops.serve_http(reader, writer,
                                  lambda head, r, w: _one_request(state_of(svc), head, r, w))


async def _one_request(state, head, reader, writer):
    lines = head.decode('latin-1').split('\r\n')
    method, target, _ = lines[0].split(' ', 2)
    raw_headers, headers = servingloops.header_fields(lines[1:])
    path, _, raw_query = target.partition('?')
    query = {k: v for k, v in urllib.parse.parse_qsl(raw_query, keep_blank_values=True)}
    kind = state.kind_of(method, path)
    entry = {'seq': next(state._seq), 'kind': kind or 'other', 'method': method, 'path': path,
             'raw_query': raw_query, 'query': query,
             'headers': [line for line in raw_headers if line.split(':', 1)[0].strip().lower() in LOGGED_HEADERS],
             'body_size': 0, 'status': None}
    state.log.append(entry)
    knobs = state.knobs[kind] if kind else None
    if knobs is not None and knobs.take_fail():
        entry['status'] = 'closed'
        return False
    script = state.update_answers.get(path) if kind == 'update' else None
    if script is not None and script['fail'] > 0:
        script['fail'] -= 1
        entry['status'] = 'closed'
        return False
    if headers.get('expect', '').lower() == '100-continue':
        writer.write(b'HTTP/1.1 100 Continue\r\n\r\n')
        await writer.drain()
    body = await read_body(reader, headers)
    entry['body_size'] = len(body)
    status, payload, extra = state.answer(kind, method, query, raw_headers, body, headers, entry)
    if script is not None and script['delay_ms']:
        await asyncio.sleep(script['delay_ms'] / 1000)
    if knobs is not None and knobs.active():
        delay_ms, knob_status, empty, knob_body, oversize = (knobs.delay_ms, knobs.status, knobs.empty, knobs.body,
                                                            knobs.oversize)
        hold = knobs.hold
        knobs.spend()
        if delay_ms:
            await asyncio.sleep(delay_ms / 1000)
        if hold:
            await state.hold_answer(kind)
        if knob_status is not None:
            status = knob_status
        if empty:
            payload = b''
        if knob_body is not None:
            payload = knob_body
        if oversize:
            payload = _oversize(kind, oversize)
    entry['status'] = status
    response = ['HTTP/1.1 %d %s' % (status, REASONS.get(status, 'Status')), 'Content-Length: %d' % len(payload)]
    response += extra
    writer.write(('\r\n'.join(response) + '\r\n\r\n').encode('latin-1') + payload)
    await writer.drain()
    return headers.get('connection', '').lower() != 'close'


def _oversize(kind, size):
    """`size` bytes; a valid frame for downloads, so only the size is wrong."""
    if kind == 'download':
        return frame(b'\x89PNG' + b'x' * max(0, size - FRAME_PREFIX - FRAME_TRAILER - 4))
    return b'\x89PNG' + b'x' * max(0, size - 4)


# -- Control requests.

def _data(req, key_b64='data', key_text='text'):
    if key_b64 in req:
        try:
            return base64.b64decode(req[key_b64], validate=True)
        except binascii.Error as e:
            raise ValueError('%s is not Base64: %s' % (key_b64, e))
    return str(req.get(key_text, '')).encode('utf-8')


async def cmd_http_fault(svc, req):
    state = state_of(svc)
    kinds = KINDS if req.get('kind', '*') == '*' else [req['kind']]
    for kind in kinds:
        if kind not in KINDS:
            raise ValueError('unknown kind %r (one of %s)' % (kind, ', '.join(KINDS)))
        if req.get('clear'):
            state.knobs[kind] = Knobs()
        state.knobs[kind].configure(req)
        if 'release' in req:
            state.release(kind, max(0, int(req['release'])))
    return {'faults': {kind: state.knobs[kind].state() for kind in KINDS}}


async def cmd_http_head(svc, req):
    state = state_of(svc)
    if req.get('remove'):
        state.heads.pop(req['user'], None)
    else:
        state.heads[req['user']] = (_data(req), int(req.get('mtime', DEFAULT_MTIME)))
    return {}


async def cmd_http_update(svc, req):
    """Serves an update file at `path`, each answer with `status` (200) after
    `delay_ms`; the next `fail` requests of the path are closed unanswered.
    `remove` forgets the path (then answered 404 like any unknown one)."""
    path = req['path']
    if not path.startswith('/') or path in (PICTURE_PATH, HEAD_PATH) or is_sso_path(path):
        raise ValueError('an update path starts with "/" and is not a picture or sign-on path')
    state = state_of(svc)
    if req.get('remove'):
        state.updates.pop(path, None)
        state.update_answers.pop(path, None)
        return {}
    state.updates[path] = _data(req)
    state.update_answers[path] = {'status': int(req.get('status', 200)),
                                  'delay_ms': max(0, int(req.get('delay_ms', 0))),
                                  'fail': max(0, int(req.get('fail', 0)))}
    return {}


async def cmd_http_picture(svc, req):
    state = state_of(svc)
    name = req['picname']
    if 'framed' in req:
        framed = _data(req, 'framed')
    elif 'plain' in req:
        framed = frame(_data(req, 'plain'), req.get('type'))
    else:
        stored = state.pictures.get(name)
        if stored is None:
            return {'found': False}
        return {'found': True, 'data': base64.b64encode(stored['data']).decode(), 'size': len(stored['data']),
                'uploader': stored['uploader'], 'downloadnum': stored['downloadnum']}
    state.pictures[name] = {'data': framed, 'uploader': str(req.get('uploader', '')), 'downloadnum': ''}
    return {'size': len(framed)}


async def cmd_http_log(svc, req):
    state = state_of(svc)
    since = int(req.get('since', 0))
    entries = [e for e in state.log if e['seq'] > since and req.get('kind') in (None, e['kind'])]
    if req.get('clear'):
        state.log.clear()
    return {'log': entries}


async def cmd_http_numbers(svc, req):
    """What a peer computes: the rotation count of each picture size, the
    draws and code of each frame size (code only; the key needs the bytes)."""
    rotations = [rotation_count(int(n)) for n in req.get('picture_sizes', [])]
    draws = [upload_draws(int(n)) for n in req.get('frame_sizes', [])]
    codes = []
    for n, r in zip(req.get('frame_sizes', []), draws):
        width = len(str(int(n)))
        lo, hi = min(r[0], r[1]), max(r[0], r[1])
        codes.append(str(lo).zfill(width) + '%d%d%d' % (r[2], r[3], r[4]) + str(hi).zfill(width))
    return {'rotations': rotations, 'draws': draws, 'codes': codes}


CONTROL_COMMANDS = {name[4:]: fn for name, fn in globals().items() if name.startswith('cmd_http_')}

