"""Rosters with versions ("ver") and the service's group order ("itemtop")."""
from . import auth
from .xmlnode import Element, bare, parse, stanza_error

ROSTER_NS = 'jabber:iq:roster'


class Roster:
    def __init__(self, ver='', items=()):
        self.ver = ver
        self.items = list(items)

    def index(self, jid):
        for i, item in enumerate(self.items):
            if bare(item.get('jid')) == bare(jid):
                return i
        return -1

    def get(self, jid):
        i = self.index(jid)
        return self.items[i] if i >= 0 else None

    def put(self, item):
        i = self.index(item.get('jid'))
        if i >= 0:
            self.items[i] = item
        else:
            self.items.append(item)

    def remove(self, jid):
        i = self.index(jid)
        if i >= 0:
            del self.items[i]

    def bump(self):
        """A new version after a change: a trailing number counts up."""
        if not self.ver:
            return
        head = self.ver.rstrip('0123456789')
        tail = self.ver[len(head):]
        self.ver = head + str(int(tail) + 1) if tail else self.ver + '1'

    def query(self, items=None):
        q = Element('query', [['xmlns', ROSTER_NS]])
        if self.ver:
            q.set('ver', self.ver)
        for item in self.items if items is None else items:
            q.append(item.copy())
        return q


def item_from_json(d):
    """An item element from {"jid", "name", "subscription", "ask", "attrs", "groups"}
    (a group is a name or {"name", "itemtop"}), or from {"xml": "<item .../>"}."""
    if 'xml' in d:
        return parse(d['xml'])
    item = Element('item', [['jid', d['jid']]])
    for key in ('name', 'subscription', 'ask'):
        if d.get(key):
            item.set(key, str(d[key]))
    for key, value in d.get('attrs', {}).items():
        item.set(key, str(value))
    for g in d.get('groups', []):
        if isinstance(g, dict):
            group = item.add('group', text=g.get('name', ''))
            if 'itemtop' in g:
                group.set('itemtop', str(g['itemtop']))
        else:
            item.add('group', text=str(g))
    return item


def roster_from_json(req):
    return Roster(str(req.get('ver', '')), [item_from_json(d) for d in req.get('items', [])])


def roster_of(svc, user):
    return svc.rosters.setdefault(user, Roster())


def subscription(svc, user, contact_jid):
    """The subscription of user's roster item for contact ('' when it has none)."""
    r = svc.rosters.get(user)
    item = r.get(contact_jid) if r else None
    return None if item is None else item.get('subscription', 'both')


def push(svc, user, item):
    """Send a roster push to every stream of user that asked for the roster."""
    r = roster_of(svc, user)
    for s in svc.bound_sessions(user):
        if s.roster_requested:
            iq = Element('iq', [['type', 'set'], ['id', svc.new_id('push')], ['to', s.jid]])
            iq.append(r.query([item]))
            s.send(iq)


def handle(s, iq):
    svc, typ = s.svc, iq.get('type')
    r = roster_of(svc, s.user)
    if typ == 'get':
        refusal = auth.refusal_for(svc, s.user, 'roster', iq)
        if refusal is not None:
            s.send_refusal(refusal)
            return
        s.roster_requested = True
        reply = Element('iq', [['type', 'result'], ['id', iq.get('id')], ['to', s.jid]])
        asked = iq.child('query').get('ver') if iq.child('query') is not None else ''
        if not (asked and asked == r.ver):
            reply.append(r.query())
        s.send(reply)
        return
    if typ != 'set':
        return
    query = iq.child('query')
    items = query.elements() if query is not None else []
    if len(items) != 1 or items[0].name != 'item' or not items[0].get('jid'):
        s.send(stanza_error(iq, 'bad-request', 'modify'))
        return
    item = items[0].copy()
    if item.get('subscription') == 'remove':
        r.remove(item.get('jid'))
    else:
        old = r.get(item.get('jid'))
        item.remove('ask')
        item.set('subscription', old.get('subscription', 'none') if old is not None else 'none')
        r.put(item)
    r.bump()
    s.send(Element('iq', [['type', 'result'], ['id', iq.get('id')], ['to', s.jid]]))
    push(svc, s.user, item)
