"""Fault knobs: what the service offers, and how it mangles its own writes."""

DEFAULT_MECHANISMS = ('DIGEST-MD5', 'PLAIN')
SWITCHES = ('compression', 'legacy', 'legacy_digest', 'session', 'realname', 'tls_required')
# Off until a test turns them on: a login offered only over an encrypted stream.
OFF_BY_DEFAULT = ('tls_required',)


class Faults:
    def __init__(self):
        self.reset()

    def reset(self):
        self.mechanisms = list(DEFAULT_MECHANISMS)
        self.switches = {name: name not in OFF_BY_DEFAULT for name in SWITCHES}
        self.delay_ms = 0
        self.split = []         # byte offsets at which every write is cut
        self.chunk = 0          # or: write in pieces of this many bytes
        self.silent = set()     # iq namespaces that get no answer at all

    def enabled(self, name):
        return self.switches.get(name, False)

    def configure(self, req):
        """Apply the knobs of a "fault" request; unknown names raise ValueError."""
        if req.get('clear'):
            self.reset()
        if 'mechanisms' in req:
            self.mechanisms = [str(m) for m in req['mechanisms']]
        for key, value in (('disable', False), ('enable', True)):
            for name in req.get(key, []):
                if name in SWITCHES:
                    self.switches[name] = value
                elif value and name not in self.mechanisms:
                    self.mechanisms.append(name)
                elif not value and name in self.mechanisms:
                    self.mechanisms.remove(name)
                elif not (name.isupper() or '-' in name):
                    raise ValueError('unknown switch %r' % name)
        if 'delay_ms' in req:
            self.delay_ms = max(0, int(req['delay_ms']))
        if 'split' in req:
            self.split = sorted({int(o) for o in req['split'] if int(o) > 0})
        if 'chunk' in req:
            self.chunk = max(0, int(req['chunk']))
        if 'silent' in req:
            self.silent = set(req['silent'])
        return self.state()

    def state(self):
        return {'mechanisms': self.mechanisms, 'switches': self.switches,
                'delay_ms': self.delay_ms, 'split': self.split, 'chunk': self.chunk,
                'silent': sorted(self.silent)}

    def pieces(self, data):
        """The separate writes that one block of wire bytes is sent as."""
        if self.chunk:
            return [data[i:i + self.chunk] for i in range(0, len(data), self.chunk)] or [data]
        if not self.split:
            return [data]
        out, last = [], 0
        for off in self.split:
            if off >= len(data):
                break
            out.append(data[last:off])
            last = off
        out.append(data[last:])
        return out
