"""A small XML element model and the incremental stream parser.

Names and attributes are kept exactly as written (no namespace processing) and
in document order, so that stanzas can be passed on unchanged.
"""
import xml.parsers.expat

STREAMS_NS = 'urn:ietf:params:xml:ns:xmpp-streams'
STANZAS_NS = 'urn:ietf:params:xml:ns:xmpp-stanzas'


def escape_text(text):
    return text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')


def escape_attr(text):
    return escape_text(text).replace("'", '&apos;').replace('"', '&quot;')


class Element:
    """An element with ordered attributes and mixed content (Element or str)."""

    __slots__ = ('name', 'attrs', 'children')

    def __init__(self, name, attrs=None, children=None, text=None):
        self.name = name
        self.attrs = [list(kv) for kv in (attrs.items() if isinstance(attrs, dict) else attrs or [])]
        self.children = list(children or [])
        if text:
            self.children.append(text)

    # attributes
    def get(self, key, default=''):
        for k, v in self.attrs:
            if k == key:
                return v
        return default

    def has(self, key):
        return any(k == key for k, _ in self.attrs)

    def set(self, key, value):
        for kv in self.attrs:
            if kv[0] == key:
                kv[1] = value
                return self
        self.attrs.append([key, value])
        return self

    def remove(self, key):
        self.attrs = [kv for kv in self.attrs if kv[0] != key]
        return self

    @property
    def xmlns(self):
        return self.get('xmlns')

    # children
    def elements(self):
        return [c for c in self.children if isinstance(c, Element)]

    def first(self):
        for c in self.children:
            if isinstance(c, Element):
                return c
        return None

    def child(self, name, xmlns=None):
        for c in self.children:
            if isinstance(c, Element) and c.name == name and (xmlns is None or c.xmlns == xmlns):
                return c
        return None

    def payload_ns(self):
        """The namespace of the first child that declares one (the iq payload)."""
        for c in self.elements():
            if c.has('xmlns'):
                return c.xmlns
        return ''

    def append(self, child):
        self.children.append(child)
        return child

    def add(self, name, attrs=None, text=None):
        return self.append(Element(name, attrs, text=text))

    @property
    def text(self):
        return ''.join(c for c in self.children if isinstance(c, str))

    def child_text(self, name):
        c = self.child(name)
        return c.text if c is not None else ''

    def copy(self):
        return Element(self.name, self.attrs,
                       [c.copy() if isinstance(c, Element) else c for c in self.children])

    def to_xml(self):
        out = []
        self._write(out)
        return ''.join(out)

    def _write(self, out):
        out.append('<' + self.name)
        for k, v in self.attrs:
            out.append(" %s='%s'" % (k, escape_attr(v)))
        if not self.children:
            out.append('/>')
            return
        out.append('>')
        for c in self.children:
            if isinstance(c, Element):
                c._write(out)
            else:
                out.append(escape_text(c))
        out.append('</%s>' % self.name)

    def __repr__(self):
        return self.to_xml()


class XmlError(Exception):
    """Input that is not well-formed, or uses XML that the stream forbids."""

    def __init__(self, message, restricted=False):
        super().__init__(message)
        self.restricted = restricted


def _forbid(kind):
    def handler(*_args):
        raise XmlError('%s not allowed in the stream' % kind, restricted=True)
    return handler


def _make_expat():
    p = xml.parsers.expat.ParserCreate()
    p.ordered_attributes = True
    p.buffer_text = True
    p.CommentHandler = _forbid('comment')
    p.ProcessingInstructionHandler = _forbid('processing instruction')
    p.StartDoctypeDeclHandler = _forbid('document type declaration')
    p.EntityDeclHandler = _forbid('entity declaration')
    return p


def _pairs(flat):
    return [[flat[i], flat[i + 1]] for i in range(0, len(flat), 2)]


def parse(text):
    """Parse one standalone element (from the control connection); raises XmlError."""
    p = _make_expat()
    stack, root = [], []

    def start(name, attrs):
        el = Element(name, _pairs(attrs))
        if stack:
            stack[-1].children.append(el)
        else:
            root.append(el)
        stack.append(el)

    def end(_name):
        stack.pop()

    def chars(data):
        if stack:
            stack[-1].children.append(data)

    p.StartElementHandler, p.EndElementHandler, p.CharacterDataHandler = start, end, chars
    try:
        p.Parse(text.encode() if isinstance(text, str) else text, True)
    except xml.parsers.expat.ExpatError as e:
        raise XmlError(str(e)) from None
    return root[0]


class _Restart(Exception):
    pass


def _tag_end(buf, i):
    """Index just after the tag starting at buf[i] ('<'), honouring quoted values."""
    quote = None
    n = len(buf)
    while i < n:
        c = buf[i]
        if quote:
            if c == quote:
                quote = None
        elif c in (0x22, 0x27):
            quote = c
        elif c == 0x3e:
            return i + 1
        i += 1
    return n


class StreamParser:
    """Turns the bytes of one XML stream into the stream header, top-level
    elements and the stream end.

    on_element may return True to stop the parser right after that element
    (a stream restart, or the switch to compression); feed() then returns the
    bytes that followed the element, which belong to the next stream.
    """

    def __init__(self, on_open, on_element, on_close):
        self._on_open, self._on_element, self._on_close = on_open, on_element, on_close
        self._p = _make_expat()
        self._p.StartElementHandler = self._start
        self._p.EndElementHandler = self._end
        self._p.CharacterDataHandler = self._chars
        self._buf = bytearray()
        self._base = 0          # stream offset of _buf[0]
        self._stack = []
        self._top_start = 0
        self._stopped = None
        self.opened = False

    def feed(self, data):
        if self._stopped is not None:
            return bytes(data)
        self._buf += data
        try:
            self._p.Parse(bytes(data), False)
        except _Restart:
            return bytes(self._buf[self._stopped - self._base:])
        except xml.parsers.expat.ExpatError as e:
            raise XmlError(str(e)) from None
        if not self._stack:
            # Nothing is open but perhaps a partial top-level tag, which starts
            # at the last '<' ('<' cannot occur inside a tag): forget the rest.
            keep = self._buf.rfind(b'<')
            keep = len(self._buf) if keep < 0 else keep
            self._base += keep
            del self._buf[:keep]
        return None

    def _start(self, name, attrs):
        if not self.opened:
            self.opened = True
            self._on_open(name, _pairs(attrs))
            return
        el = Element(name, _pairs(attrs))
        if self._stack:
            self._stack[-1].children.append(el)
        else:
            self._top_start = self._p.CurrentByteIndex
        self._stack.append(el)

    def _end(self, name):
        if not self._stack:
            self._on_close()
            return
        el = self._stack.pop()
        if self._stack:
            return
        if self._on_element(el):
            start = self._top_start - self._base
            end = _tag_end(self._buf, start)
            if self._buf[end - 2:end] != b'/>':
                end = _tag_end(self._buf, self._p.CurrentByteIndex - self._base)
            self._stopped = self._base + end
            raise _Restart()

    def _chars(self, data):
        if self._stack:
            self._stack[-1].children.append(data)


def jid_parts(jid):
    """(node, domain, resource) of a JID text; parts are '' when absent."""
    resource = ''
    if '/' in jid:
        jid, resource = jid.split('/', 1)
    node = ''
    if '@' in jid:
        node, jid = jid.split('@', 1)
    return node, jid, resource


def bare(jid):
    node, domain, _ = jid_parts(jid)
    return '%s@%s' % (node, domain) if node else domain


def stanza_error(el, condition, etype='cancel', text=None):
    """The error reply to a stanza: addresses swapped, payload kept."""
    reply = Element(el.name, [['type', 'error']])
    if el.get('id'):
        reply.set('id', el.get('id'))
    if el.get('to'):
        reply.set('from', el.get('to'))
    if el.get('from'):
        reply.set('to', el.get('from'))
    for c in el.elements():
        reply.append(c.copy())
    err = reply.add('error', [['type', etype]])
    err.add(condition, [['xmlns', STANZAS_NS]])
    if text:
        err.add('text', [['xmlns', STANZAS_NS]], text=text)
    return reply
