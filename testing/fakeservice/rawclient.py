"""A bare-bones XMPP client over a plain socket, for testing the service."""
import base64
import binascii
import itertools
import json
import os
import socket
import time
import zlib

from .auth import digest_response, parse_digest
from .xmlnode import StreamParser

SASL_NS = 'urn:ietf:params:xml:ns:xmpp-sasl'
CLOSED = 'closed'


class RawClient:
    def __init__(self, port, domain, timeout=5.0):
        self.domain, self.timeout = domain, timeout
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=timeout)
        self.inflate = self.deflate = None
        self.queue, self.header, self.jid = [], None, ''
        self.ids = itertools.count(1)
        self._eof = False
        self._pending = []          # (bytes, inflated) after a restart point
        self._new_parser()

    def _new_parser(self):
        self.header = None
        self.parser = StreamParser(self._opened, self._element, self._ended)
        pending, self._pending = self._pending, []
        for data, inflated in pending:
            self._feed(data, inflated)

    def _opened(self, name, attrs):
        self.header = dict(attrs)

    def _element(self, el):
        self.queue.append(el)
        # The service's next stream starts after these; keep its bytes for open().
        return el.name in ('success', 'compressed')

    def _ended(self):
        self.queue.append(CLOSED)

    def close(self):
        self.sock.close()

    # raw traffic
    def send(self, text):
        data = text.encode() if isinstance(text, str) else text
        if self.deflate is not None:
            data = self.deflate.compress(data) + self.deflate.flush(zlib.Z_SYNC_FLUSH)
        self.sock.sendall(data)

    def _read(self, deadline):
        self.sock.settimeout(max(0.01, deadline - time.time()))
        try:
            data = self.sock.recv(65536)
        except ConnectionResetError:
            data = b''
        if not data:
            self._eof = True
            self.queue.append(CLOSED)
            return
        self._feed(data, False)

    def _feed(self, data, inflated):
        if self.inflate is not None and not inflated:
            data = self.inflate.decompress(data)
            inflated = True
        rest = self.parser.feed(data)
        if rest:
            self._pending.append((rest, inflated))

    def recv(self, timeout=None):
        """The next top-level element, or CLOSED; raises socket.timeout."""
        deadline = time.time() + (self.timeout if timeout is None else timeout)
        while not self.queue:
            if self._eof:
                return CLOSED
            if time.time() >= deadline:
                raise socket.timeout('nothing received')
            self._read(deadline)
        return self.queue.pop(0)

    def wait(self, pred, timeout=None):
        deadline = time.time() + (self.timeout if timeout is None else timeout)
        while True:
            el = self.recv(max(0.0, deadline - time.time()))
            if el is CLOSED:
                raise EOFError('stream closed while waiting')
            if pred(el):
                return el

    def drain(self, secs=0.2):
        out, deadline = [], time.time() + secs
        while True:
            try:
                out.append(self.recv(max(0.0, deadline - time.time())))
            except socket.timeout:
                return out
            if out[-1] is CLOSED:
                return out

    def closed(self, timeout=None):
        """True when the service ends the stream (or the connection) in time."""
        deadline = time.time() + (self.timeout if timeout is None else timeout)
        try:
            while True:
                if self.recv(max(0.0, deadline - time.time())) is CLOSED:
                    return True
        except socket.timeout:
            return False

    # login steps
    def open(self):
        """Send a stream header; return the features element."""
        self._new_parser()
        self.send("<?xml version='1.0' ?><stream:stream to='%s' xmlns='jabber:client' "
                  "xmlns:stream='http://etherx.jabber.org/streams'  xml:lang='en' version='1.0'>"
                  % self.domain)
        return self.recv()

    def iq(self, typ, payload, to=None):
        ident = 'c%d' % next(self.ids)
        self.send("<iq type='%s' id='%s'%s>%s</iq>" % (typ, ident, " to='%s'" % to if to else '', payload))
        return self.wait(lambda e: e.name == 'iq' and e.get('id') == ident)

    def plain(self, user, password, with_domain=True):
        authcid = '%s@%s' % (user, self.domain) if with_domain else user
        token = base64.b64encode(b'\0' + authcid.encode() + b'\0' + password.encode()).decode()
        self.send("<auth xmlns='%s' mechanism='PLAIN'>%s</auth>" % (SASL_NS, token))
        return self.recv()

    def digest(self, user, password, cnonce='0a4f113b'):
        """DIGEST-MD5 the way the client library does it; returns (result, rspauth_ok)."""
        self.send("<auth xmlns='%s' mechanism='DIGEST-MD5'/>" % SASL_NS)
        ch = self.recv()
        if ch is CLOSED or ch.name != 'challenge':
            return ch, False
        f = parse_digest(base64.b64decode(ch.text).decode())
        realm, nonce, uri = f.get('realm', self.domain), f['nonce'], 'xmpp/' + self.domain
        resp = digest_response(user, realm, password, nonce, cnonce, '00000001', 'auth', uri)
        text = ('username="%s",realm="%s",nonce="%s",cnonce="%s",nc=00000001,qop=auth,'
                'digest-uri="%s",response=%s,charset=utf-8' % (user, realm, nonce, cnonce, uri, resp))
        self.send("<response xmlns='%s'>%s</response>" % (SASL_NS, base64.b64encode(text.encode()).decode()))
        el = self.recv()
        if el is CLOSED or el.name != 'challenge':
            return el, False
        expected = 'rspauth=' + digest_response(user, realm, password, nonce, cnonce, '00000001',
                                                'auth', uri, method='')
        ok = base64.b64decode(el.text).decode() == expected
        self.send("<response xmlns='%s'/>" % SASL_NS)
        return self.recv(), ok

    def compress(self):
        self.send("<compress xmlns='http://jabber.org/protocol/compress'><method>zlib</method></compress>")
        el = self.recv()
        if el is not CLOSED and el.name == 'compressed':
            self.deflate, self.inflate = zlib.compressobj(), zlib.decompressobj()
        return el

    def bind(self, resource):
        payload = "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>%s</bind>" % (
            '<resource>%s</resource>' % resource if resource else '')
        self.send("<iq type='set' id='bind'>%s</iq>" % payload)
        el = self.wait(lambda e: e.name == 'iq' and e.get('id') == 'bind')
        b = el.child('bind')
        self.jid = b.child_text('jid') if b is not None else ''
        return el

    def login(self, user, password, resource='desk', compress=False, session=True):
        self.open()
        ok = self.plain(user, password)
        assert ok is not CLOSED and ok.name == 'success', ok
        features = self.open()
        if compress:
            assert self.compress().name == 'compressed'
            features = self.open()
        self.bind(resource)
        if session and features.child('session') is not None:
            self.send("<iq type='set' id='session'><session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>")
            self.wait(lambda e: e.name == 'iq' and e.get('id') == 'session')
        return features


class Control:
    """The line-based JSON control connection."""

    def __init__(self, port, timeout=5.0):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=timeout)
        self.file = self.sock.makefile('rwb')

    def __call__(self, cmd, **req):
        req['cmd'] = cmd
        self.file.write((json.dumps(req) + '\n').encode())
        self.file.flush()
        return json.loads(self.file.readline())

    def close(self):
        self.file.close()
        self.sock.close()


def random_hex(n=8):
    return binascii.hexlify(os.urandom(n)).decode()
