"""The group service at "group." + the service domain: persistent groups with
members, their requests in "netvela:im:group", group text fanned out to the
members, the service's notifications (subjects GROUP/INFO, GROUP/USER,
GROUP/JOIN) and its invitation and removal pushes.

A group's address is its id, "@" and the group domain; a member inside a group
is the group's address, "/", the member's nick, "::" and the member's user
node. Requests are told apart by the query's "action" (and "operate"); their
answers come from the address the request went to. Knobs (control request
"group_knobs", shared with the discussion service) delay, withhold, hold until
released, refuse or spoof answers by request key, "netvela:im:group/<action>"
here.
"""
import asyncio
import itertools
import time

from .xmlnode import Element, jid_parts, stanza_error

GROUP_NS = 'netvela:im:group'
DATA_NS = 'jabber:x:data'
ACTIONS = ('list', 'configuration', 'unique', 'user', 'invite', 'remove', 'exit')
ROLES = ('owner', 'admin', 'member')
NOTIFY_KINDS = {'info': 'GROUP/INFO', 'user': 'GROUP/USER', 'join': 'GROUP/JOIN'}
INFO_VARS = ('group#name', 'group#public', 'group#auth', 'group#drop')
USER_VARS = ('groupuser#role', 'groupuser#recvset')
_push_ids = itertools.count(1)


def domain_of(svc):
    return 'group.' + svc.domain


def key(action):
    return '%s/%s' % (GROUP_NS, action)


# state
def _state(svc):
    st = getattr(svc, 'group_service', None)
    if st is None:
        st = svc.group_service = {'groups': {}, 'unique': set(), 'next_id': 10001,
                                  'knobs': _default_knobs(), 'requests': {}, 'held': []}
    return st


def _default_knobs():
    return {'delay_ms': {}, 'never': [], 'hold': [], 'no_members': [], 'error': {}, 'spoof': {}, 'echo': False}


def reset(svc):
    svc.group_service = None


def knobs(svc):
    return _state(svc)['knobs']


def count(svc, request_key):
    reqs = _state(svc)['requests']
    reqs[request_key] = reqs.get(request_key, 0) + 1


def groups(svc):
    return _state(svc)['groups']


def group_jid(svc, gid):
    return '%s@%s' % (gid, domain_of(svc))


def occupant(svc, gid, nick, user):
    return '%s/%s::%s' % (group_jid(svc, gid), nick, user)


def default_nick(svc, user):
    acc = svc.accounts.get(user)
    return (acc.realname if acc is not None else '') or user


def now_text():
    return time.strftime('%Y-%m-%d %H:%M:%S', time.localtime())


def user_node(svc, jid):
    """The user node of a JID text of the service domain (a bare node stays)."""
    node, domain, _ = jid_parts(jid)
    if not node:
        return domain if domain != svc.domain else ''
    return node


# sending, with the knobs
def deliver(s, reply, request_key):
    """Sends an answer or push to stream s: spoofed, delayed or withheld by the
    knobs of its request key."""
    k = knobs(s.svc)
    if request_key in k['never']:
        return
    if request_key in k['spoof']:
        reply.set('from', k['spoof'][request_key])
    if request_key in k['hold']:
        # Kept until a knobs request no longer holds the key.
        _state(s.svc)['held'].append((s, reply, request_key))
        return
    delay = k['delay_ms'].get(request_key, 0)
    if delay:
        # The stream goes on meanwhile: later stanzas may be answered first.
        asyncio.get_running_loop().call_later(delay / 1000.0, s.send, reply)
    else:
        s.send(reply)


def error_knob(s, iq, request_key):
    """The scripted error answer for this request key, if any; True when sent."""
    condition = knobs(s.svc)['error'].get(request_key)
    if not condition:
        return False
    deliver(s, stanza_error(iq, condition), request_key)
    return True


def _result(s, iq, sender):
    reply = Element('iq', [['type', 'result']])
    if iq.has('id'):
        reply.set('id', iq.get('id'))
    reply.set('from', sender)
    reply.set('to', s.jid)
    return reply


def _field(parent, var, value):
    f = parent.add('field', [['var', var]])
    f.add('value', text=value)
    return f


def _fields(el):
    """var -> first value text of every field below el (any depth of x/item)."""
    out = {}
    for f in el.elements():
        if f.name == 'field' and f.get('var') and f.get('var') not in out:
            out[f.get('var')] = f.child_text('value')
    return out


# groups and members
def describe(group):
    return {'id': group['id'], 'name': group['name'], 'public': group['public'], 'auth': group['auth'],
            'maxnum': group['maxnum'], 'join_num': join_num(group), 'version': group['version'],
            'members': [dict(m, user=u) for u, m in group['members'].items()],
            'invited': dict(group['invited'])}


def join_num(group):
    return group['join_num'] if group['join_num'] is not None else str(len(group['members']))


def new_group(gid, name='', public='', auth='', maxnum='500', version='1', join=None):
    return {'id': gid, 'name': name, 'public': public, 'auth': auth, 'maxnum': maxnum, 'version': version,
            'join_num': join, 'members': {}, 'invited': {}}


def add_member(svc, group, user, role='member', nick=None, recvset='', jointime=None):
    group['members'][user] = {'nick': default_nick(svc, user) if nick is None else nick, 'role': role,
                              'recvset': recvset, 'jointime': now_text() if jointime is None else jointime}
    group['invited'].pop(user, None)
    return group['members'][user]


def _bump(group):
    try:
        group['version'] = str(int(group['version']) + 1)
    except ValueError:
        group['version'] = '1'


def _member_sessions(svc, group, users=None):
    out = []
    for user in (group['members'] if users is None else users):
        out.extend(svc.bound_sessions(user))
    return out


# requests
def handle_iq(s, iq, claimed=''):
    """Every iq addressed to the group domain or a group (results included);
    claimed is the "from" the client wrote (an occupant address)."""
    svc, typ = s.svc, iq.get('type')
    query = iq.child('query', GROUP_NS)
    action = query.get('action') if query is not None else ''
    if typ in ('get', 'set') or (typ == 'result' and action == 'invite'):
        count(svc, key(action))
    if typ == 'result':
        if action == 'invite' and query is not None:
            _invitation_answer(s, iq, query)
        return
    if typ != 'get' and typ != 'set':
        return
    if query is None or action not in ACTIONS:
        s.send(stanza_error(iq, 'bad-request', 'modify'))
        return
    if error_knob(s, iq, key(action)):
        return
    gid, domain, resource = jid_parts(iq.get('to'))
    if action in ('list', 'unique'):
        (_list if action == 'list' else _unique)(s, iq, query)
        return
    if not gid:
        s.send(stanza_error(iq, 'bad-request', 'modify'))
        return
    group = groups(svc).get(gid)
    if action == 'configuration' and query.get('operate') == 'set' and typ == 'set':
        _create(s, iq, query, gid, group, claimed)
        return
    if group is None:
        s.send(stanza_error(iq, 'item-not-found'))
        return
    asks_config = action == 'configuration' and query.get('operate') == 'get'
    if s.user not in group['members'] and not (asks_config and s.user in group['invited']):
        s.send(stanza_error(iq, 'forbidden', 'auth'))
        return
    handler = {'configuration': _configuration, 'user': _member_setting, 'invite': _invite,
               'remove': _remove, 'exit': _exit}[action]
    handler(s, iq, query, group)


def _list(s, iq, query):
    svc = s.svc
    reply = _result(s, iq, domain_of(svc))
    q = reply.add('query', [['xmlns', GROUP_NS], ['action', 'list']])
    if query.get('cond'):
        q.set('cond', query.get('cond'))
    for group in groups(svc).values():
        me = group['members'].get(s.user)
        if me is None:
            continue
        g = q.add('group', [['groupid', group['id']], ['name', group['name']], ['maxnum', group['maxnum']],
                            ['join_num', join_num(group)]])
        _field(g.add('x', [['xmlns', DATA_NS], ['type', 'result']]), 'group#jointime', me['jointime'])
        item = g.add('item', [['jid', s.bare_jid], ['role', me['role']], ['nick', me['nick']]])
        _field(item, 'groupuser#recvset', me['recvset'])
    deliver(s, reply, key('list'))


def _unique(s, iq, query):
    st = _state(s.svc)
    while str(st['next_id']) in st['groups'] or str(st['next_id']) in st['unique']:
        st['next_id'] += 1
    gid = str(st['next_id'])
    st['next_id'] += 1
    st['unique'].add(gid)
    reply = _result(s, iq, domain_of(s.svc))
    reply.add('query', [['xmlns', GROUP_NS], ['action', 'unique']]).add('groupid', text=gid)
    deliver(s, reply, key('unique'))


def _configuration(s, iq, query, group):
    svc, operate = s.svc, query.get('operate')
    if operate == 'get' and iq.get('type') == 'get':
        reply = _result(s, iq, group_jid(svc, group['id']))
        q = reply.add('query', [['xmlns', GROUP_NS], ['action', 'configuration'], ['operate', 'get']])
        x = q.add('x', [['xmlns', DATA_NS], ['type', 'result']])
        me = group['members'].get(s.user)
        for var, value in (('group#name', group['name']), ('group#public', group['public']),
                           ('group#auth', group['auth'])):
            _field(x, var, value)
        if me is not None:
            _field(x, 'group#jointime', me['jointime'])
        if key('configuration') not in knobs(svc)['no_members']:
            users = q.add('x', [['type', 'users']])
            for user, m in group['members'].items():
                users.add('item', [['jid', svc.user_jid(user)], ['nick', m['nick']], ['role', m['role']],
                                   ['subscription', 'subscribed']])
            for user in group['invited']:
                users.add('item', [['jid', svc.user_jid(user)], ['nick', default_nick(svc, user)],
                                   ['role', 'member'], ['subscription', 'subscribe']])
        q.add('version', text=group['version'])
        deliver(s, reply, key('configuration'))
        return
    if operate not in ('modify', 'drop') or iq.get('type') != 'set':
        s.send(stanza_error(iq, 'bad-request', 'modify'))
        return
    if group['members'][s.user]['role'] != 'owner':
        s.send(stanza_error(iq, 'forbidden', 'auth'))
        return
    form = query.child('x', DATA_NS)
    values = _fields(form) if form is not None else {}
    reply = _result(s, iq, group_jid(svc, group['id']))
    q = reply.add('query', [['xmlns', GROUP_NS], ['action', 'configuration'], ['operate', operate]])
    x = q.add('x', [['xmlns', DATA_NS], ['type', 'result']])
    if operate == 'drop':
        deliver(s, reply, key('configuration'))
        notify(svc, group, 'info', var='group#drop', value='1')
        return
    changed = []
    for var, field in (('group#name', 'name'), ('group#public', 'public'), ('group#auth', 'auth')):
        if var in values:
            _field(x, var, values[var])
            if values[var] != group[field]:
                group[field] = values[var]
                changed.append((var, values[var]))
    if changed:
        _bump(group)
    deliver(s, reply, key('configuration'))
    for var, value in changed:
        notify(svc, group, 'info', var=var, value=value)


def _create(s, iq, query, gid, group, claimed):
    svc, st = s.svc, _state(s.svc)
    if group is not None:
        s.send(stanza_error(iq, 'conflict'))
        return
    st['unique'].discard(gid)
    form = query.child('x', DATA_NS)
    values = _fields(form) if form is not None else {}
    group = st['groups'][gid] = new_group(gid, values.get('group#name', ''), values.get('group#public', ''),
                                          values.get('group#auth', ''))
    nick = _claimed_nick(claimed)
    add_member(svc, group, s.user, 'owner', nick if nick else None)
    reply = _result(s, iq, group_jid(svc, gid))
    q = reply.add('query', [['xmlns', GROUP_NS], ['action', 'configuration'], ['operate', 'set']])
    _field(q.add('x', [['xmlns', DATA_NS], ['type', 'result']]), 'group#name', group['name'])
    deliver(s, reply, key('configuration'))


def _claimed_nick(claimed):
    """The display name in the occupant address the client wrote as "from"."""
    _, _, resource = jid_parts(claimed or '')
    return resource.split('::', 1)[0] if '::' in resource else ''


def _target(svc, iq, query):
    """The user a member request names: the item's jid, else the node after
    "::" in the address it went to."""
    item = query.child('item')
    if item is not None and item.get('jid'):
        return user_node(svc, item.get('jid'))
    _, _, resource = jid_parts(iq.get('to'))
    return resource.split('::', 1)[1] if '::' in resource else ''


def _member_setting(s, iq, query, group):
    svc, operate = s.svc, query.get('operate')
    form = query.child('x', DATA_NS)
    item = form.child('item') if form is not None else None
    target = user_node(svc, item.get('jid')) if item is not None else ''
    if iq.get('type') != 'set' or operate not in ('modify', 'modifyrole') or item is None:
        s.send(stanza_error(iq, 'bad-request', 'modify'))
        return
    member = group['members'].get(target)
    if member is None:
        s.send(stanza_error(iq, 'item-not-found'))
        return
    mine = group['members'][s.user]
    if (operate == 'modifyrole' and mine['role'] != 'owner') or \
            (operate == 'modify' and target != s.user and mine['role'] != 'owner'):
        s.send(stanza_error(iq, 'forbidden', 'auth'))
        return
    values = _fields(item)
    reply = _result(s, iq, group_jid(svc, group['id']))
    reply.append(query.copy())
    changes = []
    if operate == 'modifyrole' and 'groupuser#role' in values:
        changes.append(('groupuser#role', values['groupuser#role']))
    if operate == 'modify':
        if 'groupuser#nick' in values:
            member['nick'] = values['groupuser#nick']
        if 'groupuser#recvset' in values:
            changes.append(('groupuser#recvset', values['groupuser#recvset']))
    deliver(s, reply, key('user'))
    for var, value in changes:
        notify(svc, group, 'user', var=var, value=value, actor=s.user, target=target)


def _group_element(q, name, remark=''):
    g = q.add('group', [['name', name]])
    g.add('field', [['var', 'remark']], text=remark or None)
    return g


def _invite(s, iq, query, group):
    svc = s.svc
    target = _target(svc, iq, query)
    if iq.get('type') != 'set' or not target:
        s.send(stanza_error(iq, 'bad-request', 'modify'))
        return
    if target not in svc.accounts:
        s.send(stanza_error(iq, 'item-not-found'))
        return
    if target in group['members']:
        s.send(stanza_error(iq, 'conflict'))
        return
    reply = _result(s, iq, iq.get('to'))
    reply.append(query.copy())
    deliver(s, reply, key('invite'))
    grp = query.child('group')
    send_push(svc, group, 'invite', target, s.user,
              remark=grp.child_text('field') if grp is not None else '')


def send_push(svc, group, action, target, actor, remark=''):
    """An invitation or removal push to the target's streams; an invitation
    is remembered, a removal ends the membership. Returns the streams reached."""
    if action == 'invite':
        group['invited'][target] = actor
    else:
        group['members'].pop(target, None)
    actor_nick = group['members'][actor]['nick'] if actor in group['members'] else default_nick(svc, actor)
    sessions = svc.bound_sessions(target)
    for t in sessions:
        push = Element('iq', [['type', 'set'], ['id', 'gp%d' % next(_push_ids)],
                              ['from', occupant(svc, group['id'], actor_nick, actor)], ['to', t.jid]])
        q = push.add('query', [['xmlns', GROUP_NS], ['action', action]])
        q.add('item', [['jid', svc.user_jid(target)],
                       ['subscription', 'subscribe' if action == 'invite' else 'unsubscribe'],
                       ['nick', default_nick(svc, target)]])
        _group_element(q, group['name'], remark)
        deliver(t, push, key(action))
    return sessions


def _invitation_answer(s, iq, query):
    """An invitee's answer (an iq result to the group): accepted, the invitee
    joins and the members hear of it; either way the inviter gets the answer."""
    svc = s.svc
    gid = jid_parts(iq.get('to'))[0]
    group = groups(svc).get(gid)
    if group is None or s.user not in group['invited']:
        return
    item = query.child('item')
    subscription = item.get('subscription') if item is not None else ''
    if subscription not in ('subscribed', 'unsubscribed'):
        return
    inviter = group['invited'].pop(s.user)
    nick = (item.get('nick') if item is not None else '') or default_nick(svc, s.user)
    if subscription == 'subscribed':
        add_member(svc, group, s.user, 'member', nick)
        _bump(group)
    for t in svc.bound_sessions(inviter):
        answer = Element('iq', [['type', 'result'], ['id', 'gp%d' % next(_push_ids)],
                                ['from', occupant(svc, gid, nick, s.user)], ['to', t.jid]])
        answer.append(query.copy())
        deliver(t, answer, key('invite'))
    if subscription == 'subscribed':
        notify(svc, group, 'join', user=s.user, subscription='subscribed', nick=nick)


def _remove(s, iq, query, group):
    svc = s.svc
    target = _target(svc, iq, query)
    if iq.get('type') != 'set' or not target:
        s.send(stanza_error(iq, 'bad-request', 'modify'))
        return
    if target not in group['members']:
        s.send(stanza_error(iq, 'item-not-found'))
        return
    if group['members'][s.user]['role'] != 'owner' or target == s.user:
        s.send(stanza_error(iq, 'forbidden', 'auth'))
        return
    nick = group['members'][target]['nick']
    reply = _result(s, iq, iq.get('to'))
    reply.append(query.copy())
    deliver(s, reply, key('remove'))
    grp = query.child('group')
    send_push(svc, group, 'remove', target, s.user, remark=grp.child_text('field') if grp is not None else '')
    _bump(group)
    notify(svc, group, 'join', user=target, subscription='unsubscribed', nick=nick)


def _exit(s, iq, query, group):
    svc = s.svc
    if iq.get('type') != 'set':
        s.send(stanza_error(iq, 'bad-request', 'modify'))
        return
    member = group['members'].pop(s.user)
    _bump(group)
    reply = _result(s, iq, group_jid(svc, group['id']))
    reply.append(query.copy())
    deliver(s, reply, key('exit'))
    if not group['members']:
        del groups(svc)[group['id']]
        return
    notify(svc, group, 'join', user=s.user, subscription='unsubscribed', nick=member['nick'])


# notifications
NOTIFY_BODIES = {'group#name': 'The group name was changed', 'group#public': 'The group was made %s',
                 'group#auth': 'The group authentication was changed', 'group#drop': 'The group was dissolved',
                 'groupuser#role': 'A member role was changed', 'groupuser#recvset': 'A receive setting was changed',
                 'subscribed': 'A member joined the group', 'unsubscribed': 'A member left the group'}


def notify(svc, group, kind, var='', value='', actor='', target='', user='', subscription='', nick=None,
           body=None, seq_id='', apply=True, users=None):
    """Applies a change (unless apply is false) and sends its notification to
    the members' streams (or those of the given users). Returns the count."""
    from . import routing
    gid = group['id']
    recipients = list(group['members']) if users is None else list(users)
    if apply:
        if kind == 'info':
            if var == 'group#drop':
                groups(svc).pop(gid, None)
            elif var in INFO_VARS:
                group[var.split('#', 1)[1]] = value
        elif kind == 'user':
            m = group['members'].get(target)
            if var == 'groupuser#role' and m is not None:
                m['role'] = value
                if value == 'owner' and actor in group['members'] and actor != target:
                    group['members'][actor]['role'] = 'member'
            elif var == 'groupuser#recvset' and m is not None:
                m['recvset'] = value
        elif kind == 'join':
            if subscription == 'subscribed':
                add_member(svc, group, user, 'member', nick)
            elif subscription == 'unsubscribed':
                group['members'].pop(user, None)
        if users is None and kind == 'join' and subscription == 'subscribed' and user not in recipients:
            recipients.append(user)
    if nick is None:
        nick = group['members'][user]['nick'] if user in group['members'] else default_nick(svc, user)
    text = body
    if text is None:
        text = NOTIFY_BODIES.get(var or subscription, 'The group changed')
        if '%s' in text:
            text = text % ('public' if value == '1' else 'private')
    sent = 0
    for recipient in recipients:
        for t in svc.bound_sessions(recipient):
            if kind == 'user':
                frm = occupant(svc, gid, _nick_in(svc, group, actor), actor)
                to = occupant(svc, gid, _nick_in(svc, group, target), target)
            else:
                frm, to = group_jid(svc, gid), t.jid
            m = Element('message', [['type', 'groupchat'], ['from', frm], ['to', to]])
            if seq_id:
                m.set('seq_id', seq_id)
            m.add('subject', text=NOTIFY_KINDS[kind])
            m.add('body', text=text)
            x = m.add('x', [['xmlns', DATA_NS], ['type', 'result']])
            if kind == 'info':
                _field(x.add('item'), var, value)
            elif kind == 'user':
                _field(x.add('item', [['jid', svc.user_jid(target)]]), var, value)
            else:
                item = x.add('item', [['jid', svc.user_jid(user)], ['subscription', subscription]])
                _field(item, 'groupuser#nick', nick)
            m.add('systime', text=routing.systime(svc))
            deliver(t, m, key('notify'))
            sent += 1
    return sent


def _nick_in(svc, group, user):
    m = group['members'].get(user)
    return m['nick'] if m is not None else default_nick(svc, user)


# group text
def fan_out(s, el):
    """Group text from a member to every member's streams (not back to the
    sending stream unless the "echo" knob is on), from the sender's occupant
    address with "fromnick" and the service's time; stored for absent members.
    "to" stays the group's address: the client reads the group from it and
    sends its receipt there. True when the line was passed on."""
    from . import routing
    svc = s.svc
    gid = jid_parts(el.get('to'))[0]
    group = groups(svc).get(gid)
    if group is None:
        s.send(stanza_error(el, 'item-not-found'))
        return False
    me = group['members'].get(s.user)
    if me is None:
        s.send(stanza_error(el, 'forbidden', 'auth'))
        return False
    count(svc, key('message'))
    el.set('from', occupant(svc, gid, me['nick'], s.user))
    el.set('to', group_jid(svc, gid))
    el.set('fromnick', me['nick'])
    routing.stamp(svc, el)
    echo = knobs(svc)['echo']
    for user in group['members']:
        sessions = svc.bound_sessions(user)
        for t in sessions:
            if t is not s or echo:
                deliver(t, el.copy(), key('message'))
        if not sessions and not (svc.demo and svc.demo.speaks_for(user)):
            routing.store_offline(svc, user, el)
    if svc.demo:
        svc.demo.group_text(s, gid)
    return True


# control
def _text(req, name, default=''):
    value = req.get(name, default)
    if isinstance(value, bool) or not isinstance(value, (str, int)):
        raise ValueError('%s is a text' % name)
    return str(value)


def _user_of(name, what):
    if not isinstance(name, str) or not name:
        raise ValueError('%s is a user name or JID' % what)
    return name.split('@', 1)[0]


def control_set(svc, req):
    """Control request "group_set": replaces (or with remove, deletes) a group."""
    gid = _text(req, 'id')
    if not gid or '@' in gid or '/' in gid:
        raise ValueError('id is a group id (no "@" or "/")')
    if req.get('remove'):
        if groups(svc).pop(gid, None) is None:
            raise LookupError('no group %r' % gid)
        return {}
    members = req.get('members', [])
    if not isinstance(members, list):
        raise ValueError('members is a list')
    join = req.get('join_num')
    group = new_group(gid, _text(req, 'name'), _text(req, 'public'), _text(req, 'auth'),
                      _text(req, 'maxnum', '500'), _text(req, 'version', '1'),
                      None if join is None else _text(req, 'join_num'))
    for i, m in enumerate(members):
        if isinstance(m, str):
            m = {'user': m}
        if not isinstance(m, dict):
            raise ValueError('members[%d] is a user name or an object' % i)
        user = _user_of(m.get('user'), 'members[%d].user' % i)
        role = _text(m, 'role', 'owner' if i == 0 else 'member')
        nick = m.get('nick')
        if nick is not None and not isinstance(nick, str):
            raise ValueError('members[%d].nick is a text' % i)
        add_member(svc, group, user, role, nick, _text(m, 'recvset'), _text(m, 'jointime', now_text()))
    invited = req.get('invited', {})
    if not isinstance(invited, dict):
        raise ValueError('invited is an object: user -> inviter')
    for user, inviter in invited.items():
        group['invited'][_user_of(user, 'invited')] = _user_of(inviter, 'inviter')
    groups(svc)[gid] = group
    return {'group': describe(group)}


def _group_of(svc, req):
    group = groups(svc).get(_text(req, 'id'))
    if group is None:
        raise LookupError('no group %r' % req.get('id'))
    return group


def control_notify(svc, req):
    """Control request "group_notify": a notification (kind info, user, join)."""
    group = _group_of(svc, req)
    kind = req.get('kind')
    if kind not in NOTIFY_KINDS:
        raise ValueError('kind is one of %s' % ', '.join(NOTIFY_KINDS))
    users = req.get('to')
    if users is not None:
        if not isinstance(users, list):
            raise ValueError('to is a list of users')
        users = [_user_of(u, 'to') for u in users]
    body = req.get('body')
    if body is not None and not isinstance(body, str):
        raise ValueError('body is a text')
    args = {'body': body, 'seq_id': _text(req, 'seq_id'), 'apply': req.get('apply', True) is not False,
            'users': users}
    if kind == 'info':
        var = req.get('var')
        if var not in INFO_VARS:
            raise ValueError('var is one of %s' % ', '.join(INFO_VARS))
        args.update(var=var, value=_text(req, 'value', '1' if var == 'group#drop' else ''))
    elif kind == 'user':
        var = req.get('var')
        if var not in USER_VARS:
            raise ValueError('var is one of %s' % ', '.join(USER_VARS))
        args.update(var=var, value=_text(req, 'value'), actor=_user_of(req.get('from'), 'from'),
                    target=_user_of(req.get('target'), 'target'))
    else:
        if req.get('subscription') not in ('subscribed', 'unsubscribed'):
            raise ValueError('subscription is subscribed or unsubscribed')
        nick = req.get('nick')
        if nick is not None and not isinstance(nick, str):
            raise ValueError('nick is a text')
        args.update(user=_user_of(req.get('user'), 'user'), subscription=req['subscription'], nick=nick)
    return {'sent': notify(svc, group, kind, **args)}


def control_push(svc, req):
    """Control request "group_push": an invitation or removal push to a user."""
    group = _group_of(svc, req)
    action = req.get('action')
    if action not in ('invite', 'remove'):
        raise ValueError('action is invite or remove')
    target = _user_of(req.get('user'), 'user')
    actor = req.get('from')
    if actor is None:
        owners = [u for u, m in group['members'].items() if m['role'] == 'owner']
        actor = owners[0] if owners else ''
    actor = _user_of(actor, 'from')
    return {'sent': len(send_push(svc, group, action, target, actor, _text(req, 'remark')))}


def _keys_list(value, what, valid):
    if not isinstance(value, list) or any(k not in valid for k in value):
        raise ValueError('%s is a list of request keys' % what)
    return list(value)


def request_keys():
    from . import discussion
    return [key(a) for a in ACTIONS] + [key('message'), key('notify')] + list(discussion.NAMESPACES) + \
        [discussion.MESSAGE_KEY]


def control_knobs(svc, req):
    """Control request "group_knobs": every field checked before any change."""
    valid = request_keys()
    st = _state(svc)
    k = _default_knobs() if req.get('clear') else {n: (dict(v) if isinstance(v, dict) else
                                                       list(v) if isinstance(v, list) else v)
                                                   for n, v in st['knobs'].items()}
    if 'delay_ms' in req:
        if not isinstance(req['delay_ms'], dict):
            raise ValueError('delay_ms is an object: request key -> milliseconds')
        for name, ms in req['delay_ms'].items():
            if name not in valid:
                raise ValueError('delay_ms: unknown request key %r (one of %s)' % (name, ', '.join(valid)))
            if isinstance(ms, bool) or not isinstance(ms, int) or ms < 0:
                raise ValueError('delay_ms of %s is a whole number of milliseconds, 0 or more' % name)
        k['delay_ms'] = dict(req['delay_ms'])
    for name in ('never', 'hold', 'no_members'):
        if name in req:
            k[name] = _keys_list(req[name], name, valid)
    for name in ('error', 'spoof'):
        if name in req:
            if not isinstance(req[name], dict) or any(n not in valid or not isinstance(v, str) or not v
                                                      for n, v in req[name].items()):
                raise ValueError('%s is an object: request key -> text' % name)
            k[name] = dict(req[name])
    if 'echo' in req:
        if not isinstance(req['echo'], bool):
            raise ValueError('echo is true or false')
        k['echo'] = req['echo']
    st['knobs'] = k
    # Answers held for keys no longer held go now, in the order they came,
    # to the streams that asked (a stream gone meanwhile gets nothing).
    kept = []
    for s, reply, request_key in st['held']:
        if request_key in k['hold']:
            kept.append((s, reply, request_key))
        else:
            s.send(reply)
    st['held'] = kept
    return {'knobs': k}


def control_requests(svc, req):
    """Control request "group_requests": the request counters by key."""
    st = _state(svc)
    counts = dict(st['requests'])
    if req.get('clear'):
        st['requests'] = {}
    return {'requests': counts}
