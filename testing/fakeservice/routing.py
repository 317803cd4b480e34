"""Stanzas between connected clients, and the iq answers of the service.

The service stamps "from" with the sender's JID and otherwise passes messages
and presence on exactly as received: the service's own attributes (seq_id,
picserver) and children (resource, offlinefile, priority, version) included.
Every message it passes on also gets the service's time as a "systime" child;
one stored for an absent user gets a "msg-offline" child as well. With the
"confirm" knob on, the sender of a line (a chat, group or discussion message
with a seq_id and a body) the service passed on gets the service's bodyless
confirmation back. The "lose" knob drops the next lines read, as if they were
lost on a connection that was dying: neither passed on nor confirmed.

Iqs to the group service's domain (and its groups) go to groupservice, the
discussion namespaces addressed to the service to discussion; group text
(type "groupchat" to a group) and discussion text (type "discussion" to the
service) are fanned out to the members by those modules.

With --demo, the demo's colleagues (accounts without a stream) take the
messages sent to them instead of the offline store, and a first presence
also brings the presence of those the demo shows online.
"""
import time

from . import discussion, disco, groupservice, private, privatequery, roster, vcard
from .xmlnode import Element, bare, jid_parts, parse, stanza_error

SUBSCRIPTION_TYPES = ('subscribe', 'subscribed', 'unsubscribe', 'unsubscribed')
CONFIRM_NS = 'netvela:confirm:message'
SYSTIME_FORMAT = '%Y-%m-%d %H:%M:%S'


# knobs (control request "routing")
def _knobs(svc):
    knobs = getattr(svc, 'routing_knobs', None)
    if knobs is None:
        knobs = svc.routing_knobs = {'confirm': False, 'systime': '', 'lose': 0}
    return knobs


def reset(svc):
    svc.routing_knobs = None


def configure(svc, req):
    """Sets the knobs named in the request; replies with all of them."""
    knobs = _knobs(svc)
    if 'confirm' in req:
        if not isinstance(req['confirm'], bool):
            raise ValueError('confirm is true or false')
        knobs['confirm'] = req['confirm']
    if 'lose' in req:
        if isinstance(req['lose'], bool) or not isinstance(req['lose'], int) or not 0 <= req['lose'] <= 1000:
            raise ValueError('lose is a count of lines, 0 to 1000')
        knobs['lose'] = req['lose']
    if 'systime' in req:
        if not isinstance(req['systime'], str):
            raise ValueError('systime is a text ("" follows the clock)')
        knobs['systime'] = req['systime']
    return {'routing': dict(knobs)}


def systime(svc):
    """The service's time text: the fixed one when set, else the local time."""
    return _knobs(svc)['systime'] or time.strftime(SYSTIME_FORMAT, time.localtime())


def stamp(svc, el):
    for old in [c for c in el.elements() if c.name == 'systime']:
        el.children.remove(old)
    el.add('systime', text=systime(svc))


def store_offline(svc, user, el):
    """Keeps a message for an account with no stream, marked as stored, until
    its next first presence."""
    stored = el.copy()
    stored.add('msg-offline')
    stored.add('delay', [['xmlns', 'urn:xmpp:delay'], ['from', svc.domain],
                         ['stamp', time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())]])
    svc.offline.setdefault(user, []).append(stored)


def dispatch(s, el):
    claimed = el.get('from')
    el.set('from', s.jid)
    if el.name == 'iq':
        _iq(s, el, claimed)
    elif el.name == 'message':
        _message(s, el)
    else:
        _presence(s, el)


# iq
def _iq(s, el, claimed=''):
    svc, to, typ, ns = s.svc, el.get('to'), el.get('type'), el.payload_ns()
    if typ not in ('get', 'set', 'result', 'error'):
        s.send(stanza_error(el, 'bad-request', 'modify'))
        return
    node, domain, resource = jid_parts(to)
    for_service = to in ('', svc.domain)
    for_account = not resource and domain == svc.domain and node != ''
    if typ in ('get', 'set'):
        if ns in svc.faults.silent or _canned(s, el, ns):
            return
    if domain == groupservice.domain_of(svc):
        groupservice.handle_iq(s, el, claimed)     # results too: invitation answers
        return
    if typ in ('get', 'set'):
        if for_service and privatequery.answers(s, el, ns):
            return
        if for_service and ns in discussion.NAMESPACES and discussion.answers(s, el, ns):
            return
        if ns == vcard.VCARD_NS and typ == 'get' and node and domain == svc.domain:
            vcard.handle(s, el)     # cards come from the service's store, whatever the resource
            return
        if for_service or for_account:
            own = not to or bare(to) == s.bare_jid
            if ns == roster.ROSTER_NS and own:
                roster.handle(s, el)
            elif ns == private.PRIVATE_NS and own:
                private.handle(s, el)
            elif ns == vcard.VCARD_NS and to != svc.domain:
                vcard.handle(s, el)
            elif ns in disco.NAMESPACES and for_service:
                disco.handle(s, el, ns)
            else:
                s.send(stanza_error(el, 'service-unavailable'))
            return
    elif for_service or for_account:
        return              # answers to the service's own pushes
    targets = svc.session_for(to) if resource else []
    if targets:
        targets[0].send(el)
    elif typ in ('get', 'set'):
        s.send(stanza_error(el, 'service-unavailable'))


def _canned(s, el, ns):
    """A scripted answer (control request "canned") for this iq, if any."""
    svc, typ = s.svc, el.get('type')
    for c in list(svc.canned):
        if c.get('ns', '*') not in ('*', ns) or c.get('type', 'get') not in ('any', typ):
            continue
        if c.get('user') and bare(c['user'] if '@' in c['user'] else svc.user_jid(c['user'])) != s.bare_jid:
            continue
        if 'to' in c and c['to'] != el.get('to'):
            continue
        if c.get('once'):
            svc.canned.remove(c)
        if c.get('silent'):
            return True
        if c.get('error'):
            reply = stanza_error(el, c['error'], c.get('error_type', 'cancel'))
        else:
            reply = parse(c['xml']) if c.get('xml') else None
            if reply is None or reply.name != 'iq':
                payload = reply
                reply = Element('iq', [['type', 'result']])
                if payload is not None:
                    reply.append(payload)
            if not reply.get('type'):
                reply.set('type', 'result')
            reply.set('id', el.get('id'))
            if el.get('to') and not reply.has('from'):
                reply.set('from', el.get('to'))
            reply.set('to', s.jid)
        s.send(reply)
        return True
    return False


# messages
def _is_line(el):
    return bool(el.get('seq_id')) and bool(el.child_text('body'))


def _message(s, el):
    svc, to, typ = s.svc, el.get('to'), el.get('type', 'normal')
    node, domain, resource = jid_parts(to)
    knobs, line = _knobs(svc), _is_line(el)
    if knobs['lose'] and line:
        knobs['lose'] -= 1
        return
    confirm = knobs['confirm'] and line
    if typ == 'discussion' and to in ('', svc.domain):
        if discussion.fan_out(s, el) and confirm:
            _confirm(s, el)
        return
    if domain == groupservice.domain_of(svc) and node:
        if typ == 'groupchat' and groupservice.fan_out(s, el) and confirm:
            _confirm(s, el)
        return              # the receipts of group text end here
    if not to or to == svc.domain:
        return
    if svc.account_of(to) is None:
        if typ != 'error':
            s.send(stanza_error(el, 'service-unavailable'))
        return
    if typ != 'error':
        stamp(svc, el)
    targets = svc.session_for(to) if resource else []
    targets = targets or svc.bound_sessions(node)
    for t in targets:
        t.send(el)
    if not targets and typ in ('chat', 'normal') and not (svc.demo and svc.demo.takes(s, el, node)):
        store_offline(svc, node, el)
    if typ == 'chat' and confirm:
        _confirm(s, el)


def _confirm(s, el):
    """The service's word to a line's sender that it took the line."""
    svc = s.svc
    confirm = Element('message', [['from', svc.domain], ['to', s.jid], ['seq_id', el.get('seq_id')]])
    confirm.add('confirm', [['xmlns', CONFIRM_NS]])
    confirm.add('systime', text=el.child_text('systime') or systime(svc))
    s.send(confirm)


# presence
def _shares(svc, user, contact, directions):
    sub = roster.subscription(svc, user, svc.user_jid(contact))
    return sub is not None and sub in directions


def watchers(s):
    """Available streams that receive this stream's broadcast presence."""
    svc = s.svc
    return [t for t in svc.sessions
            if t is not s and t.resource and t.presence is not None and not t.closing
            and (t.user == s.user or _shares(svc, s.user, t.user, ('both', 'from')))]


def watched(s):
    """Available streams whose presence this stream is shown when it comes online."""
    svc = s.svc
    return [t for t in svc.sessions
            if t is not s and t.resource and t.presence is not None and not t.closing
            and (t.user == s.user or _shares(svc, s.user, t.user, ('both', 'to')))]


def _broadcast(s, el):
    for t in watchers(s):
        copy = el.copy()
        copy.set('to', t.jid)
        t.send(copy)


def _presence(s, el):
    svc, to, typ = s.svc, el.get('to'), el.get('type')
    if to:
        if typ in SUBSCRIPTION_TYPES:
            el.set('from', s.bare_jid)
        for t in svc.session_for(to):
            t.send(el)
        return
    if typ not in ('', 'unavailable'):
        return
    first = s.presence is None and not typ
    s.presence = el.copy() if not typ else None
    if not typ:
        try:
            s.priority = int(el.child_text('priority').strip() or 0)
        except ValueError:
            s.priority = 0
    _broadcast(s, el)
    if first:
        for t in watched(s):
            copy = t.presence.copy()
            copy.set('to', s.jid)
            s.send(copy)
        for m in svc.offline.pop(s.user, []):
            s.send(m)
        if svc.demo:
            svc.demo.first_presence(s)


def session_gone(s):
    if s.presence is not None and s.resource:
        s.presence = None
        _broadcast(s, Element('presence', [['type', 'unavailable'], ['from', s.jid]]))
