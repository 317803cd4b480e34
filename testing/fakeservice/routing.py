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

Every line written to a stream is noted for its account, and so is every
receipt (a bodyless message with a seq_id and a "netvela:confirm:message"
confirm) a stream sends (control request "line_report"). With the "receipts"
knob on, a line written to a stream that the stream has not receipted when it
ends is kept and delivered again, marked "msg-offline", at the account's next
first presence: the service stops sending a line only once it is receipted.
"send_lines" makes an account write lines at a steady rate, as a colleague
typing fast would, without a stream of its own.

Iqs to the group service's domain (and its groups) go to groupservice, the
discussion namespaces addressed to the service to discussion; group text
(type "groupchat" to a group) and discussion text (type "discussion" to the
service) are fanned out to the members by those modules.

With --demo, the demo's colleagues (accounts without a stream) take the
messages sent to them instead of the offline store, and a first presence
also brings the presence of those the demo shows online.
"""
import asyncio
import time
import uuid

from . import discussion, disco, groupservice, private, privatequery, roster, vcard
from .xmlnode import Element, bare, jid_parts, parse, stanza_error

SUBSCRIPTION_TYPES = ('subscribe', 'subscribed', 'unsubscribe', 'unsubscribed')
CONFIRM_NS = 'netvela:confirm:message'
SYSTIME_FORMAT = '%Y-%m-%d %H:%M:%S'


# knobs (control request "routing")
def _knobs(svc):
    knobs = getattr(svc, 'routing_knobs', None)
    if knobs is None:
        knobs = svc.routing_knobs = {'confirm': False, 'systime': '', 'lose': 0, 'receipts': False}
    return knobs


def reset(svc):
    svc.routing_knobs = None
    svc.line_reports = {}
    for sender in getattr(svc, 'line_senders', []):
        sender.task.cancel()
    svc.line_senders = []


def configure(svc, req):
    """Sets the knobs named in the request; replies with all of them."""
    knobs = _knobs(svc)
    if 'confirm' in req:
        if not isinstance(req['confirm'], bool):
            raise ValueError('confirm is true or false')
        knobs['confirm'] = req['confirm']
    if 'receipts' in req:
        if not isinstance(req['receipts'], bool):
            raise ValueError('receipts is true or false')
        knobs['receipts'] = req['receipts']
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


def _marked_stored(svc, el):
    """A copy of the message marked as stored (once)."""
    stored = el.copy()
    stored.children = [c for c in stored.children
                       if not (isinstance(c, Element) and c.name in ('msg-offline', 'delay'))]
    stored.add('msg-offline')
    stored.add('delay', [['xmlns', 'urn:xmpp:delay'], ['from', svc.domain],
                         ['stamp', time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())]])
    return stored


def store_offline(svc, user, el):
    """Keeps a message for an account with no stream, marked as stored, until
    its next first presence."""
    svc.offline.setdefault(user, []).append(_marked_stored(svc, el))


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


def _is_receipt(el):
    c = el.child('confirm')
    return c is not None and c.xmlns == CONFIRM_NS and bool(el.get('seq_id')) and not el.child_text('body')


def _report(svc, user):
    reports = getattr(svc, 'line_reports', None)
    if reports is None:
        reports = svc.line_reports = {}
    return reports.setdefault(user, {'passed': [], 'receipted': [], 'kept': []})


def passed(s, el):
    """A message is being written to stream s: a line is noted, and kept for
    the stream until it is receipted when the "receipts" knob is on."""
    if not s.user or el.name != 'message' or not _is_line(el):
        return
    svc = s.svc
    _report(svc, s.user)['passed'].append(el.get('seq_id'))
    if _knobs(svc)['receipts']:
        s.unreceipted.setdefault(el.get('seq_id'), el.copy())


def _receipted(s, el):
    _report(s.svc, s.user)['receipted'].append(el.get('seq_id'))
    s.unreceipted.pop(el.get('seq_id'), None)


def _keep_unreceipted(s):
    """The stream ends: the lines it did not receipt are stored for the
    account's next first presence, ahead of what was stored meanwhile (they
    were passed on earlier)."""
    svc = s.svc
    if not s.user or not s.unreceipted or not _knobs(svc)['receipts']:
        return
    report = _report(svc, s.user)['kept']
    kept = [_marked_stored(svc, el) for el in s.unreceipted.values()]
    report.extend(s.unreceipted)
    s.unreceipted = {}
    svc.offline[s.user] = kept + svc.offline.get(s.user, [])


def line_report(svc, req):
    user = req['user']
    if '@' in user:
        user = user.split('@', 1)[0]
    report = _report(svc, user)
    reply = {k: list(v) for k, v in report.items()}
    reply['sending'] = sum(1 for sender in getattr(svc, 'line_senders', []) if not sender.task.done())
    if req.get('clear'):
        for v in report.values():
            v.clear()
    return reply


class _Sender:
    """An account writing lines without a stream of its own (send_lines):
    what the service sends back to it is dropped."""
    closing = False
    presence = None

    def __init__(self, svc, user):
        self.svc, self.user, self.resource = svc, user, 'vudaz2008'
        self.task, self.sent = None, 0
        self.bare_jid = svc.user_jid(user)
        self.jid = '%s/%s' % (self.bare_jid, self.resource)
        self.unreceipted = {}

    def send(self, *_args, **_kw):
        pass


def send_lines(svc, req):
    """`count` lines from the account `from` to `to` (an account, a group's
    address with type "groupchat", or a discussion id with type
    "discussion"), `rate` a second, each a new seq_id and the body "<body>
    <n>" (n from 1); routed as the account's own lines. Replies with the
    ids at once; the lines follow in the background. With "stop": the
    running senders stop; replies with how many lines they sent."""
    senders = getattr(svc, 'line_senders', [])
    if req.get('stop'):
        for sender in senders:
            sender.task.cancel()
        svc.line_senders = []
        return {'sent': sum(sender.sent for sender in senders)}
    user = req['from']
    if '@' in user:
        user = user.split('@', 1)[0]
    if user not in svc.accounts:
        raise LookupError('no account %r' % user)
    count, rate = int(req.get('count', 1)), float(req.get('rate', 10))
    if not 0 <= count <= 100000 or not 0 < rate <= 10000:
        raise ValueError('count is 0 to 100000, rate above 0 and at most 10000')
    typ, to, prefix = req.get('type', 'chat'), req['to'], str(req.get('body', 'line'))
    if typ not in ('chat', 'groupchat', 'discussion'):
        raise ValueError('type is chat, groupchat or discussion')
    if typ == 'chat' and '@' not in to:
        to = svc.user_jid(to)
    ids = [str(uuid.uuid4()) for _ in range(count)]
    sender, accounts = _Sender(svc, user), svc.accounts

    async def run():
        start = time.monotonic()
        for n, seq_id in enumerate(ids):
            delay = start + n / rate - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            if svc.accounts is not accounts:
                return          # reset meanwhile
            el = Element('message', [['to', svc.domain if typ == 'discussion' else to], ['type', typ],
                                     ['seq_id', seq_id]])
            if typ == 'discussion':
                el.add('guid', text=to)
            el.add('body', text='%s %d' % (prefix, n + 1))
            dispatch(sender, el)
            sender.sent += 1
    sender.task = asyncio.ensure_future(run())
    svc.line_senders = [s for s in senders if not s.task.done()] + [sender]
    return {'ids': ids}


def _message(s, el):
    svc, to, typ = s.svc, el.get('to'), el.get('type', 'normal')
    if s.user and _is_receipt(el):
        _receipted(s, el)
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
    _keep_unreceipted(s)
    if s.presence is not None and s.resource:
        s.presence = None
        _broadcast(s, Element('presence', [['type', 'unavailable'], ['from', s.jid]]))
