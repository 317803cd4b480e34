"""Per-account private XML storage (jabber:iq:private), which also keeps the
roster delimiter ("roster" in "roster:delimiter")."""
from .xmlnode import Element, parse, stanza_error

PRIVATE_NS = 'jabber:iq:private'


def store(svc, user, element):
    svc.private.setdefault(user, {})[(element.name, element.xmlns)] = element


def store_json(svc, req):
    if 'delimiter' in req:
        store(svc, req['user'], Element('roster', [['xmlns', 'roster:delimiter']],
                                        text=str(req['delimiter'])))
    if 'xml' in req:
        store(svc, req['user'], parse(req['xml']))


def handle(s, iq):
    typ, query = iq.get('type'), iq.child('query')
    wanted = query.elements() if query is not None else []
    if iq.get('to') not in ('', s.bare_jid, s.jid):
        s.send(stanza_error(iq, 'forbidden', 'auth'))
        return
    if len(wanted) != 1 or not wanted[0].xmlns:
        s.send(stanza_error(iq, 'bad-request', 'modify'))
        return
    key = (wanted[0].name, wanted[0].xmlns)
    reply = Element('iq', [['type', 'result'], ['id', iq.get('id')], ['to', s.jid]])
    if typ == 'get':
        stored = s.svc.private.get(s.user, {}).get(key)
        reply.add('query', [['xmlns', PRIVATE_NS]]).append(
            stored.copy() if stored is not None else Element(key[0], [['xmlns', key[1]]]))
    elif typ == 'set':
        store(s.svc, s.user, wanted[0].copy())
    else:
        return
    s.send(reply)
