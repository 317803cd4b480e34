"""The service's state: accounts, stored data, scripted answers, sessions, log."""
import itertools

from .faults import Faults
from .xmlnode import bare, jid_parts


class Account:
    def __init__(self, user, password, realname='', cid='', ctype=''):
        self.user, self.password = user, password
        self.realname, self.cid, self.ctype = realname, cid, ctype


class Service:
    def __init__(self, domain):
        self.domain = domain
        self.faults = Faults()
        self._ids = itertools.count(1)
        self.sessions = []          # every open stream, in connection order
        self.session_users = {}     # stream id -> the account it logged in with
        self.demo = None            # demo.Demo with --demo: survives reset
        self.reset()

    def reset(self):
        self.accounts = {}          # user -> Account
        self.rosters = {}           # user -> roster.Roster
        self.vcards = {}            # user -> Element (vCard), or its request until fetched (vcard.card)
        self.private = {}           # user -> {(name, xmlns): Element}
        self.offline = {}           # user -> [Element message]
        self.canned = []            # scripted iq answers, see control
        self.refusals = {}          # user -> refusal request
        self.faults.reset()
        self.log = []               # received elements
        self.sent = []              # written elements
        self._seq = itertools.count(1)

    def new_id(self, prefix='s'):
        return '%s%d' % (prefix, next(self._ids))

    # accounts and JIDs
    def account_of(self, jid):
        """The account a JID of this domain names, or None."""
        node, domain, _ = jid_parts(jid)
        if domain != self.domain:
            return None
        return self.accounts.get(node)

    def user_jid(self, user):
        return '%s@%s' % (user, self.domain)

    # sessions
    def bound_sessions(self, user):
        return [s for s in self.sessions if s.user == user and s.resource and not s.closing]

    def session_for(self, jid):
        """Sessions addressed by a full JID (one) or a bare JID (all of the user)."""
        node, domain, resource = jid_parts(jid)
        if domain != self.domain or not node:
            return []
        found = self.bound_sessions(node)
        if resource:
            found = [s for s in found if s.resource == resource]
        return found

    # log
    def record(self, session, xml, outgoing=False):
        entry = {'seq': next(self._seq), 'session': session.sid,
                 ('to' if outgoing else 'from'): session.label(), 'xml': xml}
        (self.sent if outgoing else self.log).append(entry)

    def query_log(self, req):
        entries = self.sent if req.get('direction') == 'out' else self.log
        user = req.get('user')
        if user and '@' not in user:
            user = self.user_jid(user)
        since = int(req.get('since', 0))
        out = []
        for e in entries:
            who = e.get('from', e.get('to'))
            if e['seq'] <= since:
                continue
            if user and bare(who) != bare(user) and \
                    self.user_jid(self.session_users.get(e['session'], '')) != bare(user):
                continue
            if 'session' in req and e['session'] != req['session']:
                continue
            if req.get('contains') and req['contains'] not in e['xml']:
                continue
            out.append(e)
        return out
