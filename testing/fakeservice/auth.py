"""Authentication: SASL PLAIN and DIGEST-MD5 (RFC 2831), the legacy
jabber:iq:auth login, and the service's scripted login refusals."""
import base64
import binascii
import hashlib
import os
import re

from .xmlnode import Element, STANZAS_NS, bare, parse

SASL_NS = 'urn:ietf:params:xml:ns:xmpp-sasl'
AUTH_NS = 'jabber:iq:auth'
BIND_NS = 'urn:ietf:params:xml:ns:xmpp-bind'
COMPRESS_NS = 'http://jabber.org/protocol/compress'
SUPPORTED = ('DIGEST-MD5', 'PLAIN')


def handle_unauthenticated(s, el):
    name = el.name
    if name == 'auth' and el.xmlns == SASL_NS:
        _start(s, el)
    elif name == 'response' and el.xmlns == SASL_NS:
        _response(s, el)
    elif name == 'abort' and el.xmlns == SASL_NS:
        _failure(s, 'aborted')
    elif name == 'iq' and el.payload_ns() == AUTH_NS and s.svc.faults.enabled('legacy'):
        _legacy(s, el)
    elif name == 'compress':
        # Compression is offered only after authentication, as servers do.
        s.send("<failure xmlns='%s'><setup-failed/></failure>" % COMPRESS_NS)
    else:
        s.stream_error('not-authorized')


def _failure(s, condition):
    s.sasl = None
    s.send("<failure xmlns='%s'><%s/></failure>" % (SASL_NS, condition))


def _b64decode(text):
    text = ''.join(text.split())
    if text == '=':
        return b''
    return base64.b64decode(text, validate=True)


def _start(s, el):
    mech = el.get('mechanism')
    if s.svc.faults.enabled('tls_required'):
        _failure(s, 'encryption-required')
        return
    if mech not in SUPPORTED or mech not in s.svc.faults.mechanisms:
        _failure(s, 'invalid-mechanism')
        return
    if mech == 'PLAIN':
        try:
            authzid, authcid, password = _b64decode(el.text).split(b'\0')
            authzid, authcid, password = (x.decode() for x in (authzid, authcid, password))
        except (ValueError, binascii.Error, UnicodeDecodeError):
            _failure(s, 'incorrect-encoding')
            return
        user, _, domain = authcid.partition('@')
        acct = s.svc.accounts.get(user)
        if domain not in ('', s.svc.domain) or acct is None or acct.password != password:
            _failure(s, 'not-authorized')
        elif authzid and bare(authzid) != s.svc.user_jid(user):
            _failure(s, 'invalid-authzid')
        else:
            _succeed(s, acct, el)
        return
    nonce = binascii.hexlify(os.urandom(12)).decode()
    s.sasl = {'nonce': nonce, 'step': 1, 'account': None}
    challenge = 'realm="%s",nonce="%s",qop="auth",charset=utf-8,algorithm=md5-sess' % (
        s.svc.domain, nonce)
    s.send("<challenge xmlns='%s'>%s</challenge>"
           % (SASL_NS, base64.b64encode(challenge.encode()).decode()))


_FIELD = re.compile(r'\s*([A-Za-z0-9-]+)\s*=\s*("(?:[^"\\]|\\.)*"|[^,]*)\s*(?:,|$)')


def parse_digest(text):
    """The name=value pairs of a DIGEST-MD5 message (quoted values unescaped)."""
    fields, pos = {}, 0
    while pos < len(text):
        m = _FIELD.match(text, pos)
        if not m or m.end() == pos:
            break
        value = m.group(2)
        if value.startswith('"'):
            value = re.sub(r'\\(.)', r'\1', value[1:-1])
        fields.setdefault(m.group(1).lower(), value)
        pos = m.end()
    return fields


def digest_response(user, realm, password, nonce, cnonce, nc, qop, uri, authzid=None,
                    method='AUTHENTICATE'):
    """The RFC 2831 response value; method '' gives the server's rspauth."""
    md5 = lambda b: hashlib.md5(b).digest()
    hexmd5 = lambda b: hashlib.md5(b).hexdigest()
    a1 = md5(('%s:%s:%s' % (user, realm, password)).encode()) + (':%s:%s' % (nonce, cnonce)).encode()
    if authzid:
        a1 += (':' + authzid).encode()
    a2 = ('%s:%s' % (method, uri)).encode()
    return hexmd5(('%s:%s:%s:%s:%s:%s' % (hexmd5(a1), nonce, nc, cnonce, qop, hexmd5(a2))).encode())


def _response(s, el):
    state = s.sasl
    if state is None:
        _failure(s, 'malformed-request')
        return
    if state['step'] == 2:
        _succeed(s, state['account'], el)
        return
    try:
        f = parse_digest(_b64decode(el.text).decode())
    except (ValueError, binascii.Error, UnicodeDecodeError):
        _failure(s, 'incorrect-encoding')
        return
    svc = s.svc
    acct = svc.accounts.get(f.get('username', ''))
    uri = 'xmpp/' + svc.domain
    authzid = f.get('authzid')
    if (acct is None or f.get('nonce') != state['nonce'] or f.get('realm', '') not in ('', svc.domain)
            or f.get('qop', 'auth') != 'auth' or f.get('nc') != '00000001'
            or f.get('digest-uri') != uri or 'cnonce' not in f):
        _failure(s, 'not-authorized')
        return
    args = (acct.user, f.get('realm', ''), acct.password, state['nonce'], f['cnonce'],
            f['nc'], 'auth', uri, authzid)
    if f.get('response') != digest_response(*args):
        _failure(s, 'not-authorized')
        return
    if authzid and bare(authzid) != svc.user_jid(acct.user):
        _failure(s, 'invalid-authzid')
        return
    state.update(step=2, account=acct)
    rspauth = 'rspauth=' + digest_response(*args, method='')
    s.send("<challenge xmlns='%s'>%s</challenge>"
           % (SASL_NS, base64.b64encode(rspauth.encode()).decode()))


def _succeed(s, acct, trigger):
    s.sasl = None
    refusal = refusal_for(s.svc, acct.user, 'auth', trigger)
    if refusal is not None:
        s.send_refusal(refusal)
        return
    success = Element('success', [['xmlns', SASL_NS]])
    for key in ('realname', 'cid', 'ctype'):
        if key == 'realname' and not s.svc.faults.enabled('realname'):
            continue
        if getattr(acct, key):
            success.set(key, getattr(acct, key))
    s.send(success)
    s.user = acct.user
    s.authenticated = True
    s.expect_restart()


def _legacy(s, iq):
    svc, typ = s.svc, iq.get('type')
    query = iq.child('query') or Element('query')
    reply = Element('iq', [['type', 'result'], ['id', iq.get('id')]])
    if typ == 'get':
        q = reply.add('query', [['xmlns', AUTH_NS]])
        q.add('username', text=query.child_text('username') or None)
        q.add('password')
        if svc.faults.enabled('legacy_digest'):
            q.add('digest')
        q.add('resource')
        s.send(reply)
        return
    if typ != 'set':
        s.send(_legacy_error(iq, '400', 'bad-request', 'modify'))
        return
    user, resource = query.child_text('username'), query.child_text('resource').strip()
    digest, password = query.child('digest'), query.child('password')
    acct = svc.accounts.get(user)
    ok = False
    if acct is not None:
        if digest is not None and svc.faults.enabled('legacy_digest'):
            ok = digest.text.strip().lower() == hashlib.sha1(
                (s.stream_id + acct.password).encode()).hexdigest()
        elif password is not None:
            ok = password.text == acct.password
    if not ok:
        s.send(_legacy_error(iq, '401', 'not-authorized', 'auth'))
        return
    if not resource:
        s.send(_legacy_error(iq, '406', 'not-acceptable', 'modify'))
        return
    refusal = refusal_for(svc, user, 'auth', iq)
    if refusal is not None:
        s.send_refusal(refusal)
        return
    s.user, s.authenticated, s.legacy, s.established = user, True, True, True
    s.take_resource(resource)
    s.send(reply)


def _legacy_error(iq, code, condition, etype):
    reply = Element('iq', [['type', 'error'], ['id', iq.get('id')]])
    err = reply.add('error', [['code', code], ['type', etype]])
    err.add(condition, [['xmlns', STANZAS_NS]])
    return reply


# The service's refusals, scripted with the "refuse" control request.
BIND_CONDITIONS = ('not-allowed', 'item-not-found', 'ip-limit', 'del-domain', 'forbidden')
STANDARD_CONDITIONS = ('not-allowed', 'item-not-found', 'forbidden', 'conflict', 'not-authorized',
                       'not-acceptable', 'bad-request')


def _condition(name):
    attrs = [['xmlns', STANZAS_NS]] if name in STANDARD_CONDITIONS else []
    return Element(name, attrs)


def _offline(condition):
    q = Element('query')
    q.add('offline').add('condition', text=str(condition))
    return q


def build_refusal(req, trigger_id=''):
    """(stage, element) for a refusal request; raises ValueError when unknown."""
    kind = req.get('kind', '')
    ident = [['id', trigger_id]] if trigger_id else []
    if kind in BIND_CONDITIONS or kind == 'bind':
        conditions = req.get('conditions') or [kind]
        el = Element('iq', [['type', 'error']] + ident)
        el.add('bind', [['xmlns', BIND_NS]])
        err = el.add('error', [['type', 'cancel']])
        for c in conditions:
            if c not in BIND_CONDITIONS and c != 'conflict':
                raise ValueError('unknown bind refusal %r' % c)
            err.append(_condition(c))
        return 'bind', el
    if kind == 'account':
        el = Element('error', [['code', '404'], ['type', 'cancel']])
        el.append(_condition('item-not-found'))
        return 'auth', el
    if kind == 'offline':
        el = Element('iq', [['type', 'error']] + ident)
        el.append(_offline(req.get('condition', '1')))
        return 'auth', el
    if kind == 'sasl':
        el = Element('failure', [['xmlns', SASL_NS]])
        if 'offline' in req:
            el.append(_offline(req['offline']))
        else:
            el.add(req.get('condition', 'not-authorized'))
        return 'auth', el
    if kind == 'legacy':
        el = Element('iq', [['type', 'error']] + ident)
        err = el.add('error', [['code', str(req.get('code', '401'))], ['type', 'auth']])
        err.append(_condition(req.get('condition', 'not-authorized')))
        return 'auth', el
    if kind == 'error':
        # A standard stanza error answering the login step's own request.
        el = Element('iq', [['type', 'error']] + ident)
        err = el.add('error', [['type', req.get('error_type', 'cancel')]])
        err.add(req.get('condition', 'service-unavailable'), [['xmlns', STANZAS_NS]])
        return 'roster', el
    if kind == 'raw':
        return 'auth', parse(req['xml'])
    raise ValueError('unknown refusal kind %r' % kind)


def refusal_for(svc, user, stage, trigger):
    """The scripted refusal of this login step as (element, close), or None."""
    req = svc.refusals.get(user)
    if req is None:
        return None
    default_stage, element = build_refusal(req, trigger.get('id') if trigger.name == 'iq' else '')
    if req.get('stage', default_stage) != stage:
        return None
    if req.get('once'):
        del svc.refusals[user]
    return element, bool(req.get('close', False))
