"""The control connection: one JSON request per line, one JSON reply per line.

Every reply carries "ok"; a failed request also carries "error".
"""
import asyncio
import base64
import json
import traceback

from . import auth, discussion, groupservice, httpservice, offlinefiles, private, privatequery, roster, routing, vcard
from . import servingloops
from .service import Account
from .xmlnode import XmlError, bare, jid_parts, parse


def _targets(svc, to):
    if to == '*':
        return [s for s in svc.sessions if not s.closing]
    found = svc.session_for(to) if '@' in to else []
    if not found:
        # Not yet bound: match the stream by its id, or the account it logged in with.
        found = [s for s in svc.sessions if not s.closing and (str(s.sid) == str(to) or
                 (s.user and bare(to) == s.bare_jid))]
    if not found:
        raise LookupError('no session for %r' % to)
    return found


def _user(svc, req):
    user = req['user']
    if '@' in user:
        user = user.split('@', 1)[0]
    return user


async def cmd_add_account(svc, req):
    user = _user(svc, req)
    svc.accounts[user] = Account(user, str(req.get('password', '')), str(req.get('realname', '')),
                                 str(req.get('cid', '')), str(req.get('ctype', '')))
    return {'jid': svc.user_jid(user)}


async def cmd_remove_account(svc, req):
    user = _user(svc, req)
    svc.accounts.pop(user, None)
    for s in [s for s in svc.sessions if s.user == user]:
        s.stream_error('not-authorized')
    return {}


async def cmd_set_roster(svc, req):
    svc.rosters[_user(svc, req)] = roster.roster_from_json(req)
    return {}


async def cmd_roster_push(svc, req):
    """Change one item (or remove it with "remove": jid) and push it."""
    user = _user(svc, req)
    r = roster.roster_of(svc, user)
    if 'remove' in req:
        item = roster.item_from_json({'jid': req['remove'], 'subscription': 'remove'})
        r.remove(req['remove'])
    else:
        item = roster.item_from_json(req['item'])
        r.put(item)
    if 'ver' in req:
        r.ver = str(req['ver'])
    else:
        r.bump()
    roster.push(svc, user, item)
    await _flush(svc.bound_sessions(user))
    return {'ver': r.ver}


async def cmd_set_vcard(svc, req):
    vcard.store_json(svc, _user(svc, req), req)
    return {}


async def cmd_set_private(svc, req):
    private.store_json(svc, req)
    return {}


async def cmd_add_group(svc, req):
    """A group of the group service by its address (the first member owns it)."""
    gid, domain, _ = jid_parts(req['jid'])
    if not gid or domain != groupservice.domain_of(svc):
        raise ValueError('jid is a group address: id@%s' % groupservice.domain_of(svc))
    groupservice.control_set(svc, {'id': gid, 'name': req.get('name', gid), 'members': req.get('members', [])})
    return {}


async def cmd_group_set(svc, req):
    return groupservice.control_set(svc, req)


async def cmd_group_notify(svc, req):
    reply = groupservice.control_notify(svc, req)
    await _flush([s for s in svc.sessions if not s.closing])
    return reply


async def cmd_group_push(svc, req):
    reply = groupservice.control_push(svc, req)
    await _flush([s for s in svc.sessions if not s.closing])
    return reply


async def cmd_group_knobs(svc, req):
    return groupservice.control_knobs(svc, req)


async def cmd_group_requests(svc, req):
    return groupservice.control_requests(svc, req)


async def cmd_discussion_set(svc, req):
    return discussion.control_set(svc, req)


async def cmd_refuse(svc, req):
    user = _user(svc, req)
    if req.get('kind') in (None, '', 'none'):
        svc.refusals.pop(user, None)
        return {}
    auth.build_refusal(req)         # reject unknown kinds now, not at login time
    svc.refusals[user] = dict(req)
    return {}


async def cmd_canned(svc, req):
    if req.get('clear'):
        svc.canned.clear()
        return {}
    if req.get('xml'):
        parse(req['xml'])
    svc.canned.insert(0, dict(req))     # the newest script wins
    return {}


async def cmd_push(svc, req):
    targets = _targets(svc, req['to'])
    # "base64": bytes a JSON text cannot carry (invalid UTF-8, a NUL byte).
    data = base64.b64decode(req['base64']) if 'base64' in req else req['xml']
    for s in targets:
        s.send(data, raw=bool(req.get('raw')))
    await _flush(targets)
    return {'sent': len(targets)}


async def cmd_fault(svc, req):
    state = svc.faults.configure(req)
    to = req.get('to')
    actions = [k for k in ('garbage', 'close', 'truncate', 'stream_error') if k in req]
    if actions and not to:
        raise ValueError('%s needs "to"' % actions[0])
    targets = _targets(svc, to) if actions else []
    for s in targets:
        if 'garbage' in req:
            s.send(req['garbage'], raw=bool(req.get('raw')))
        if 'truncate' in req:
            s.truncate_after(int(req['truncate']))
        if 'stream_error' in req:
            s.stream_error(req['stream_error'], req.get('text'))
        if 'close' in req:
            if isinstance(req['close'], str) and req['close']:
                s.send(req['close'], raw=bool(req.get('raw')))
            await _flush([s])
            s.abort()
    await _flush(targets)
    return {'faults': state}


async def cmd_log(svc, req):
    entries = svc.query_log(req)
    if req.get('clear'):
        svc.log.clear()
        svc.sent.clear()
    return {'log': entries}


async def cmd_routing(svc, req):
    return routing.configure(svc, req)


async def cmd_send_lines(svc, req):
    return routing.send_lines(svc, req)


async def cmd_line_report(svc, req):
    return routing.line_report(svc, req)


async def cmd_queries(svc, req):
    return privatequery.configure(svc, req)


async def cmd_sessions(svc, req):
    return {'sessions': [s.describe() for s in svc.sessions]}


class Listener:
    """The client port, which an outage stops listening on and takes up again."""

    def __init__(self, server, listen):
        self.server = server
        self.port = server.sockets[0].getsockname()[1]
        self._listen = listen
        self._reopen = None

    @property
    def down(self):
        return self.server is None

    def stop_for(self, seconds):
        if self.server is not None:
            self.server.close()
            self.server = None
        if self._reopen:
            self._reopen.cancel()
        self._reopen = asyncio.get_running_loop().call_later(
            seconds, lambda: asyncio.ensure_future(self.resume()))

    async def resume(self):
        if self._reopen:
            self._reopen.cancel()
            self._reopen = None
        if self.server is None:
            self.server = await self._listen(self.port)

    def close(self):
        if self._reopen:
            self._reopen.cancel()
        if self.server is not None:
            self.server.close()


async def cmd_outage(svc, req):
    """As if the service stopped: every stream is cut and connections to the
    client port are refused for `seconds`, then taken again on the same port;
    `end` ends an outage at once."""
    listener = svc.xmpp_listener
    if req.get('end'):
        await listener.resume()
    else:
        seconds = float(req['seconds'])
        if not 0 < seconds <= 3600:
            raise ValueError('seconds must be above 0 and at most 3600')
        listener.stop_for(seconds)
        for s in list(svc.sessions):
            s.abort()
    return {'down': listener.down, 'port': listener.port}


async def cmd_demo_presence(svc, req):
    """`count` presence changes of the demo's colleagues, pushed to the
    streams that see them."""
    if svc.demo is None:
        raise LookupError('the service runs without --demo')
    count = int(req.get('count', 1))
    if not 0 <= count <= 100000:
        raise ValueError('count must be 0 to 100000')
    changed, sent = svc.demo.change_presence(count)
    await _flush(svc.sessions)
    return {'changed': changed, 'sent': sent, 'online': len(svc.demo.online)}


async def cmd_reset(svc, req):
    for s in list(svc.sessions):
        s.abort()
    svc.reset()
    if svc.demo:
        svc.demo.online = dict(svc.demo.initial_online)
    httpservice.reset(svc)
    offlinefiles.reset(svc)
    routing.reset(svc)
    privatequery.reset(svc)
    groupservice.reset(svc)
    discussion.reset(svc)
    for initial in getattr(svc, 'initial', []):
        await execute(svc, initial)
    return {}


async def _flush(sessions):
    for s in sessions:
        try:
            await s.flush()
        except (asyncio.TimeoutError, ConnectionError):
            pass


COMMANDS = {name[4:]: fn for name, fn in globals().items() if name.startswith('cmd_')}
COMMANDS.update(httpservice.CONTROL_COMMANDS)
COMMANDS.update(offlinefiles.CONTROL_COMMANDS)


async def execute(svc, req):
    try:
        return await servingloops.run_command(COMMANDS, svc, req)
    except (KeyError, ValueError, TypeError, LookupError, XmlError) as e:
        return {'ok': False, 'error': '%s: %s' % (type(e).__name__, e)}
    except Exception as e:      # a malformed request that slipped past the checks
        traceback.print_exc()
        return {'ok': False, 'error': '%s: %s' % (type(e).__name__, e)}


async def serve(svc, reader, writer):
    async def answer(line):
        try:
            req = json.loads(line)
        except ValueError as e:
            return {'ok': False, 'error': 'bad JSON: %s' % e}
        return await execute(svc, req)
    await servingloops.serve_json_lines(reader, writer, answer)
