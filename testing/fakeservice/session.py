"""One client stream: header, features, restarts, compression, binding, and
the ordered, fault-aware write path."""
import asyncio
import itertools
import traceback
import zlib

from . import auth, features, routing
from .xmlnode import Element, StreamParser, XmlError, STREAMS_NS, stanza_error

STREAM_NS = 'http://etherx.jabber.org/streams'
BIND_NS = 'urn:ietf:params:xml:ns:xmpp-bind'
SESSION_NS = 'urn:ietf:params:xml:ns:xmpp-session'
COMPRESS_NS = 'http://jabber.org/protocol/compress'

_sids = itertools.count(1)


class Session:
    def __init__(self, service, reader, writer):
        self.svc = service
        self.sid = next(_sids)
        self.reader, self.writer = reader, writer
        peer = writer.get_extra_info('peername') or ('?', 0)
        self.peer = '%s:%s' % (peer[0], peer[1])
        self._user = ''             # the account, once authenticated
        self.resource = ''          # once bound
        self.authenticated = False
        self.legacy = False         # logged in with jabber:iq:auth
        self.inflate = None         # incoming compression
        self.compressed = False
        self.established = False    # the session iq was answered
        self.presence = None        # last available broadcast presence
        self.priority = 0
        self.unreceipted = {}       # seq_id -> line written and not yet receipted
        self.roster_requested = False
        self.sasl = None
        self.stream_id = ''
        self.closing = False
        self._restart = False
        self._gone = False
        self.out = asyncio.Queue()
        self._deflate = None
        self._new_parser()

    # identity
    @property
    def user(self):
        return self._user

    @user.setter
    def user(self, value):
        self._user = value
        self.svc.session_users[self.sid] = value

    @property
    def bare_jid(self):
        return self.svc.user_jid(self.user) if self.user else ''

    @property
    def jid(self):
        return '%s/%s' % (self.bare_jid, self.resource) if self.resource else self.bare_jid

    def label(self):
        return self.jid or self.peer

    def describe(self):
        return {'id': self.sid, 'jid': self.jid, 'user': self.user, 'resource': self.resource,
                'peer': self.peer, 'authenticated': self.authenticated, 'legacy': self.legacy,
                'compressed': self.compressed, 'session': self.established,
                'available': self.presence is not None, 'priority': self.priority,
                'roster': self.roster_requested}

    # reading
    def _new_parser(self):
        self.parser = StreamParser(self._on_open, self._on_element, self._on_close)

    async def run(self):
        writer_task = asyncio.create_task(self._write_loop())
        try:
            while not self.closing:
                data = await self.reader.read(65536)
                if not data:
                    break
                self._receive(data)
        except (ConnectionError, OSError):
            pass
        except Exception:       # a fault of the service itself: say so, keep serving others
            traceback.print_exc()
            self.stream_error('internal-server-error')
        finally:
            self.teardown()
            self.closing = True
            try:
                await asyncio.wait_for(self.out.join(), 2)
            except (asyncio.TimeoutError, Exception):
                pass
            writer_task.cancel()
            self.writer.close()

    def _receive(self, data):
        plain = False
        while data and not self.closing:
            if self.inflate is not None and not plain:
                try:
                    data = self.inflate.decompress(data)
                except zlib.error:
                    self.abort()
                    return
            plain = self.inflate is not None
            try:
                data = self.parser.feed(data)
            except XmlError as e:
                self.stream_error('restricted-xml' if e.restricted else 'not-well-formed')
                return
            if self._restart:
                self._restart = False
                self._new_parser()
                # Bytes left over are already inflated when inflation was on
                # before the restart; after <compress/> they are still raw.
                plain = plain and self.inflate is not None
            else:
                break

    def expect_restart(self):
        self._restart = True

    def _on_open(self, name, attrs):
        header = dict(attrs)
        self.svc.record(self, Element(name, attrs).to_xml()[:-2] + '>')
        self.stream_id = self.svc.new_id('st')
        self.send("<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='%s' "
                  "id='%s' from='%s' version='1.0' xml:lang='en'>"
                  % (STREAM_NS, self.stream_id, self.svc.domain), record=False)
        if name != 'stream:stream' or header.get('xmlns:stream') != STREAM_NS:
            self.stream_error('invalid-namespace')
        elif header.get('xmlns', 'jabber:client') != 'jabber:client':
            self.stream_error('invalid-namespace')
        elif header.get('to') not in (None, self.svc.domain):
            self.stream_error('host-unknown')
        elif header.get('version'):
            self.send(features.build(self))

    def _on_element(self, el):
        self.svc.record(self, el.to_xml())
        if not self.closing:
            self._dispatch(el)
        return self._restart

    def _on_close(self):
        self.send('</stream:stream>', record=False)
        self.close()

    def _dispatch(self, el):
        name = el.name
        if name == 'stream:error':
            self.close()
        elif name == 'starttls':
            self.send("<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:stream>", record=False)
            self.close()
        elif not self.authenticated:
            auth.handle_unauthenticated(self, el)
        elif name == 'compress':
            self._compress(el)
        elif not self.resource:
            if name == 'iq' and el.payload_ns() == BIND_NS:
                self._bind(el)
            else:
                self.stream_error('not-authorized')
        elif name == 'iq' and el.payload_ns() in (BIND_NS, SESSION_NS) and el.get('to') in ('', self.svc.domain):
            if el.payload_ns() == BIND_NS:
                self.send(stanza_error(el, 'not-allowed'))
                return
            refusal = auth.refusal_for(self.svc, self.user, 'session', el)
            if refusal is not None:
                self.send_refusal(refusal)
            else:
                self.established = True
                self.send(Element('iq', [['type', 'result'], ['id', el.get('id')]]))
        elif name in ('iq', 'message', 'presence'):
            routing.dispatch(self, el)
        else:
            self.stream_error('unsupported-stanza-type')

    # login steps after authentication
    def _compress(self, el):
        method = el.child_text('method')
        if self.compressed or not self.svc.faults.enabled('compression'):
            self.send("<failure xmlns='%s'><setup-failed/></failure>" % COMPRESS_NS)
        elif method != 'zlib':
            self.send("<failure xmlns='%s'><unsupported-method/></failure>" % COMPRESS_NS)
        else:
            self.send(Element('compressed', [['xmlns', COMPRESS_NS]]))
            self.out.put_nowait(('deflate',))
            self.inflate = zlib.decompressobj()
            self.compressed = True
            self.expect_restart()

    def _bind(self, iq):
        if iq.get('type') != 'set':
            self.send(stanza_error(iq, 'bad-request', 'modify'))
            return
        refusal = auth.refusal_for(self.svc, self.user, 'bind', iq)
        if refusal is not None:
            self.send_refusal(refusal)
            return
        b = iq.child('bind')
        resource = b.child_text('resource').strip() if b is not None else ''
        self.take_resource(resource or self.svc.new_id('fake'))
        reply = Element('iq', [['type', 'result'], ['id', iq.get('id')]])
        reply.add('bind', [['xmlns', BIND_NS]]).add('jid', text=self.jid)
        self.send(reply)

    def take_resource(self, resource):
        """Bind a resource; an older stream with the same one is thrown out."""
        for old in self.svc.bound_sessions(self.user):
            if old is not self and old.resource == resource:
                old.stream_error('conflict')
        self.resource = resource

    def send_refusal(self, refusal):
        element, close = refusal
        self.send(element)
        if close:
            self.send('</stream:stream>', record=False)
            self.close()

    # writing
    def send(self, data, record=True, raw=False):
        """Queue an element or text; the writer keeps order across delays."""
        if self._gone and self.writer.is_closing():
            return
        if isinstance(data, Element):
            routing.passed(self, data)
        text = data.to_xml() if isinstance(data, Element) else data
        if record:
            self.svc.record(self, text.decode('utf-8', 'replace') if isinstance(text, bytes) else text, outgoing=True)
        # A lone surrogate U+DC80..U+DCFF goes out as the byte it stands
        # for: a push may carry bytes that are not UTF-8, as a hostile
        # peer's client sends them.
        self.out.put_nowait(('data', text if isinstance(text, bytes) else text.encode('utf-8', 'surrogateescape'), raw))

    def stream_error(self, condition, text=None):
        if self.closing:
            return
        err = Element('stream:error')
        err.add(condition, [['xmlns', STREAMS_NS]])
        if text:
            err.add('text', [['xmlns', STREAMS_NS]], text=text)
        self.send(err)
        self.send('</stream:stream>', record=False)
        self.close()

    def close(self):
        """Close after everything queued so far was written."""
        if not self.closing:
            self.closing = True
            self.out.put_nowait(('close',))
            self.teardown()

    def abort(self):
        self.closing = True
        self.teardown()
        self.writer.transport.abort()

    def truncate_after(self, nbytes):
        self.out.put_nowait(('truncate', nbytes))

    async def flush(self, timeout=10):
        await asyncio.wait_for(self.out.join(), timeout)

    async def _write_loop(self):
        truncate = None
        while True:
            item = await self.out.get()
            try:
                kind = item[0]
                if kind == 'deflate':
                    self._deflate = zlib.compressobj()
                elif kind == 'truncate':
                    truncate = item[1]
                elif kind == 'close':
                    if not self.writer.is_closing():
                        await self.writer.drain()
                        self.writer.close()
                elif kind == 'data' and not self.writer.is_closing():
                    faults = self.svc.faults
                    if faults.delay_ms:
                        await asyncio.sleep(faults.delay_ms / 1000.0)
                    data = item[1]
                    if self._deflate is not None and not item[2]:
                        data = self._deflate.compress(data) + self._deflate.flush(zlib.Z_SYNC_FLUSH)
                    if truncate is not None:
                        self.writer.write(data[:truncate])
                        await self.writer.drain()
                        self.abort()
                        continue
                    pieces = faults.pieces(data)
                    for i, piece in enumerate(pieces):
                        if i:
                            await asyncio.sleep(0.005)
                        self.writer.write(piece)
                        await self.writer.drain()
            except (ConnectionError, OSError):
                self.closing = True
            finally:
                self.out.task_done()

    def teardown(self):
        """Leave the service: the last presence goes out as unavailable."""
        if self._gone:
            return
        self._gone = True
        routing.session_gone(self)
        if self in self.svc.sessions:
            self.svc.sessions.remove(self)
