"""What the service says about itself: discovery, software version, ping."""
from .xmlnode import Element

INFO_NS = 'http://jabber.org/protocol/disco#info'
ITEMS_NS = 'http://jabber.org/protocol/disco#items'
VERSION_NS = 'jabber:iq:version'
PING_NS = 'urn:xmpp:ping'
FEATURES = (INFO_NS, ITEMS_NS, VERSION_NS, PING_NS, 'vcard-temp', 'jabber:iq:private',
            'jabber:iq:roster', 'jabber:iq:auth', 'http://jabber.org/protocol/compress')
NAMESPACES = (INFO_NS, ITEMS_NS, VERSION_NS, PING_NS)


def handle(s, iq, ns):
    if iq.get('type') != 'get':
        return False
    reply = Element('iq', [['type', 'result'], ['id', iq.get('id')], ['to', s.jid]])
    if iq.get('to'):
        reply.set('from', iq.get('to'))
    if ns == INFO_NS:
        q = reply.add('query', [['xmlns', INFO_NS]])
        q.add('identity', [['category', 'server'], ['type', 'im'], ['name', 'fakeservice']])
        for f in FEATURES:
            q.add('feature', [['var', f]])
    elif ns == ITEMS_NS:
        reply.add('query', [['xmlns', ITEMS_NS]])
    elif ns == VERSION_NS:
        q = reply.add('query', [['xmlns', VERSION_NS]])
        q.add('name', text='fakeservice')
        q.add('version', text='1.0')
    s.send(reply)
    return True
