"""The stream features offered at each step of the login."""
from .xmlnode import Element

SASL_NS = 'urn:ietf:params:xml:ns:xmpp-sasl'
TLS_NS = 'urn:ietf:params:xml:ns:xmpp-tls'


def build(s):
    faults = s.svc.faults
    f = Element('stream:features')
    if not s.authenticated:
        if faults.enabled('tls_required'):
            # As servers that take no credentials over a plain stream: the
            # encryption alone, required.
            f.add('starttls', [['xmlns', TLS_NS]]).add('required')
            return f
        if faults.mechanisms:
            mechs = f.add('mechanisms', [['xmlns', SASL_NS]])
            for m in faults.mechanisms:
                mechs.add('mechanism', text=m)
        if faults.enabled('legacy'):
            f.add('auth', [['xmlns', 'http://jabber.org/features/iq-auth']])
        return f
    if not s.compressed and faults.enabled('compression'):
        f.add('compression', [['xmlns', 'http://jabber.org/features/compress']]).add(
            'method', text='zlib')
    if not s.resource:
        f.add('bind', [['xmlns', 'urn:ietf:params:xml:ns:xmpp-bind']])
        if faults.enabled('session'):
            f.add('session', [['xmlns', 'urn:ietf:params:xml:ns:xmpp-session']])
    return f
