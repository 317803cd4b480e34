"""The discussion service on the service domain: ad-hoc discussions known by
an id ("guid"), their requests in the "netvela:discussion:*" namespaces, and
discussion text (type "discussion", to the service domain, the id in a "guid"
child) fanned out to the members.

Answers come from the service domain as results; the invite, quit and topic
results also go, without an id, to the other members' streams (a client reads
a result the same way whether it asked or not). Knobs are those of the group
service (control request "group_knobs"), keyed by namespace; they apply to
the refusals (iq errors) of these requests too.
"""
from . import groupservice
from .xmlnode import Element, jid_parts, stanza_error

INVITE_NS = 'netvela:discussion:invite'
LIST_NS = 'netvela:discussion:list'
DETAIL_NS = 'netvela:discussion:detail'
QUIT_NS = 'netvela:discussion:quit'
TOPIC_NS = 'netvela:discussion:topic'
RECVFLAG_NS = 'netvela:discussion:recvflag'
# namespace -> the iq type it is answered for
NAMESPACES = {INVITE_NS: 'set', LIST_NS: 'get', DETAIL_NS: 'get', QUIT_NS: 'set', TOPIC_NS: 'set',
              RECVFLAG_NS: 'set'}
MESSAGE_KEY = 'netvela:discussion:message'


def discussions(svc):
    d = getattr(svc, 'discussions', None)
    if d is None:
        d = svc.discussions = {}
    return d


def reset(svc):
    svc.discussions = None


def describe(d):
    return {'id': d['id'], 'topic': d['topic'], 'version': d['version'], 'lastmsgtime': d['lastmsgtime'],
            'members': [dict(m, user=u) for u, m in d['members'].items()]}


def _new(gid, topic='', version='1'):
    return {'id': gid, 'topic': topic, 'version': version, 'lastmsgtime': '', 'members': {}}


def _add(svc, d, user, nick=None, recvflag='', jointime=None):
    d['members'][user] = {'nick': groupservice.default_nick(svc, user) if nick is None else nick,
                          'recvflag': recvflag,
                          'jointime': groupservice.now_text() if jointime is None else jointime}


def _bump(d):
    try:
        d['version'] = str(int(d['version']) + 1)
    except ValueError:
        d['version'] = '1'


def _result(s, iq, ns):
    reply = Element('iq', [['type', 'result']])
    if iq is not None and iq.has('id'):
        reply.set('id', iq.get('id'))
    reply.set('from', s.svc.domain)
    reply.set('to', s.jid)
    return reply, reply.add('query', [['xmlns', ns]])


def _broadcast(s, iq, ns, d, fill, also=()):
    """The answer to the requester (with its id) and an unasked copy to every
    other stream of the members (and of the users in also)."""
    svc = s.svc
    reply, q = _result(s, iq, ns)
    fill(q)
    groupservice.deliver(s, reply, ns)
    users = list(d['members']) + [u for u in also if u not in d['members']]
    for user in users:
        for t in svc.bound_sessions(user):
            if t is s:
                continue
            copy, q = _result(t, None, ns)
            fill(q)
            groupservice.deliver(t, copy, ns)


def answers(s, iq, ns):
    """Answers a discussion request addressed to the service; False when the
    iq is none of them."""
    if NAMESPACES.get(ns) != iq.get('type'):
        return False
    svc = s.svc
    groupservice.count(svc, ns)
    if groupservice.error_knob(s, iq, ns):
        return True
    query = iq.child('query', ns)

    def refuse(condition, etype='cancel'):
        # A refusal is an answer too: the knobs of the request key apply.
        groupservice.deliver(s, stanza_error(iq, condition, etype), ns)
        return True
    if query is None:
        return refuse('bad-request', 'modify')
    if ns == LIST_NS:
        _list(s, iq)
        return True
    gid = query.child_text('guid')
    if not gid:
        return refuse('bad-request', 'modify')
    d = discussions(svc).get(gid)
    if ns == INVITE_NS and query.child('first') is not None:
        if d is not None:
            return refuse('conflict')
        d = discussions(svc)[gid] = _new(gid)
        _add(svc, d, s.user)
    if d is None:
        return refuse('item-not-found')
    if s.user not in d['members']:
        return refuse('forbidden', 'auth')
    {INVITE_NS: _invite, DETAIL_NS: _detail, QUIT_NS: _quit, TOPIC_NS: _topic,
     RECVFLAG_NS: _recvflag}[ns](s, iq, query, d)
    return True


def _list(s, iq):
    reply, q = _result(s, iq, LIST_NS)
    for d in discussions(s.svc).values():
        me = d['members'].get(s.user)
        if me is None:
            continue
        item = q.add('item')
        for name, text in (('guid', d['id']), ('usernum', str(len(d['members']))), ('version', d['version']),
                           ('topic', d['topic']), ('recvflag', me['recvflag']), ('jointime', me['jointime'])):
            item.add(name, text=text)
    groupservice.deliver(s, reply, LIST_NS)


def _detail(s, iq, query, d):
    reply, q = _result(s, iq, DETAIL_NS)
    for name, text in (('guid', d['id']), ('version', d['version']), ('usernum', str(len(d['members']))),
                       ('topic', d['topic']), ('recvflag', d['members'][s.user]['recvflag'])):
        q.add(name, text=text)
    if DETAIL_NS not in groupservice.knobs(s.svc)['no_members']:
        users = q.add('users')
        for user, m in d['members'].items():
            users.add('item', [['jid', s.svc.user_jid(user)], ['nick', m['nick']]])
    groupservice.deliver(s, reply, DETAIL_NS)


def _complete(svc, jid):
    return jid if '@' in jid else '%s@%s' % (jid, svc.domain)


def _invite(s, iq, query, d):
    svc = s.svc
    added = []
    users = query.child('users')
    for item in (users.elements() if users is not None else []):
        node, domain, _ = jid_parts(_complete(svc, item.get('jid')))
        if domain != svc.domain or node not in svc.accounts or node in d['members']:
            continue
        _add(svc, d, node)
        added.append(node)
    if added:
        _bump(d)
    inviter = d['members'][s.user]

    def fill(q):
        q.add('guid', text=d['id'])
        q.add('inviter', [['jid', s.bare_jid], ['nick', inviter['nick']]])
        q.add('topic', text=d['topic'])
        q.add('version', text=d['version'])
        q.add('lastmsgtime', text=d['lastmsgtime'])
        u = q.add('users')
        for user in added:
            u.add('item', [['jid', svc.user_jid(user)], ['nick', d['members'][user]['nick']]])
    _broadcast(s, iq, INVITE_NS, d, fill)


def _quit(s, iq, query, d):
    svc = s.svc
    del d['members'][s.user]
    _bump(d)
    if not d['members']:
        del discussions(svc)[d['id']]

    def fill(q):
        q.add('guid', text=d['id'])
        q.add('user', [['jid', s.bare_jid]])
    _broadcast(s, iq, QUIT_NS, d, fill, also=[s.user])


def _topic(s, iq, query, d):
    d['topic'] = query.child_text('topic')
    _bump(d)

    def fill(q):
        q.add('guid', text=d['id'])
        q.add('topic', text=d['topic'])
    _broadcast(s, iq, TOPIC_NS, d, fill)


def _recvflag(s, iq, query, d):
    d['members'][s.user]['recvflag'] = query.child_text('recvflag')
    reply, q = _result(s, iq, RECVFLAG_NS)
    q.add('guid', text=d['id'])
    q.add('recvflag', text=d['members'][s.user]['recvflag'])
    groupservice.deliver(s, reply, RECVFLAG_NS)


# discussion text
def fan_out(s, el):
    """Discussion text from a member to every member's streams but the sending
    one, "from" kept, with the service's time; stored for absent members.
    True when the line was passed on."""
    from . import routing
    svc = s.svc
    d = discussions(svc).get(el.child_text('guid'))
    if d is None:
        s.send(stanza_error(el, 'item-not-found'))
        return False
    if s.user not in d['members']:
        s.send(stanza_error(el, 'forbidden', 'auth'))
        return False
    groupservice.count(svc, MESSAGE_KEY)
    routing.stamp(svc, el)
    d['lastmsgtime'] = el.child_text('systime')
    echo = groupservice.knobs(svc)['echo']
    for user in d['members']:
        sessions = svc.bound_sessions(user)
        for t in sessions:
            if t is not s or echo:
                copy = el.copy()
                copy.set('to', t.jid)
                groupservice.deliver(t, copy, MESSAGE_KEY)
        if not sessions and not (svc.demo and svc.demo.speaks_for(user)):
            stored = el.copy()
            stored.set('to', svc.user_jid(user))
            routing.store_offline(svc, user, stored)
    if svc.demo:
        svc.demo.discussion_text(s, d['id'])
    return True


# control request "discussion_set"
def control_set(svc, req):
    gid = req.get('id')
    if not isinstance(gid, str) or not gid:
        raise ValueError('id is a discussion id (a text)')
    if req.get('remove'):
        if discussions(svc).pop(gid, None) is None:
            raise LookupError('no discussion %r' % gid)
        return {}
    for name in ('topic', 'version', 'lastmsgtime'):
        if name in req and not isinstance(req[name], str):
            raise ValueError('%s is a text' % name)
    members = req.get('members', [])
    if not isinstance(members, list):
        raise ValueError('members is a list')
    d = _new(gid, req.get('topic', ''), req.get('version', '1'))
    d['lastmsgtime'] = req.get('lastmsgtime', '')
    for i, m in enumerate(members):
        if isinstance(m, str):
            m = {'user': m}
        if not isinstance(m, dict) or not isinstance(m.get('user'), str) or not m['user']:
            raise ValueError('members[%d] is a user name or {user, nick, recvflag, jointime}' % i)
        for name in ('nick', 'recvflag', 'jointime'):
            if name in m and not isinstance(m[name], str):
                raise ValueError('members[%d].%s is a text' % (i, name))
        _add(svc, d, m['user'].split('@', 1)[0], m.get('nick'), m.get('recvflag', ''), m.get('jointime'))
    discussions(svc)[gid] = d
    return {'discussion': describe(d)}
