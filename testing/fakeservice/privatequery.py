"""The service's private queries: the application list, the global address
list, the unread mail count, the client information notice and the session
parameters of an application page. The global configuration names the
offline-file server (its address and password) unless told otherwise.

These requests carry no "id" (the client matches the answers by namespace),
so an answer copies the id only when the request had one. Answers can be
scripted (control request "queries"), delayed per namespace, or withheld.
"""
import asyncio

from . import offlinefiles
from .xmlnode import Element

LIST_NS = 'netvela:saas:list'
CONFIG_NS = 'netvela:global:cfg'
MAIL_NS = 'netvelaim:mail:para'
CLIENTINFO_NS = 'netvela:kx:clientinfo'
SESSION_NS = 'netvelaim:session:para'
# namespace -> the iq type it is answered for
TYPES = {LIST_NS: 'get', CONFIG_NS: 'get', MAIL_NS: 'get', CLIENTINFO_NS: 'set', SESSION_NS: 'get'}
CONFIG_KEYS = ('appurl', 'apptype')
SESSION_CHILDREN = ('AppType', 'Thread', 'SessionKey', 'BindId', 'Param', 'appid', 'Url')


def _defaults():
    return {'apps': [], 'config': [], 'offline': True, 'unread': '0', 'session_key': 'key1', 'bind_id': 'bind1',
            'session_url': None, 'omit': [], 'delay_ms': {}, 'never': []}


def state_of(svc):
    state = getattr(svc, 'private_queries', None)
    if state is None:
        state = svc.private_queries = _defaults()
    return state


def reset(svc):
    svc.private_queries = None


# control request "queries"
def _text_or_null(value, what):
    if value is not None and not isinstance(value, str):
        raise ValueError('%s is a text or null' % what)
    return value


def _objects(value, what):
    if not isinstance(value, list) or not all(isinstance(v, dict) for v in value):
        raise ValueError('%s is a list of objects' % what)
    return value


def _namespace(ns, what):
    if ns not in TYPES:
        raise ValueError('%s: unknown namespace %r (one of %s)' % (what, ns, ', '.join(TYPES)))
    return ns


def configure(svc, req):
    """Applies the fields of the request ("clear" first restores the defaults);
    every field is checked before anything changes. Replies with the state."""
    state = _defaults() if req.get('clear') else dict(state_of(svc))
    if 'clear' in req and not isinstance(req['clear'], bool):
        raise ValueError('clear is true or false')
    if 'apps' in req:
        for i, item in enumerate(_objects(req['apps'], 'apps')):
            for key, value in item.items():
                _text_or_null(value, 'apps[%d].%s' % (i, key))
        state['apps'] = [dict(item) for item in req['apps']]
    if 'offline' in req:
        if not isinstance(req['offline'], bool):
            raise ValueError('offline is true or false')
        state['offline'] = req['offline']
    if 'config' in req:
        for i, item in enumerate(_objects(req['config'], 'config')):
            for key, value in item.items():
                if key not in CONFIG_KEYS:
                    raise ValueError('config[%d]: unknown key %r (appurl, apptype)' % (i, key))
                _text_or_null(value, 'config[%d].%s' % (i, key))
        state['config'] = [dict(item) for item in req['config']]
    for key in ('unread', 'session_key', 'bind_id'):
        if key in req:
            if not isinstance(req[key], str):
                raise ValueError('%s is a text' % key)
            state[key] = req[key]
    if 'session_url' in req:
        state['session_url'] = _text_or_null(req['session_url'], 'session_url')
    if 'omit' in req:
        omit = req['omit']
        if not isinstance(omit, list) or any(name not in SESSION_CHILDREN for name in omit):
            raise ValueError('omit is a list of session children (%s)' % ', '.join(SESSION_CHILDREN))
        state['omit'] = list(omit)
    if 'delay_ms' in req:
        delays = req['delay_ms']
        if not isinstance(delays, dict):
            raise ValueError('delay_ms is an object: namespace -> milliseconds')
        for ns, ms in delays.items():
            _namespace(ns, 'delay_ms')
            if isinstance(ms, bool) or not isinstance(ms, int) or ms < 0:
                raise ValueError('delay_ms of %s is a whole number of milliseconds, 0 or more' % ns)
        state['delay_ms'] = dict(delays)
    if 'never' in req:
        if not isinstance(req['never'], list):
            raise ValueError('never is a list of namespaces')
        state['never'] = [_namespace(ns, 'never') for ns in req['never']]
    svc.private_queries = state
    return {'queries': state}


# answers
def offline_items(svc, state):
    """The offline-file server's address and password, after the configured
    items, unless they name them themselves or "offline" is false."""
    if not state['offline']:
        return []
    named = {entry.get('apptype') for entry in state['config']}
    files = offlinefiles.state_of(svc)
    items = [('OFFLINE_ADDRESS', '127.0.0.1:%s' % files.port), ('OFFLINE_PASSWD', files.password)]
    return [{'apptype': name, 'appurl': value} for name, value in items if name not in named]


def answers(s, iq, ns):
    """Answers (or withholds) a private query addressed to the service; False
    when the iq is none of them."""
    if TYPES.get(ns) != iq.get('type'):
        return False
    state = state_of(s.svc)
    if ns in state['never']:
        return True
    reply = Element('iq', [['type', 'result']])
    if iq.has('id'):
        reply.set('id', iq.get('id'))
    reply.set('from', s.svc.domain)
    reply.set('to', s.jid)
    query = iq.child('query', ns)
    if query is None:
        query = Element('query')
    if ns == LIST_NS:
        q = reply.add('query', [['xmlns', ns]])
        for app in state['apps']:
            item = q.add('Item')
            for key, value in app.items():
                if value is not None:
                    item.add(key, text=value)
    elif ns == CONFIG_NS:
        urls = reply.add('query', [['xmlns', ns]]).add('GlobalUrl')
        for entry in state['config'] + offline_items(s.svc, state):
            item = urls.add('Item')
            for key in CONFIG_KEYS:
                if entry.get(key) is not None:
                    item.add(key, text=entry[key])
    elif ns == MAIL_NS:
        q = reply.add('query', [['xmlns', ns]])
        q.add('User', text=query.child_text('User'))
        q.add('UnReadMailNum', text=state['unread'])
    elif ns == SESSION_NS:
        asked = query.child('Session')
        if asked is None:
            asked = Element('Session')
        session = reply.add('query', [['xmlns', ns]]).add('Session', [['username', asked.get('username')]])
        children = [('AppType', asked.child_text('AppType')), ('Thread', asked.child_text('Thread')),
                    ('SessionKey', state['session_key']), ('BindId', state['bind_id']),
                    ('Param', asked.child_text('Param')), ('appid', asked.child_text('appid'))]
        if state['session_url'] is not None:
            children.append(('Url', state['session_url']))
        for name, text in children:
            if name not in state['omit']:
                session.add(name, text=text)
    delay = state['delay_ms'].get(ns, 0)
    if delay:
        # The stream goes on meanwhile: later stanzas may be answered first.
        asyncio.get_running_loop().call_later(delay / 1000.0, s.send, reply)
    else:
        s.send(reply)
    return True
