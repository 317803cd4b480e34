"""vCards with the service's ORGPATH, uid and pic_ver; the fetch carries a
"headpic" sibling of the vCard element, which is accepted and answered."""
from .xmlnode import Element, bare, jid_parts, parse, stanza_error

VCARD_NS = 'vcard-temp'
ATTRIBUTES = ('uid', 'pic_ver')


def _fill(el, key, value):
    if isinstance(value, list):
        for v in value:
            _fill(el, key, v)
    elif isinstance(value, dict):
        child = el.add(key)
        for k, v in value.items():
            if k == 'types':
                for t in v:
                    child.add(t)
            else:
                _fill(child, k, v)
    else:
        el.add(key, text=str(value))


def vcard_from_json(req):
    """A vCard from {"xml": ...} or {"fields": {...}}: a text field is one child,
    a list repeats the child, an object nests ("types" lists empty flag
    children); "uid" and "pic_ver" become attributes of the vCard element."""
    if 'xml' in req:
        card = parse(req['xml'])
        if card.name != 'vCard':
            raise ValueError('not a vCard element')
        return card
    card = Element('vCard', [['xmlns', VCARD_NS]])
    fields = dict(req.get('fields', {}))
    for attr in ATTRIBUTES:
        if attr in fields:
            card.set(attr, str(fields.pop(attr)))
    for key, value in fields.items():
        _fill(card, key, value)
    return card


def store_json(svc, user, req):
    """Keeps the card of a control request. One given by its fields is kept
    as they are and built on its first fetch (card()): a large organisation's
    fifty thousand cards, of which a client fetches a few, would otherwise
    hold the service's start for seconds. One given as XML is parsed at once,
    so that a malformed one fails its request."""
    svc.vcards[user] = vcard_from_json(req) if 'xml' in req else dict(req)


def card(svc, user):
    """The stored card of a user as an element, or None."""
    stored = svc.vcards.get(user)
    if isinstance(stored, dict):
        stored = svc.vcards[user] = vcard_from_json(stored)
    return stored


def handle(s, iq):
    svc, typ, to = s.svc, iq.get('type'), iq.get('to')
    if typ == 'get':
        owner = s.user if not to else jid_parts(to)[0]
        if to and svc.account_of(to) is None:
            s.send(stanza_error(iq, 'item-not-found'))
            return
        stored = card(svc, owner)
        reply = Element('iq', [['type', 'result'], ['id', iq.get('id')],
                               ['from', to or s.bare_jid], ['to', s.jid]])
        reply.append(stored.copy() if stored is not None else Element('vCard', [['xmlns', VCARD_NS]]))
        s.send(reply)
    elif typ == 'set':
        sent = iq.child('vCard')
        if (to and bare(to) != s.bare_jid) or sent is None:
            s.send(stanza_error(iq, 'not-allowed'))
            return
        svc.vcards[s.user] = sent.copy()
        s.send(Element('iq', [['type', 'result'], ['id', iq.get('id')], ['to', s.jid]]))
