"""Self-test of the fake service: python3 -B selftest.py (stdlib only, a few seconds)."""
import collections
import base64
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from fakeservice import httpservice, offlinefiles  # noqa: E402
from fakeservice.rawclient import CLOSED, Control, RawClient  # noqa: E402
from fakeservice.xmlnode import StreamParser, parse  # noqa: E402

DOMAIN = 'kx.test'
SASL_NS = 'urn:ietf:params:xml:ns:xmpp-sasl'
STREAMS_NS = 'urn:ietf:params:xml:ns:xmpp-streams'


def start_service(*extra):
    proc = subprocess.Popen([sys.executable, '-B', os.path.join(os.path.dirname(HERE), 'fakeservice.py'),
                             '--domain', DOMAIN] + list(extra),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    ports = json.loads(proc.stdout.readline())
    return proc, ports


SHARED = {}


def setUpModule():
    # One service for every test that uses the control connection; each test
    # starts from a reset.
    SHARED['proc'], SHARED['ports'] = start_service('--watch-stdin')
    SHARED['ctl'] = Control(SHARED['ports']['control'])


def tearDownModule():
    SHARED['ctl'].close()
    proc = SHARED['proc']
    proc.send_signal(signal.SIGTERM)
    proc.wait(5)
    proc.stdin.close()
    proc.stdout.close()


class ServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ports, cls.ctl = SHARED['ports'], SHARED['ctl']

    def setUp(self):
        self.clients = []
        self.assertTrue(self.ctl('reset')['ok'])
        for user in ('alice', 'bob'):
            self.ok('add_account', user=user, password=user + 'pw')

    def tearDown(self):
        for c in self.clients:
            c.close()

    def ok(self, cmd, **req):
        reply = self.ctl(cmd, **req)
        self.assertTrue(reply['ok'], reply)
        return reply

    def client(self):
        c = RawClient(self.ports['xmpp'], DOMAIN)
        self.clients.append(c)
        return c

    def login(self, user, resource='desk', **kw):
        c = self.client()
        c.login(user, user + 'pw', resource, **kw)
        return c

    def assertStreamError(self, c, condition):
        el = c.wait(lambda e: e.name == 'stream:error')
        self.assertIsNotNone(el.child(condition, STREAMS_NS), el)
        self.assertTrue(c.closed())


class Login(ServiceTest):
    def test_features_plain_success_attributes_bind_and_log(self):
        self.ok('add_account', user='carol', password='pw', realname='Carol C', cid='42', ctype='3')
        c = self.client()
        f = c.open()
        self.assertEqual(c.header['id'] != '', True)
        self.assertEqual(c.header['from'], DOMAIN)
        mechs = [m.text for m in f.child('mechanisms', SASL_NS).elements()]
        self.assertEqual(mechs, ['DIGEST-MD5', 'PLAIN'])
        self.assertIsNotNone(f.child('auth', 'http://jabber.org/features/iq-auth'))
        self.assertIsNone(f.child('compression'), 'compression comes after authentication')
        ok = c.plain('carol', 'pw')
        self.assertEqual((ok.name, ok.get('realname'), ok.get('cid'), ok.get('ctype')),
                         ('success', 'Carol C', '42', '3'))
        f = c.open()
        self.assertEqual([e.name for e in f.elements()], ['compression', 'bind', 'session'])
        self.assertEqual(c.bind('desk').get('type'), 'result')
        self.assertEqual(c.jid, 'carol@%s/desk' % DOMAIN)
        log = self.ok('log', user='carol')['log']
        self.assertTrue(any("mechanism='PLAIN'" in e['xml'] for e in log), log)
        self.assertTrue(any("id='bind'" in e['xml'] and e['from'] == 'carol@%s' % DOMAIN for e in log))
        sessions = self.ok('sessions')['sessions']
        self.assertEqual([s['jid'] for s in sessions], ['carol@%s/desk' % DOMAIN])

    def test_plain_rejections(self):
        c = self.client()
        c.open()
        for user, pw, with_domain in (('alice', 'wrong', True), ('nobody', 'x', True), ('alice', 'alicepw', None)):
            if with_domain is None:
                c.send("<auth xmlns='%s' mechanism='PLAIN'>%s</auth>" % (
                    SASL_NS, base64.b64encode(b'alice@other.test\0alicepw').decode()))
                el = c.recv()
            else:
                el = c.plain(user, pw, with_domain)
            self.assertEqual(el.name, 'failure')
        self.assertIsNotNone(c.plain('alice', 'alicepw', with_domain=False).name == 'success')

    def test_digest_md5_verified_both_ways(self):
        c = self.client()
        c.open()
        el, rspauth_ok = c.digest('alice', 'alicepw')
        self.assertEqual(el.name, 'success')
        self.assertTrue(rspauth_ok, 'the service proves it knows the password')
        bad = self.client()
        bad.open()
        el, _ = bad.digest('alice', 'not-the-password')
        self.assertEqual(el.name, 'failure')
        self.assertIsNotNone(el.child('not-authorized'))

    def test_digest_md5_response_must_match_the_challenge(self):
        c = self.client()
        c.open()
        c.send("<auth xmlns='%s' mechanism='DIGEST-MD5'/>" % SASL_NS)
        self.assertEqual(c.recv().name, 'challenge')
        forged = ('username="alice",realm="%s",nonce="forged",cnonce="x",nc=00000001,qop=auth,'
                  'digest-uri="xmpp/%s",response=00,charset=utf-8' % (DOMAIN, DOMAIN))
        c.send("<response xmlns='%s'>%s</response>" % (SASL_NS, base64.b64encode(forged.encode()).decode()))
        self.assertEqual(c.recv().name, 'failure')
        c.send("<response xmlns='%s'>!!!</response>" % SASL_NS)
        self.assertIsNotNone(c.recv().child('malformed-request'))

    def test_legacy_login_digest_and_plain(self):
        c = self.client()
        c.open()
        fields = c.iq('get', "<query xmlns='jabber:iq:auth'><username>alice</username></query>")
        self.assertIsNotNone(fields.child('query').child('digest'))
        import hashlib
        digest = hashlib.sha1((c.header['id'] + 'alicepw').encode()).hexdigest()
        r = c.iq('set', "<query xmlns='jabber:iq:auth'><username>alice</username><resource>old</resource>"
                        "<digest>%s</digest></query>" % digest)
        self.assertEqual(r.get('type'), 'result')
        self.assertEqual(c.iq('get', "<ping xmlns='urn:xmpp:ping'/>", to=DOMAIN).get('type'), 'result')
        p = self.client()
        p.open()
        r = p.iq('set', "<query xmlns='jabber:iq:auth'><username>bob</username><resource>r</resource>"
                        "<password>wrong</password></query>")
        self.assertEqual((r.get('type'), r.child('error').get('code')), ('error', '401'))
        r = p.iq('set', "<query xmlns='jabber:iq:auth'><username>bob</username><resource>r</resource>"
                        "<password>bobpw</password></query>")
        self.assertEqual(r.get('type'), 'result')

    def test_compression_after_authentication(self):
        c = self.client()
        c.open()
        self.assertEqual(c.compress().name, 'failure', 'not before authentication')
        self.assertEqual(c.plain('alice', 'alicepw').name, 'success')
        c.open()
        self.assertEqual(c.compress().name, 'compressed')
        f = c.open()
        self.assertIsNone(f.child('compression'))
        self.assertEqual(c.bind('zip').get('type'), 'result')
        r = c.iq('get', "<query xmlns='jabber:iq:version'/>", to=DOMAIN)
        self.assertEqual(r.child('query').child_text('name'), 'fakeservice')
        self.assertTrue(self.ok('sessions')['sessions'][0]['compressed'])

    def test_pipelined_restart_keeps_following_bytes(self):
        c = self.client()
        c.open()
        token = base64.b64encode(b'\0alice\0alicepw').decode()
        # The auth element and the next stream header arrive in one segment.
        c.send("<auth xmlns='%s' mechanism='PLAIN'>%s</auth><?xml version='1.0'?><stream:stream to='%s' "
               "xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>"
               % (SASL_NS, token, DOMAIN))
        self.assertEqual(c.recv().name, 'success')
        c._new_parser()
        self.assertEqual(c.recv().name, 'stream:features')

    def test_conflict_throws_out_the_older_stream(self):
        first = self.login('alice', 'desk')
        second = self.login('alice', 'desk')
        self.assertStreamError(first, 'conflict')
        self.assertEqual(second.jid, 'alice@%s/desk' % DOMAIN)
        self.assertEqual(second.iq('get', "<ping xmlns='urn:xmpp:ping'/>", to=DOMAIN).get('type'), 'result')

    def test_bad_xml_and_stanzas_before_login(self):
        c = self.client()
        c.open()
        c.send('<message><body>x</message>')
        self.assertStreamError(c, 'not-well-formed')
        c = self.client()
        c.open()
        c.send('<!-- comment -->')
        self.assertStreamError(c, 'restricted-xml')
        c = self.client()
        c.open()
        c.send("<message to='bob@%s'><body>x</body></message>" % DOMAIN)
        self.assertStreamError(c, 'not-authorized')
        c = self.client()
        c.send("<?xml version='1.0'?><stream:stream to='elsewhere.test' xmlns='jabber:client' "
               "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>")
        self.assertStreamError(c, 'host-unknown')

    def test_client_closing_the_stream(self):
        c = self.login('alice')
        c.send('</stream:stream>')
        self.assertTrue(c.closed())
        deadline = time.time() + 2
        while self.ok('sessions')['sessions'] and time.time() < deadline:
            time.sleep(0.01)
        self.assertEqual(self.ok('sessions')['sessions'], [])


class Refusals(ServiceTest):
    def attempt(self, user='alice'):
        c = self.client()
        c.open()
        el = c.plain(user, user + 'pw')
        return c, el

    def test_bind_refusals_carry_bind_and_error_children(self):
        self.ok('refuse', user='alice', kind='bind', conditions=['not-allowed', 'ip-limit'])
        c, el = self.attempt()
        self.assertEqual(el.name, 'success')
        c.open()
        r = c.bind('desk')
        self.assertEqual((r.get('type'), r.get('id')), ('error', 'bind'))
        self.assertIsNotNone(r.child('bind', 'urn:ietf:params:xml:ns:xmpp-bind'))
        self.assertEqual([e.name for e in r.child('error').elements()], ['not-allowed', 'ip-limit'])

    def test_account_offline_and_sasl_refusals_replace_success(self):
        cases = [({'kind': 'account'}, 'error', lambda e: e.get('code') == '404' and e.child('item-not-found')),
                 ({'kind': 'offline', 'condition': '2'}, 'iq',
                  lambda e: e.child('query').child('offline').child_text('condition') == '2'),
                 ({'kind': 'sasl', 'condition': 'temporary-auth-failure'}, 'failure',
                  lambda e: e.child('temporary-auth-failure') is not None),
                 ({'kind': 'raw', 'xml': '<error><ip-limit/></error>'}, 'error',
                  lambda e: e.child('ip-limit') is not None)]
        for req, name, check in cases:
            with self.subTest(req=req):
                self.ok('refuse', user='alice', **req)
                c, el = self.attempt()
                self.assertEqual(el.name, name, el)
                self.assertTrue(check(el), el)
                self.assertFalse(c.closed(0.05), 'the client ends the stream itself')
        self.ok('refuse', user='alice', kind='none')
        self.assertEqual(self.attempt()[1].name, 'success')

    def test_a_raw_refusal_at_the_session_answers_its_request(self):
        xml = ("<iq type='error' id='session'><error type='auth'>"
               "<forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
        self.ok('refuse', user='alice', kind='raw', stage='session', xml=xml)
        c, el = self.attempt()
        self.assertEqual(el.name, 'success')
        c.open()
        self.assertEqual(c.bind('desk').get('type'), 'result')
        c.send("<iq type='set' id='session'><session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>")
        r = c.wait(lambda e: e.name == 'iq' and e.get('id') == 'session')
        self.assertEqual(r.get('type'), 'error')
        self.assertIsNotNone(r.child('error').child('forbidden'))
        self.assertFalse(self.ok('sessions')['sessions'][0]['session'])

    def test_an_error_refusal_answers_the_request_of_its_stage(self):
        # Kind "error" answers the roster request by default, with its id.
        self.ok('refuse', user='alice', kind='error', condition='internal-server-error', error_type='wait')
        c = self.login('alice', 'desk')
        r = c.iq('get', "<query xmlns='jabber:iq:roster'/>")
        self.assertEqual(r.get('type'), 'error')
        self.assertEqual(r.child('error').get('type'), 'wait')
        self.assertIsNotNone(r.child('error').child('internal-server-error'))
        # At the binding, with the binding request's own id.
        self.ok('refuse', user='alice', kind='error', stage='bind', condition='conflict', once=True)
        c, el = self.attempt()
        c.open()
        c.send("<iq type='set' id='b7'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></iq>")
        r = c.wait(lambda e: e.name == 'iq' and e.get('id') == 'b7')
        self.assertEqual((r.get('type'), r.child('error').get('type')), ('error', 'cancel'))
        self.assertIsNotNone(r.child('error').child('conflict'))

    def test_refusal_with_close_and_once(self):
        self.ok('refuse', user='bob', kind='offline', condition='1', close=True, once=True)
        c, el = self.attempt('bob')
        self.assertEqual(el.name, 'iq')
        self.assertTrue(c.closed())
        self.assertEqual(self.attempt('bob')[1].name, 'success')

    def test_unknown_refusal_is_rejected(self):
        self.assertFalse(self.ctl('refuse', user='alice', kind='bogus')['ok'])

    def test_outage_cuts_streams_refuses_then_listens_on_the_same_port(self):
        c = self.login('alice')
        self.assertEqual(self.ok('outage', seconds=30), {'ok': True, 'down': True, 'port': self.ports['xmpp']})
        self.assertTrue(c.closed())
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(('127.0.0.1', self.ports['xmpp']), timeout=2).close()
        self.assertEqual(self.ok('outage', end=True)['down'], False)
        self.login('alice').close()
        # It also ends by itself.
        self.ok('outage', seconds=0.3)
        time.sleep(0.8)
        self.login('bob').close()
        self.assertFalse(self.ctl('outage', seconds=0)['ok'])


class Rosters(ServiceTest):
    def test_roster_with_ver_itemtop_attributes_and_pushes(self):
        self.ok('set_roster', user='alice', ver='7', items=[
            {'jid': 'bob@%s' % DOMAIN, 'name': 'Bob', 'subscription': 'both',
             'attrs': {'mobile': '123', 'itemtop': '2'},
             'groups': [{'name': 'Friends', 'itemtop': 3}, 'Work']},
            {'xml': "<item jid='x@%s' subscription='to' ask='subscribe'/>" % DOMAIN}])
        c = self.login('alice')
        r = c.iq('get', "<query xmlns='jabber:iq:roster'/>")
        q = r.child('query', 'jabber:iq:roster')
        self.assertEqual(q.get('ver'), '7')
        bob, x = q.elements()
        self.assertEqual((bob.get('name'), bob.get('mobile'), bob.get('itemtop')), ('Bob', '123', '2'))
        self.assertEqual([(g.text, g.get('itemtop')) for g in bob.elements()], [('Friends', '3'), ('Work', '')])
        self.assertEqual(x.get('ask'), 'subscribe')
        # Asking with the current version gets an empty result.
        self.assertIsNone(c.iq('get', "<query xmlns='jabber:iq:roster' ver='7'/>").child('query'))
        self.assertEqual(self.ok('roster_push', user='alice', item={'jid': 'new@%s' % DOMAIN})['ver'], '8')
        push = c.wait(lambda e: e.get('type') == 'set')
        self.assertEqual(push.child('query').get('ver'), '8')
        self.assertEqual(push.child('query').first().get('jid'), 'new@%s' % DOMAIN)
        c.send("<iq type='result' id='%s'/>" % push.get('id'))
        # A client's own change is answered and pushed back.
        c.send("<iq type='set' id='r1'><query xmlns='jabber:iq:roster'><item jid='new@%s' name='N'>"
               "<group>G</group></item></query></iq>" % DOMAIN)
        got = c.drain(0.3)
        self.assertEqual([(e.get('type'), e.get('id') == 'r1') for e in got], [('result', True), ('set', False)])
        self.assertEqual(got[1].child('query').first().get('name'), 'N')

    def test_private_storage_and_delimiter(self):
        self.ok('set_private', user='alice', delimiter='::')
        c = self.login('alice')
        r = c.iq('get', "<query xmlns='jabber:iq:private'><roster xmlns='roster:delimiter'/></query>")
        self.assertEqual(r.child('query').child('roster').text, '::')
        c.iq('set', "<query xmlns='jabber:iq:private'><bm xmlns='storage:x'><a/></bm></query>")
        r = c.iq('get', "<query xmlns='jabber:iq:private'><bm xmlns='storage:x'/></query>")
        self.assertIsNotNone(r.child('query').child('bm').child('a'))
        r = c.iq('get', "<query xmlns='jabber:iq:private'><none xmlns='n:s'/></query>")
        self.assertEqual(r.child('query').child('none').children, [])


class VCards(ServiceTest):
    def test_fetch_with_headpic_sibling_is_answered(self):
        self.ok('set_vcard', user='bob', fields={
            'uid': '9001', 'pic_ver': '5', 'FN': 'Bob B', 'TITLE': 'Engineer',
            'ORG': {'ORGNAME': 'Org', 'ORGUNIT': ['Dev'], 'ORGPATH': ['Org/Dev', 'Org']},
            'TEL': [{'NUMBER': '1', 'types': ['WORK', 'VOICE']}]})
        c = self.login('alice')
        r = c.iq('get', "<vCard xmlns='vcard-temp'/><headpic>no</headpic>", to='bob@%s' % DOMAIN)
        self.assertEqual((r.get('type'), r.get('from')), ('result', 'bob@%s' % DOMAIN))
        card = r.child('vCard', 'vcard-temp')
        self.assertEqual((card.get('uid'), card.get('pic_ver'), card.child_text('FN')), ('9001', '5', 'Bob B'))
        self.assertEqual([p.text for p in card.child('ORG').elements() if p.name == 'ORGPATH'], ['Org/Dev', 'Org'])
        self.assertEqual([e.name for e in card.child('TEL').elements()], ['NUMBER', 'WORK', 'VOICE'])
        # Own card: empty at first, then what was stored.
        self.assertEqual(c.iq('get', "<vCard xmlns='vcard-temp'/>").child('vCard').children, [])
        c.iq('set', "<vCard xmlns='vcard-temp'><DESC>d</DESC></vCard>")
        self.assertEqual(c.iq('get', "<vCard xmlns='vcard-temp'/><headpic>no</headpic>")
                         .child('vCard').child_text('DESC'), 'd')
        r = c.iq('get', "<vCard xmlns='vcard-temp'/><headpic>no</headpic>", to='bob@%s/offline' % DOMAIN)
        self.assertEqual((r.get('from'), r.child('vCard').child_text('TITLE')), ('bob@%s/offline' % DOMAIN, 'Engineer'))
        r = c.iq('get', "<vCard xmlns='vcard-temp'/>", to='nobody@%s' % DOMAIN)
        self.assertIsNotNone(r.child('error').child('item-not-found'))


class Routing(ServiceTest):
    def setUp(self):
        super().setUp()
        for me, other in (('alice', 'bob'), ('bob', 'alice')):
            self.ok('set_roster', user=me, items=[{'jid': '%s@%s' % (other, DOMAIN), 'subscription': 'both'}])

    def test_presence_broadcast_and_messages_unchanged(self):
        a = self.login('alice', 'desk')
        b = self.login('bob', 'lap', compress=True)
        a.send("<presence><priority>5</priority><version>2.1</version></presence>")
        b.send('<presence/>')
        p = b.wait(lambda e: e.name == 'presence')
        self.assertEqual((p.get('from'), p.child_text('priority'), p.child_text('version')),
                         (a.jid, '5', '2.1'))
        self.assertEqual(a.wait(lambda e: e.name == 'presence').get('from'), b.jid)
        chat = ("<message type='chat' to='%s' id='m1' seq_id='77' picserver='10.0.0.1:80'>"
                "<body>hi</body><thread>t</thread><x xmlns='jabber:x:event'><composing/></x></message>" % b.jid)
        a.send(chat)
        m = b.wait(lambda e: e.name == 'message')
        expected = parse(chat)
        expected.set('from', a.jid)
        expected.add('systime', text=m.child_text('systime'))
        self.assertEqual(m.to_xml(), expected.to_xml())
        self.assertRegex(m.child_text('systime'), r'^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$')
        notice = ("<message type='chat' from='spoofed' to='bob@%s' seq_id='78'><body>f</body>"
                  "<offlinefile object='o' filetype='2' filename='a.txt'>keepdata</offlinefile></message>" % DOMAIN)
        a.send(notice)
        m = b.wait(lambda e: e.name == 'message')
        self.assertEqual((m.get('from'), m.get('seq_id')), (a.jid, '78'))
        self.assertEqual(m.child('offlinefile').get('filename'), 'a.txt')
        b.send('<presence type="unavailable"/>')
        self.assertEqual(a.wait(lambda e: e.name == 'presence').get('type'), 'unavailable')

    def test_groupchat_with_resource_child_and_offline_delivery(self):
        self.ok('add_group', jid='room@group.%s' % DOMAIN, members=['alice', 'bob'])
        a = self.login('alice')
        b = self.login('bob')
        a.send("<message type='groupchat' to='room@group.%s' seq_id='1' picserver='p'><body>all</body>"
               "<resource>desk</resource></message>" % DOMAIN)
        m = b.wait(lambda e: e.name == 'message')
        self.assertEqual((m.get('type'), m.child_text('resource'), m.get('picserver')), ('groupchat', 'desk', 'p'))
        self.assertEqual([e for e in a.drain(0.1) if e.name == 'message'], [])
        b.close()
        time.sleep(0.05)
        a.send("<message type='chat' to='bob@%s'><body>later</body></message>" % DOMAIN)
        a.send("<message type='chat' to='nobody@%s'><body>x</body></message>" % DOMAIN)
        self.assertEqual(a.wait(lambda e: e.name == 'message').get('type'), 'error')
        b = self.login('bob', 'again')
        b.send('<presence/>')
        m = b.wait(lambda e: e.name == 'message')
        self.assertEqual((m.child_text('body'), m.child('delay') is not None), ('later', True))
        self.assertIsNotNone(m.child('msg-offline'))
        self.assertTrue(m.child_text('systime'))

    def test_service_time_and_confirmation_knob(self):
        a = self.login('alice')
        b = self.login('bob')
        chat = "<message type='chat' to='%s' seq_id='%s'><body>hi</body><systime>forged</systime></message>"
        a.send(chat % (b.jid, 's1'))
        m = b.wait(lambda e: e.name == 'message')
        self.assertEqual(len([c for c in m.elements() if c.name == 'systime']), 1)
        self.assertNotEqual(m.child_text('systime'), 'forged')
        self.assertEqual([e for e in a.drain(0.1) if e.name == 'message'], [], 'no confirmation by default')

        self.assertEqual(self.ok('routing', confirm=True, systime='2024-05-06 07:08:09')['routing'],
                         {'confirm': True, 'systime': '2024-05-06 07:08:09', 'lose': 0, 'receipts': False})
        a.send(chat % (b.jid, 's2'))
        self.assertEqual(b.wait(lambda e: e.name == 'message').child_text('systime'), '2024-05-06 07:08:09')
        c = a.wait(lambda e: e.name == 'message')
        self.assertEqual((c.get('from'), c.get('to'), c.get('seq_id'), c.child('body')),
                         (DOMAIN, a.jid, 's2', None))
        self.assertEqual((c.child('confirm').xmlns, c.child_text('systime')),
                         ('netvela:confirm:message', '2024-05-06 07:08:09'))
        a.send("<message type='chat' to='%s'><body>no seq_id</body></message>" % b.jid)
        b.wait(lambda e: e.name == 'message')
        self.assertEqual([e for e in a.drain(0.1) if e.name == 'message'], [])
        self.assertFalse(self.ctl('routing', confirm='yes')['ok'])
        self.ok('reset')
        self.assertEqual(self.ok('routing')['routing'],
                         {'confirm': False, 'systime': '', 'lose': 0, 'receipts': False})

    def test_lines_sent_at_a_rate_and_unreceipted_lines_kept(self):
        """send_lines writes an account's lines to the recipient's streams;
        with the "receipts" knob a line its stream did not receipt by the
        stream's end comes again, marked, at the next first presence, ahead of
        what was stored meanwhile; without the knob it does not."""
        receipt = "<message to='bob@%s/vudaz2008' seq_id='%s'><confirm xmlns='netvela:confirm:message'/></message>"

        def lines(c, count):
            got = []
            while len(got) < count:
                got.append(c.wait(lambda e: e.name == 'message' and e.child('body') is not None))
            return got

        for knob in (False, True):
            self.ok('reset')
            for user in ('alice', 'bob'):
                self.ok('add_account', user=user, password=user + 'pw')
            self.assertEqual(self.ok('routing', receipts=knob)['routing']['receipts'], knob)
            a = self.login('alice')
            a.send('<presence/>')
            started = time.time()
            ids = self.ok('send_lines', **{'from': 'bob', 'to': 'alice', 'count': 3, 'rate': 20})['ids']
            got = lines(a, 3)
            self.assertGreater(time.time() - started, 0.09, 'three lines at 20 a second take 0.1 s')
            self.assertEqual([(m.get('seq_id'), m.get('from'), m.get('type'), m.child_text('body')) for m in got],
                             [(i, 'bob@%s/vudaz2008' % DOMAIN, 'chat', 'line %d' % (n + 1))
                              for n, i in enumerate(ids)])
            a.send(receipt % (DOMAIN, ids[0]))
            a.send('</stream:stream>')
            self.assertTrue(a.closed())
            later = self.ok('send_lines', **{'from': 'bob', 'to': 'alice', 'count': 1, 'rate': 50})['ids']
            deadline = time.time() + 5
            while self.ok('line_report', user='alice')['sending'] and time.time() < deadline:
                time.sleep(0.01)
            report = self.ok('line_report', user='alice')
            self.assertEqual((report['passed'], report['receipted'], report['kept']),
                             (ids, ids[:1], ids[1:] if knob else []))
            a = self.login('alice', 'again')
            a.send('<presence/>')
            again = lines(a, 3 if knob else 1)
            self.assertEqual([m.get('seq_id') for m in again], (ids[1:] if knob else []) + later)
            for m in again:
                self.assertEqual(len([c for c in m.elements() if c.name == 'msg-offline']), 1)
            self.assertEqual(self.ok('line_report', user='alice', clear=True)['passed'], ids + [m.get('seq_id')
                                                                                               for m in again])
            self.assertEqual(self.ok('line_report', user='alice')['passed'], [])
        self.ok('send_lines', **{'from': 'bob', 'to': 'alice', 'count': 1000, 'rate': 100})
        deadline = time.time() + 5
        while not self.ok('line_report', user='alice')['passed'] and time.time() < deadline:
            time.sleep(0.01)
        sent = self.ok('send_lines', stop=True)['sent']
        self.assertTrue(0 < sent < 1000, sent)
        self.assertEqual(self.ok('line_report', user='alice')['sending'], 0)
        time.sleep(0.05)
        self.assertEqual(len(self.ok('line_report', user='alice')['passed']), sent)
        for bad in ({'from': 'nobody', 'to': 'alice'}, {'from': 'bob', 'to': 'alice', 'rate': 0},
                    {'from': 'bob', 'to': 'alice', 'type': 'headline'}):
            self.assertFalse(self.ctl('send_lines', **bad)['ok'], bad)
        self.assertFalse(self.ctl('routing', receipts=1)['ok'])

    def test_iq_between_clients_and_unhandled_iq(self):
        a = self.login('alice')
        b = self.login('bob')
        a.send("<iq type='get' id='v1' to='%s'><query xmlns='jabber:iq:version'/></iq>" % b.jid)
        q = b.wait(lambda e: e.name == 'iq')
        self.assertEqual(q.get('from'), a.jid)
        b.send("<iq type='result' id='v1' to='%s'><query xmlns='jabber:iq:version'><name>n</name></query></iq>" % a.jid)
        self.assertEqual(a.wait(lambda e: e.get('id') == 'v1').child('query').child_text('name'), 'n')
        r = a.iq('set', "<query xmlns='urn:unknown'/>")
        self.assertIsNotNone(r.child('error').child('service-unavailable'))
        r = a.iq('get', "<query xmlns='jabber:iq:version'/>", to='bob@%s/gone' % DOMAIN)
        self.assertEqual(r.get('type'), 'error')


GD = 'group.' + DOMAIN
GROUP_NS = 'netvela:im:group'
TIME = '2024-05-06 07:08:09'


def _occupant(gid, nick, user):
    return '%s@%s/%s::%s' % (gid, GD, nick, user)


class GroupService(ServiceTest):
    def setUp(self):
        super().setUp()
        self.ok('add_account', user='carol', password='carolpw', realname='Carol C')
        self.ok('routing', systime=TIME)
        self.ok('group_set', id='g1', name='Team', public='1', auth='0', maxnum='200', version='4',
                members=[{'user': 'alice', 'nick': 'Ann', 'recvset': '1', 'jointime': '2020-01-02 03:04:05'},
                         {'user': 'bob', 'nick': 'Bob', 'jointime': '2021-01-01 00:00:00'}])

    def ask(self, c, typ, to, query, ident='q1', frm=None):
        c.send("<iq type='%s' id='%s' to='%s'%s><query xmlns='%s' %s</iq>"
               % (typ, ident, to, " from='%s'" % frm if frm else '', GROUP_NS, query))
        return c.wait(lambda e: e.name == 'iq' and e.get('id') == ident)

    def test_list_configuration_and_creation_answers(self):
        a = self.login('alice')
        r = self.ask(a, 'get', GD, "action='list' cond='digest'/>", frm='alice@%s/vudaz2008' % DOMAIN)
        self.assertEqual(r.to_xml(), (
            "<iq type='result' id='q1' from='{gd}' to='{me}'><query xmlns='netvela:im:group' action='list' "
            "cond='digest'><group groupid='g1' name='Team' maxnum='200' join_num='2'><x xmlns='jabber:x:data' "
            "type='result'><field var='group#jointime'><value>2020-01-02 03:04:05</value></field></x>"
            "<item jid='alice@{d}' role='owner' nick='Ann'><field var='groupuser#recvset'><value>1</value>"
            "</field></item></group></query></iq>").format(gd=GD, me=a.jid, d=DOMAIN))
        r = self.ask(a, 'get', 'g1@' + GD, "action='configuration' operate='get'/>")
        self.assertEqual(r.to_xml(), (
            "<iq type='result' id='q1' from='g1@{gd}' to='{me}'><query xmlns='netvela:im:group' "
            "action='configuration' operate='get'><x xmlns='jabber:x:data' type='result'>"
            "<field var='group#name'><value>Team</value></field><field var='group#public'><value>1</value></field>"
            "<field var='group#auth'><value>0</value></field><field var='group#jointime'>"
            "<value>2020-01-02 03:04:05</value></field></x><x type='users'>"
            "<item jid='alice@{d}' nick='Ann' role='owner' subscription='subscribed'/>"
            "<item jid='bob@{d}' nick='Bob' role='member' subscription='subscribed'/></x>"
            "<version>4</version></query></iq>").format(gd=GD, me=a.jid, d=DOMAIN))
        # Creation: a unique id, then the configuration set from the occupant address.
        r = self.ask(a, 'get', GD, "action='unique'/>")
        gid = r.child('query').child_text('groupid')
        self.assertEqual(r.to_xml(), "<iq type='result' id='q1' from='%s' to='%s'><query xmlns='%s' "
                         "action='unique'><groupid>%s</groupid></query></iq>" % (GD, a.jid, GROUP_NS, gid))
        self.assertNotEqual(self.ask(a, 'get', GD, "action='unique'/>").child('query').child_text('groupid'), gid)
        form = ("action='configuration' operate='set'><x xmlns='jabber:x:data' type='submit'><field "
                "var='group#name'><value>New</value></field></x></query>")
        r = self.ask(a, 'set', '%s@%s' % (gid, GD), form, frm=_occupant(gid, 'Annie', 'alice'))
        self.assertEqual(r.to_xml(), (
            "<iq type='result' id='q1' from='{g}@{gd}' to='{me}'><query xmlns='netvela:im:group' "
            "action='configuration' operate='set'><x xmlns='jabber:x:data' type='result'><field var='group#name'>"
            "<value>New</value></field></x></query></iq>").format(g=gid, gd=GD, me=a.jid))
        r = self.ask(a, 'get', GD, "action='list' cond='digest'/>")
        item = [g for g in r.child('query').elements() if g.get('groupid') == gid][0].child('item')
        self.assertEqual((item.get('role'), item.get('nick')), ('owner', 'Annie'))
        # Refusals: again the same id, an unknown group, a non-member, a member's drop, no query.
        b = self.login('bob')
        for c, typ, to, q, condition in (
                (a, 'set', '%s@%s' % (gid, GD), form, 'conflict'),
                (a, 'get', 'nope@' + GD, "action='configuration' operate='get'/>", 'item-not-found'),
                (self.login('carol'), 'get', 'g1@' + GD, "action='configuration' operate='get'/>", 'forbidden'),
                (b, 'set', 'g1@' + GD, "action='configuration' operate='drop'><x xmlns='jabber:x:data'/></query>",
                 'forbidden'),
                (a, 'get', GD, "action='bogus'/>", 'bad-request')):
            with self.subTest(condition=condition, to=to):
                r = self.ask(c, typ, to, q)
                self.assertEqual((r.get('type'), r.get('from'), r.child('query').get('action')),
                                 ('error', to, q.split("'")[1]))
                self.assertIsNotNone(r.child('error').child(condition))

    def test_modify_and_drop_notify_the_members(self):
        a = self.login('alice')
        b = self.login('bob')
        r = self.ask(a, 'set', 'g1@' + GD, "action='configuration' operate='modify'><x xmlns='jabber:x:data' "
                     "type='submit'><field var='group#name'><value>Crew</value></field><field var='group#public'>"
                     "<value>1</value></field></x></query>", frm=_occupant('g1', 'Ann', 'alice'))
        self.assertEqual(r.child('query').to_xml(), "<query xmlns='netvela:im:group' action='configuration' "
                         "operate='modify'><x xmlns='jabber:x:data' type='result'><field var='group#name'>"
                         "<value>Crew</value></field><field var='group#public'><value>1</value></field></x></query>")
        # Only what changed is announced, one notification per field, to every member.
        for c in (a, b):
            n = c.wait(lambda e: e.name == 'message')
            self.assertEqual(n.to_xml(), (
                "<message type='groupchat' from='g1@{gd}' to='{me}'><subject>GROUP/INFO</subject>"
                "<body>The group name was changed</body><x xmlns='jabber:x:data' type='result'><item>"
                "<field var='group#name'><value>Crew</value></field></item></x><systime>{t}</systime></message>"
            ).format(gd=GD, me=c.jid, t=TIME))
            self.assertEqual([e for e in c.drain(0.1) if e.name == 'message'], [])
        self.ask(a, 'set', 'g1@' + GD, "action='configuration' operate='drop'><x xmlns='jabber:x:data' "
                 "type='submit'/></query>")
        n = b.wait(lambda e: e.name == 'message')
        self.assertEqual(n.child('x').child('item').child('field').get('var'), 'group#drop')
        r = self.ask(a, 'get', GD, "action='list' cond='digest'/>")
        self.assertEqual(r.child('query').elements(), [])

    def test_invitation_answer_removal_and_exit(self):
        a = self.login('alice')
        b = self.login('bob')
        c = self.login('carol')
        invite = ("action='invite'><item jid='carol@{d}' subscription='subscribe' nick='Carol C'/><group "
                  "name='Team'><field var='remark'>join us</field></group></query>").format(d=DOMAIN)
        r = self.ask(a, 'set', 'g1@%s/::carol' % GD, invite, frm=_occupant('g1', 'Ann', 'alice'))
        self.assertEqual((r.get('type'), r.get('from')), ('result', 'g1@%s/::carol' % GD))
        push = c.wait(lambda e: e.name == 'iq')
        self.assertEqual(push.to_xml(), (
            "<iq type='set' id='{id}' from='g1@{gd}/Ann::alice' to='{me}'><query xmlns='netvela:im:group' "
            "action='invite'><item jid='carol@{d}' subscription='subscribe' nick='Carol C'/><group name='Team'>"
            "<field var='remark'>join us</field></group></query></iq>"
        ).format(id=push.get('id'), gd=GD, me=c.jid, d=DOMAIN))
        # Invited, not yet a member: listed with subscription "subscribe".
        items = self.ask(a, 'get', 'g1@' + GD, "action='configuration' operate='get'/>").child('query') \
            .elements()[1].elements()
        self.assertEqual([(i.get('jid'), i.get('subscription')) for i in items][-1],
                         ('carol@%s' % DOMAIN, 'subscribe'))
        answer = ("<iq type='result' id='x9' from='g1@{gd}/::carol' to='g1@{gd}/Ann::alice'><query "
                  "xmlns='netvela:im:group' action='invite'><item jid='carol@{d}' subscription='subscribed' "
                  "nick='Carol C'/><group name='Team'><field var='remark'/></group></query></iq>"
                  ).format(gd=GD, d=DOMAIN)
        c.send(answer)
        got = a.wait(lambda e: e.name == 'iq')
        self.assertEqual((got.get('type'), got.get('from'), got.get('to')),
                         ('result', _occupant('g1', 'Carol C', 'carol'), a.jid))
        self.assertEqual(got.child('query').child('item').get('subscription'), 'subscribed')
        for x in (a, b, c):
            join = x.wait(lambda e: e.name == 'message')
            self.assertEqual(join.to_xml(), (
                "<message type='groupchat' from='g1@{gd}' to='{me}'><subject>GROUP/JOIN</subject>"
                "<body>A member joined the group</body><x xmlns='jabber:x:data' type='result'><item "
                "jid='carol@{d}' subscription='subscribed'><field var='groupuser#nick'><value>Carol C</value>"
                "</field></item></x><systime>{t}</systime></message>").format(gd=GD, me=x.jid, d=DOMAIN, t=TIME))
        # Removal: a push to the removed member, a leave notice to the others.
        remove = ("action='remove'><item jid='carol@{d}' subscription='unsubscribe' nick='Carol C'/>"
                  "<group name='Team'><field var='remark'/></group></query>").format(d=DOMAIN)
        self.assertEqual(self.ask(b, 'set', 'g1@%s/::carol' % GD, remove).get('type'), 'error', 'owners only')
        self.assertEqual(self.ask(a, 'set', 'g1@%s/::carol' % GD, remove).get('type'), 'result')
        push = c.wait(lambda e: e.name == 'iq')
        self.assertEqual((push.get('type'), push.get('from'), push.child('query').get('action'),
                          push.child('query').child('item').get('subscription')),
                         ('set', _occupant('g1', 'Ann', 'alice'), 'remove', 'unsubscribe'))
        leave = b.wait(lambda e: e.name == 'message')
        self.assertEqual(leave.child('x').child('item').get('subscription'), 'unsubscribed')
        self.assertEqual([e for e in c.drain(0.1) if e.name == 'message'], [])
        # A refusal reaches the inviter and adds no one; an answer without an invitation is ignored.
        self.ok('group_push', id='g1', action='invite', user='carol')
        c.wait(lambda e: e.name == 'iq')
        c.send(answer.replace("'subscribed'", "'unsubscribed'"))
        got = a.wait(lambda e: e.name == 'iq')
        self.assertEqual(got.child('query').child('item').get('subscription'), 'unsubscribed')
        c.send(answer)
        self.assertEqual(a.drain(0.1), [])
        self.ask(b, 'set', 'g1@' + GD, "action='exit'><item jid='bob@%s' subscription='unsubscribe' nick='Bob'/>"
                 "<group name='Team'><field var='remark'/></group></query>" % DOMAIN)
        leave = a.wait(lambda e: e.name == 'message')
        self.assertEqual(leave.child('x').child('item').get('jid'), 'bob@%s' % DOMAIN)
        counts = self.ok('group_requests')['requests']
        self.assertEqual((counts[GROUP_NS + '/invite'], counts[GROUP_NS + '/remove'], counts[GROUP_NS + '/exit']),
                         (4, 2, 1))

    def test_group_text_fan_out_and_offline_storage(self):
        self.ok('group_set', id='g1', name='Team', members=[
            {'user': 'alice', 'nick': 'Ann'}, {'user': 'bob', 'nick': 'Bob'}, {'user': 'carol'}])
        a = self.login('alice')
        a2 = self.login('alice', 'lap')
        b = self.login('bob')
        sent = ("<message from='g1@{gd}/Whoever::alice' to='g1@{gd}' type='groupchat' seq_id='m1' "
                "picserver='10.0.0.1:80'><resource>vudaz2008</resource><body>hi all</body><subject/></message>"
                ).format(gd=GD)
        a.send(sent)
        for c in (b, a2):
            m = c.wait(lambda e: e.name == 'message')
            self.assertEqual(m.to_xml(), (
                "<message from='g1@{gd}/Ann::alice' to='g1@{gd}' type='groupchat' seq_id='m1' "
                "picserver='10.0.0.1:80' fromnick='Ann'><resource>vudaz2008</resource><body>hi all</body>"
                "<subject/><systime>{t}</systime></message>").format(gd=GD, t=TIME))
        self.assertEqual([e for e in a.drain(0.1) if e.name == 'message'], [], 'not back to the sending stream')
        # Carol had no stream: hers waits for her first presence.
        c = self.login('carol')
        self.assertEqual([e for e in c.drain(0.1) if e.name == 'message'], [])
        c.send('<presence/>')
        m = c.wait(lambda e: e.name == 'message')
        self.assertEqual((m.get('from'), m.get('to'), m.get('fromnick'), m.child_text('systime')),
                         (_occupant('g1', 'Ann', 'alice'), 'g1@' + GD, 'Ann', TIME))
        self.assertIsNotNone(m.child('msg-offline'))
        # A receipt to the group's address ends at the service.
        b.send("<message to='g1@%s' seq_id='m1'><confirm xmlns='netvela:confirm:message'/></message>" % GD)
        self.assertEqual(b.drain(0.1), [])
        # Echo knob: back to the sender as well. Strangers and unknown groups are refused.
        self.ok('group_knobs', echo=True)
        a.send(sent)
        self.assertEqual(a.wait(lambda e: e.name == 'message').get('seq_id'), 'm1')
        b.wait(lambda e: e.name == 'message')
        self.ok('group_set', id='g1', members=['alice'])
        for to, condition in (('g1@' + GD, 'forbidden'), ('nope@' + GD, 'item-not-found')):
            b.send(sent.replace("to='g1@%s'" % GD, "to='%s'" % to))
            err = b.wait(lambda e: e.name == 'message')
            self.assertEqual(err.get('type'), 'error')
            self.assertIsNotNone(err.child('error').child(condition), condition)

    def test_member_settings_and_control_notifications(self):
        a = self.login('alice')
        b = self.login('bob')
        setting = ("action='user' operate='modifyrole'><x xmlns='jabber:x:data' type='submit'><item "
                   "jid='bob@{d}' role='member'><field var='groupuser#role'><value>owner</value></field></item>"
                   "</x></query>").format(d=DOMAIN)
        self.assertEqual(self.ask(b, 'set', 'g1@' + GD, setting).get('type'), 'error', 'owners only')
        self.assertEqual(self.ask(a, 'set', 'g1@' + GD, setting).get('type'), 'result')
        n = b.wait(lambda e: e.name == 'message')
        self.assertEqual(n.to_xml(), (
            "<message type='groupchat' from='g1@{gd}/Ann::alice' to='g1@{gd}/Bob::bob'><subject>GROUP/USER"
            "</subject><body>A member role was changed</body><x xmlns='jabber:x:data' type='result'><item "
            "jid='bob@{d}'><field var='groupuser#role'><value>owner</value></field></item></x>"
            "<systime>{t}</systime></message>").format(gd=GD, d=DOMAIN, t=TIME))
        self.assertEqual(a.wait(lambda e: e.name == 'message').get('to'), _occupant('g1', 'Bob', 'bob'))
        roles = {i.get('jid').split('@')[0]: i.get('role') for i in self.ask(
            a, 'get', 'g1@' + GD, "action='configuration' operate='get'/>").child('query').elements()[1].elements()}
        self.assertEqual(roles, {'alice': 'member', 'bob': 'owner'})
        # A member's own receive setting and nick.
        self.ask(a, 'set', 'g1@' + GD, ("action='user' operate='modify'><x xmlns='jabber:x:data' type='submit'>"
                                        "<item jid='alice@{d}' role='member'><field var='groupuser#nick'><value>A"
                                        "</value></field><field var='groupuser#recvset'><value>0</value></field>"
                                        "</item></x></query>").format(d=DOMAIN))
        n = b.wait(lambda e: e.name == 'message')
        self.assertEqual((n.get('from'), n.get('to'), n.child('x').child('item').child('field').get('var')),
                         (_occupant('g1', 'A', 'alice'), _occupant('g1', 'A', 'alice'), 'groupuser#recvset'))
        # By control: a notification with a seq_id, only to one member, and without changing the state.
        self.assertEqual(self.ok('group_notify', id='g1', kind='info', var='group#name', value='X', seq_id='s1',
                                 to=['bob'], apply=False, body='renamed')['sent'], 1)
        n = b.wait(lambda e: e.name == 'message')
        self.assertEqual((n.get('seq_id'), n.child_text('body'), n.child_text('subject')),
                         ('s1', 'renamed', 'GROUP/INFO'))
        self.assertEqual(self.ok('group_notify', id='g1', kind='join', user='carol', subscription='subscribed',
                                 nick='Cee')['sent'], 2)
        self.assertEqual(b.wait(lambda e: e.name == 'message').child('x').child('item').get('jid'),
                         'carol@%s' % DOMAIN)
        self.assertEqual(self.ask(a, 'get', 'g1@' + GD, "action='configuration' operate='get'/>")
                         .child('query').child('x', 'jabber:x:data').child('field').child_text('value'), 'Team')
        for bad in ({'id': 'g1', 'kind': 'nope'}, {'id': 'none', 'kind': 'info', 'var': 'group#name'},
                    {'id': 'g1', 'kind': 'info', 'var': 'group#x'}, {'id': 'g1', 'kind': 'join', 'user': 'x'},
                    {'id': 'g1', 'kind': 'user', 'var': 'groupuser#role', 'from': 'alice'}):
            with self.subTest(bad=bad):
                self.assertFalse(self.ctl('group_notify', **bad)['ok'])
        for bad in ({'id': 'a@b'}, {'id': 'g', 'members': [3]}, {'id': 'g', 'members': 'alice'},
                    {'id': 'g', 'members': [{'user': 'a', 'nick': 5}]}, {'id': 'gone', 'remove': True}):
            with self.subTest(bad=bad):
                self.assertFalse(self.ctl('group_set', **bad)['ok'])

    def test_knobs_delay_withhold_error_spoof_and_counters(self):
        a = self.login('alice')
        cfg = "action='configuration' operate='get'/>"
        state = self.ok('group_knobs', delay_ms={GROUP_NS + '/configuration': 1000}, never=[GROUP_NS + '/unique'],
                        no_members=[GROUP_NS + '/configuration'], spoof={GROUP_NS + '/list': 'mallory@' + DOMAIN},
                        error={'netvela:discussion:list': 'internal-server-error'})['knobs']
        self.assertEqual(state['echo'], False)
        start = time.time()
        a.send("<iq type='get' id='late' to='g1@%s'><query xmlns='%s' %s</iq>" % (GD, GROUP_NS, cfg))
        a.send("<iq type='get' id='early' to='%s'><query xmlns='%s' action='list' cond='digest'/></iq>" % (GD, GROUP_NS))
        # The delayed answer holds nothing else up: the list's comes first,
        # and the delayed one never early.
        first = a.wait(lambda e: e.get('id') in ('early', 'late'))
        self.assertEqual(first.get('id'), 'early', 'a delayed answer holds nothing else up')
        self.assertEqual(first.get('from'), 'mallory@' + DOMAIN, 'spoofed')
        late = a.wait(lambda e: e.get('id') == 'late')
        self.assertGreaterEqual(time.time() - start, 0.98)
        self.assertEqual([x.get('xmlns') for x in late.child('query').elements() if x.name == 'x'],
                         ['jabber:x:data'], 'no member list')
        a.send("<iq type='get' id='u' to='%s'><query xmlns='%s' action='unique'/></iq>" % (GD, GROUP_NS))
        self.assertEqual(a.drain(0.2), [])
        a.send("<iq type='get' id='dl' to='%s'><query xmlns='netvela:discussion:list'/></iq>" % DOMAIN)
        self.assertIsNotNone(a.wait(lambda e: e.get('id') == 'dl').child('error').child('internal-server-error'))
        self.assertEqual(self.ok('group_requests', clear=True)['requests'],
                         {GROUP_NS + '/configuration': 1, GROUP_NS + '/list': 1, GROUP_NS + '/unique': 1,
                          'netvela:discussion:list': 1})
        self.assertEqual(self.ok('group_requests')['requests'], {})
        for bad in ({'delay_ms': {'urn:x': 1}}, {'delay_ms': {GROUP_NS + '/list': -1}}, {'never': GROUP_NS},
                    {'spoof': {GROUP_NS + '/list': 3}}, {'echo': 'yes'}, {'no_members': ['list']},
                    {'echo': True, 'error': {'nope': 'x'}}):
            with self.subTest(bad=bad):
                self.assertFalse(self.ctl('group_knobs', **bad)['ok'])
        self.assertEqual(self.ok('group_knobs')['knobs']['echo'], False, 'a failed request changes nothing')
        # Held answers wait for the knob to let their key go, then come in order.
        self.ok('group_knobs', clear=True, hold=[GROUP_NS + '/configuration', GROUP_NS + '/list'])
        for ident in ('h1', 'h2'):
            a.send("<iq type='get' id='%s' to='g1@%s'><query xmlns='%s' %s</iq>" % (ident, GD, GROUP_NS, cfg))
        a.send("<iq type='get' id='h3' to='%s'><query xmlns='%s' action='list' cond='digest'/></iq>" % (GD, GROUP_NS))
        deadline = time.time() + 10
        while sum(self.ok('group_requests')['requests'].values()) < 3 and time.time() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.ok('group_requests', clear=True)['requests'],
                         {GROUP_NS + '/configuration': 2, GROUP_NS + '/list': 1})
        self.assertEqual(a.drain(0.1), [], 'nothing before the release')
        self.ok('group_knobs', hold=[GROUP_NS + '/list'])
        self.assertEqual([a.recv().get('id'), a.recv().get('id')], ['h1', 'h2'])
        self.assertEqual(a.drain(0.1), [], 'the list stays held')
        self.ok('group_knobs', hold=[])
        self.assertEqual(a.recv().get('id'), 'h3')
        self.ok('reset')
        self.assertEqual(self.ok('group_knobs')['knobs'],
                         {'delay_ms': {}, 'never': [], 'hold': [], 'no_members': [], 'error': {}, 'spoof': {},
                          'echo': False})
        self.assertEqual(self.ok('group_requests')['requests'], {})


class DiscussionService(ServiceTest):
    def setUp(self):
        super().setUp()
        for user, name in (('carol', 'Carol C'), ('dave', '')):
            self.ok('add_account', user=user, password=user + 'pw', realname=name)
        self.ok('routing', systime=TIME)
        self.ok('discussion_set', id='d1', topic='Plans', version='3', members=[
            {'user': 'alice', 'nick': 'Ann', 'recvflag': '1', 'jointime': '2022-02-02 02:02:02'},
            {'user': 'bob', 'nick': 'Bob'}, {'user': 'carol'}])

    def ask(self, c, typ, ns, payload='', ident='d1q'):
        c.send("<iq id='%s' type='%s' from='%s' to='%s'><query xmlns='%s'>%s</query></iq>"
               % (ident, typ, c.jid.split('/')[0], DOMAIN, ns, payload))
        return c.wait(lambda e: e.name == 'iq' and e.get('id') == ident)

    def test_discussion_text_fan_out_and_offline_storage(self):
        a = self.login('alice')
        b = self.login('bob')
        sent = ("<message from='alice@{d}' to='{d}' type='discussion' seq_id='m7'><guid>d1</guid>"
                "<resource>vudaz2008</resource><body>hello</body><subject/><groupat/></message>").format(d=DOMAIN)
        a.send(sent)
        m = b.wait(lambda e: e.name == 'message')
        self.assertEqual(m.to_xml(), (
            "<message from='{a}' to='{b}' type='discussion' seq_id='m7'><guid>d1</guid><resource>vudaz2008"
            "</resource><body>hello</body><subject/><groupat/><systime>{t}</systime></message>"
        ).format(a=a.jid, b=b.jid, t=TIME))
        self.assertEqual([e for e in a.drain(0.1) if e.name == 'message'], [])
        c = self.login('carol')
        c.send('<presence/>')
        m = c.wait(lambda e: e.name == 'message')
        self.assertEqual((m.get('from'), m.child_text('guid'), m.child('msg-offline') is not None),
                         (a.jid, 'd1', True))
        d = self.login('dave')
        for guid, condition in (('d1', 'forbidden'), ('zz', 'item-not-found')):
            d.send(sent.replace('<guid>d1</guid>', '<guid>%s</guid>' % guid))
            self.assertIsNotNone(d.wait(lambda e: e.name == 'message').child('error').child(condition))

    def test_lines_of_every_kind_confirmed_or_lost(self):
        """Group and discussion lines are confirmed like chats; a lost line is
        neither passed on nor confirmed, and the next one is again."""
        self.ok('group_set', id='g1', name='Team', members=[{'user': 'alice'}, {'user': 'bob'}])
        self.ok('routing', confirm=True)
        a = self.login('alice')
        b = self.login('bob')
        lines = {
            'chat': "<message type='chat' to='%s' seq_id='{id}'><body>x</body></message>" % b.jid,
            'group': ("<message to='g1@%s' type='groupchat' seq_id='{id}'><resource>vudaz2008</resource>"
                      "<body>x</body></message>") % GD,
            'discussion': ("<message to='%s' type='discussion' seq_id='{id}'><guid>d1</guid>"
                           "<body>x</body></message>") % DOMAIN,
        }
        for kind, line in lines.items():
            self.assertEqual(self.ok('routing', lose=1)['routing']['lose'], 1)
            a.send(line.format(id=kind + '-lost'))
            a.send(line.format(id=kind + '-kept'))
            self.assertEqual(b.wait(lambda e: e.name == 'message').get('seq_id'), kind + '-kept', kind)
            c = a.wait(lambda e: e.name == 'message')
            self.assertEqual((c.get('seq_id'), c.child('confirm').xmlns), (kind + '-kept', 'netvela:confirm:message'))
            self.assertEqual([e for e in a.drain(0.1) + b.drain(0.1) if e.name == 'message'], [], kind)
        # A receipt (no body) is no line: neither lost nor confirmed.
        self.ok('routing', lose=1)
        a.send("<message to='%s' seq_id='r1'><confirm xmlns='netvela:confirm:message'/></message>" % b.jid)
        self.assertEqual(b.wait(lambda e: e.name == 'message').get('seq_id'), 'r1')
        self.assertEqual(self.ok('routing')['routing']['lose'], 1)
        for bad in (-1, 1001, True, '1'):
            self.assertFalse(self.ctl('routing', lose=bad)['ok'], bad)

    def test_list_detail_invite_topic_and_quit(self):
        a = self.login('alice')
        b = self.login('bob')
        head = "<iq type='result' id='d1q' from='%s' to='%s'>" % (DOMAIN, a.jid)
        self.assertEqual(self.ask(a, 'get', 'netvela:discussion:list').to_xml(), head + (
            "<query xmlns='netvela:discussion:list'><item><guid>d1</guid><usernum>3</usernum><version>3</version>"
            "<topic>Plans</topic><recvflag>1</recvflag><jointime>2022-02-02 02:02:02</jointime></item></query>"
            "</iq>"))
        detail = head + ("<query xmlns='netvela:discussion:detail'><guid>d1</guid><version>3</version>"
                         "<usernum>3</usernum><topic>Plans</topic><recvflag>1</recvflag><users>"
                         "<item jid='alice@{d}' nick='Ann'/><item jid='bob@{d}' nick='Bob'/>"
                         "<item jid='carol@{d}' nick='Carol C'/></users></query></iq>").format(d=DOMAIN)
        self.assertEqual(self.ask(a, 'get', 'netvela:discussion:detail', '<guid>d1</guid>').to_xml(), detail)
        self.ok('group_knobs', no_members=['netvela:discussion:detail'])
        self.assertIsNone(self.ask(a, 'get', 'netvela:discussion:detail', '<guid>d1</guid>').child('query')
                          .child('users'))
        # Invite: the answer names the inviter and the new members; the other members get it unasked.
        r = self.ask(a, 'set', 'netvela:discussion:invite', "<guid>d1</guid><users><item jid='dave'/>"
                     "<item jid='bob@%s'/><item jid='nobody'/></users>" % DOMAIN)
        self.assertEqual(r.to_xml(), head + (
            "<query xmlns='netvela:discussion:invite'><guid>d1</guid><inviter jid='alice@{d}' nick='Ann'/>"
            "<topic>Plans</topic><version>4</version><lastmsgtime/><users><item jid='dave@{d}' nick='dave'/>"
            "</users></query></iq>").format(d=DOMAIN))
        copy = b.wait(lambda e: e.name == 'iq')
        self.assertEqual((copy.get('id'), copy.get('to'), copy.child('query').to_xml()),
                         ('', b.jid, r.child('query').to_xml()))
        r = self.ask(b, 'set', 'netvela:discussion:topic', '<guid>d1</guid><topic>New</topic>')
        self.assertEqual(r.child('query').to_xml(),
                         "<query xmlns='netvela:discussion:topic'><guid>d1</guid><topic>New</topic></query>")
        self.assertEqual(a.wait(lambda e: e.name == 'iq').child('query').child_text('topic'), 'New')
        r = self.ask(b, 'set', 'netvela:discussion:quit', '<guid>d1</guid><user>bob@%s</user>' % DOMAIN)
        self.assertEqual(r.child('query').to_xml(), "<query xmlns='netvela:discussion:quit'><guid>d1</guid>"
                         "<user jid='bob@%s'/></query>" % DOMAIN)
        self.assertEqual(a.wait(lambda e: e.name == 'iq').child('query').child('user').get('jid'), 'bob@' + DOMAIN)
        r = self.ask(b, 'get', 'netvela:discussion:detail', '<guid>d1</guid>')
        self.assertIsNotNone(r.child('error').child('forbidden'), 'no longer a member')
        # A refusal names the discussion (the request is copied), and the
        # knobs withhold it as they do results.
        r = self.ask(b, 'get', 'netvela:discussion:detail', '<guid>made-up</guid>')
        self.assertEqual((r.child('query').child_text('guid'), r.get('from')), ('made-up', DOMAIN))
        self.assertIsNotNone(r.child('error').child('item-not-found'))
        self.ok('group_knobs', never=['netvela:discussion:detail'])
        b.send("<iq id='dn' type='get' to='%s'><query xmlns='netvela:discussion:detail'><guid>made-up</guid>"
               "</query></iq>" % DOMAIN)
        self.assertEqual(b.drain(0.2), [])
        self.ok('group_knobs', clear=True)
        # A new discussion by its first invitation; an existing id is refused.
        r = self.ask(b, 'set', 'netvela:discussion:invite', "<guid>d2</guid><first/><users><item jid='alice'/>"
                     "</users>")
        self.assertEqual([i.get('jid') for i in r.child('query').child('users').elements()], ['alice@' + DOMAIN])
        self.assertEqual(a.wait(lambda e: e.name == 'iq').child('query').child_text('guid'), 'd2')
        r = self.ask(b, 'set', 'netvela:discussion:invite', "<guid>d1</guid><first/><users/>")
        self.assertIsNotNone(r.child('error').child('conflict'))
        self.assertFalse(self.ctl('discussion_set', id='', members=[])['ok'])
        self.assertFalse(self.ctl('discussion_set', id='d3', members=[{'nick': 'x'}])['ok'])


class ControlRequests(ServiceTest):
    def test_push_canned_and_silent(self):
        a = self.login('alice')
        self.assertEqual(self.ok('push', to='alice@%s' % DOMAIN, xml="<message from='x'><body>pushed</body></message>")['sent'], 1)
        self.assertEqual(a.wait(lambda e: e.name == 'message').child_text('body'), 'pushed')
        # Bytes as they are (a test sends invalid UTF-8 or a NUL this way).
        raw = "<message from='x'><body>bytes \u00e9</body></message>".encode()
        self.ok('push', to='alice@%s' % DOMAIN, base64=base64.b64encode(raw).decode())
        self.assertEqual(a.wait(lambda e: e.name == 'message').child_text('body'), 'bytes \u00e9')
        self.assertFalse(self.ctl('push', to='nobody@%s' % DOMAIN, xml='<a/>')['ok'])
        self.ok('canned', ns='urn:x', type='get', xml="<query xmlns='urn:x'><answer/></query>", once=True)
        r = a.iq('get', "<query xmlns='urn:x'/>")
        self.assertEqual((r.get('type'), r.get('to')), ('result', a.jid))
        self.assertIsNotNone(r.child('query').child('answer'))
        self.assertEqual(a.iq('get', "<query xmlns='urn:x'/>").get('type'), 'error', 'once means once')
        self.ok('canned', ns='jabber:iq:roster', type='get', error='internal-server-error', error_type='wait')
        self.assertIsNotNone(a.iq('get', "<query xmlns='jabber:iq:roster'/>").child('error').child('internal-server-error'))
        self.ok('fault', silent=['urn:quiet'])
        a.send("<iq type='get' id='q'><query xmlns='urn:quiet'/></iq>")
        self.assertEqual(a.drain(0.1), [])

    def test_bad_requests(self):
        for line in ('not json', '[1]', '{"cmd": "nope"}', '{"cmd": "set_vcard", "user": "a", "xml": "<x"}',
                     '{"cmd": "set_roster", "user": "a", "items": [1]}', '{"cmd": "add_account"}',
                     '{"cmd": "set_roster", "user": "a", "items": ["x"]}', '{"cmd": "fault", "garbage": "x"}'):
            self.ctl.file.write((line + '\n').encode())
            self.ctl.file.flush()
            reply = json.loads(self.ctl.file.readline())
            self.assertFalse(reply['ok'], line)
            self.assertIn('error', reply)


class PrivateQueries(ServiceTest):
    LIST, CONFIG, MAIL = 'netvela:saas:list', 'netvela:global:cfg', 'netvelaim:mail:para'
    INFO, SESSION = 'netvela:kx:clientinfo', 'netvelaim:session:para'
    SESSION_ASK = ("<query xmlns='netvelaim:session:para'><Session ip='10.1.2.3' username='alice'>"
                   "<AppType type='web'>oa</AppType><Thread>t9</Thread><Param>p=1&amp;q=2</Param>"
                   "<appway>1</appway>%s</Session></query>")

    def ask(self, c, typ, payload, to=DOMAIN, ident=None):
        """Sends an iq the way the client does (no id unless given); the answer
        is the next iq from the service."""
        c.send("<iq type='%s' to='%s'%s>%s</iq>" % (typ, to, " id='%s'" % ident if ident else '', payload))
        return c.wait(lambda e: e.name == 'iq')

    def answers(self, c):
        me = c.jid
        return [
            (self.LIST, 'get', "<query xmlns='%s'/>" % self.LIST),
            (self.CONFIG, 'get', "<query xmlns='%s'/>" % self.CONFIG),
            (self.MAIL, 'get', "<query xmlns='%s'><User>%s</User></query>" % (self.MAIL, me)),
            (self.INFO, 'set', "<query xmlns='%s'><version>1.0</version></query>" % self.INFO),
            (self.SESSION, 'get', self.SESSION_ASK % '<appid>a1</appid>')]

    def test_default_and_scripted_answers(self):
        c = self.login('alice')
        head = "<iq type='result' from='%s' to='%s'>" % (DOMAIN, c.jid)
        # The configuration names the offline-file server unless its items are given.
        offline = ("<Item><appurl>127.0.0.1:%d</appurl><apptype>OFFLINE_ADDRESS</apptype></Item>"
                   "<Item><appurl>offlinepw</appurl><apptype>OFFLINE_PASSWD</apptype></Item>" % self.ports['offline'])
        defaults = [
            head + "<query xmlns='netvela:saas:list'/></iq>",
            head + "<query xmlns='netvela:global:cfg'><GlobalUrl>%s</GlobalUrl></query></iq>" % offline,
            head + "<query xmlns='netvelaim:mail:para'><User>%s</User><UnReadMailNum>0</UnReadMailNum></query></iq>"
            % c.jid,
            "<iq type='result' from='%s' to='%s'/>" % (DOMAIN, c.jid),
            head + "<query xmlns='netvelaim:session:para'><Session username='alice'><AppType>oa</AppType>"
                   "<Thread>t9</Thread><SessionKey>key1</SessionKey><BindId>bind1</BindId>"
                   "<Param>p=1&amp;q=2</Param><appid>a1</appid></Session></query></iq>"]
        for (ns, typ, payload), expected in zip(self.answers(c), defaults):
            with self.subTest(ns=ns, scripted=False):
                self.assertEqual(self.ask(c, typ, payload).to_xml(), expected)

        state = self.ok('queries', apps=[{'show': '1', 'name': 'Mail', 'appid': 'a1', 'domain': None,
                                          'appurl': 'http://x/?a=1&b=2'}, {'name': 'Bare'}],
                        config=[{'apptype': 'web', 'appurl': 'http://g'}, {'appurl': 'http://only'},
                                {'apptype': 'OFFLINE_PASSWD', 'appurl': 'pw'}],
                        unread='12', session_key='K', bind_id='B')['queries']
        self.assertEqual((state['unread'], state['session_url'], state['omit']), ('12', None, []))
        scripted = [
            head + "<query xmlns='netvela:saas:list'><Item><show>1</show><name>Mail</name><appid>a1</appid>"
                   "<appurl>http://x/?a=1&amp;b=2</appurl></Item><Item><name>Bare</name></Item></query></iq>",
            head + "<query xmlns='netvela:global:cfg'><GlobalUrl><Item><appurl>http://g</appurl>"
                   "<apptype>web</apptype></Item><Item><appurl>http://only</appurl></Item>"
                   "<Item><appurl>pw</appurl><apptype>OFFLINE_PASSWD</apptype></Item>"
                   "<Item><appurl>127.0.0.1:%d</appurl><apptype>OFFLINE_ADDRESS</apptype></Item>"
                   "</GlobalUrl></query></iq>" % self.ports['offline'],
            head + "<query xmlns='netvelaim:mail:para'><User>%s</User><UnReadMailNum>12</UnReadMailNum></query></iq>"
            % c.jid,
            defaults[3],
            head + "<query xmlns='netvelaim:session:para'><Session username='alice'><AppType>oa</AppType>"
                   "<Thread>t9</Thread><SessionKey>K</SessionKey><BindId>B</BindId>"
                   "<Param>p=1&amp;q=2</Param><appid>a1</appid></Session></query></iq>"]
        for (ns, typ, payload), expected in zip(self.answers(c), scripted):
            with self.subTest(ns=ns, scripted=True):
                self.assertEqual(self.ask(c, typ, payload).to_xml(), expected)

        # An id is copied when there is one; the wrong iq type or another
        # address is not one of these queries.
        self.assertEqual(self.ask(c, 'get', "<query xmlns='%s'/>" % self.LIST, ident='L1').get('id'), 'L1')
        for typ, to in (('set', DOMAIN), ('get', 'bob@%s' % DOMAIN)):
            r = self.ask(c, typ, "<query xmlns='%s'/>" % self.LIST, to=to)
            self.assertIsNotNone(r.child('error').child('service-unavailable'), (typ, to))

    def test_session_knobs_state_and_bad_requests(self):
        c = self.login('alice')
        state = self.ok('queries', omit=['Thread', 'appid'], session_url='http://app/?sso=1')['queries']
        self.assertEqual((state['omit'], state['session_url'], state['session_key']),
                         (['Thread', 'appid'], 'http://app/?sso=1', 'key1'))
        session = self.ask(c, 'get', self.SESSION_ASK % '').child('query').child('Session')
        self.assertEqual([(e.name, e.text) for e in session.elements()],
                         [('AppType', 'oa'), ('SessionKey', 'key1'), ('BindId', 'bind1'),
                          ('Param', 'p=1&q=2'), ('Url', 'http://app/?sso=1')])
        # Fields not given keep their value; a bad request changes nothing.
        self.assertEqual(self.ok('queries', unread='3')['queries']['omit'], ['Thread', 'appid'])
        for bad in ({'apps': {'name': 'x'}}, {'apps': [{'name': 1}]}, {'config': [{'url': 'x'}]},
                    {'unread': 12}, {'session_url': 5}, {'omit': ['Nope']}, {'delay_ms': {'urn:other': 5}},
                    {'delay_ms': {self.LIST: -1}}, {'never': 'netvela:saas:list'}, {'clear': 'yes'},
                    {'unread': '9', 'never': ['urn:other']}):
            with self.subTest(bad=bad):
                reply = self.ctl('queries', **bad)
                self.assertFalse(reply['ok'], bad)
                self.assertIn('error', reply)
        state = self.ok('queries')['queries']
        self.assertEqual((state['unread'], state['never'], state['delay_ms']), ('3', [], {}))
        self.ok('queries', clear=True, bind_id='B2')
        session = self.ask(c, 'get', self.SESSION_ASK % '').child('query').child('Session')
        self.assertEqual([e.name for e in session.elements()],
                         ['AppType', 'Thread', 'SessionKey', 'BindId', 'Param', 'appid'])
        self.assertEqual(session.child_text('BindId'), 'B2')
        self.ok('queries', unread='7')
        self.ok('reset')
        self.assertEqual(self.ok('queries')['queries'],
                         {'apps': [], 'config': [], 'offline': True, 'unread': '0', 'session_key': 'key1',
                          'bind_id': 'bind1',
                          'session_url': None, 'omit': [], 'delay_ms': {}, 'never': []})

    def test_delay_never_and_what_wins(self):
        c = self.login('alice')
        self.ok('queries', delay_ms={self.LIST: 1000}, never=[self.SESSION])
        start = time.time()
        c.send("<iq type='get' to='%s'><query xmlns='%s'/></iq>" % (DOMAIN, self.LIST))
        c.send("<iq type='get' id='p1' to='%s'><ping xmlns='urn:xmpp:ping'/></iq>" % DOMAIN)
        first = c.wait(lambda e: e.name == 'iq')
        self.assertEqual(first.get('id'), 'p1', 'a delayed answer holds nothing else up')
        late = c.wait(lambda e: e.name == 'iq')
        self.assertEqual(late.child('query').xmlns, self.LIST)
        self.assertGreaterEqual(time.time() - start, 0.98)
        c.send("<iq type='get' to='%s'>%s</iq>" % (DOMAIN, self.SESSION_ASK % ''))
        self.assertEqual(c.drain(0.3), [], 'never answered')
        # Scripted answers and silent faults come before the module.
        self.ok('canned', ns=self.MAIL, type='get', error='internal-server-error')
        r = self.ask(c, 'get', "<query xmlns='%s'><User>u</User></query>" % self.MAIL)
        self.assertIsNotNone(r.child('error').child('internal-server-error'))
        self.ok('fault', silent=[self.CONFIG])
        c.send("<iq type='get' to='%s'><query xmlns='%s'/></iq>" % (DOMAIN, self.CONFIG))
        self.assertEqual(c.drain(0.2), [])


class FaultKnobs(ServiceTest):
    def test_offered_features_follow_the_knobs(self):
        self.ok('fault', mechanisms=['PLAIN'], disable=['legacy', 'compression', 'session'])
        c = self.client()
        f = c.open()
        self.assertEqual([m.text for m in f.child('mechanisms').elements()], ['PLAIN'])
        self.assertIsNone(f.child('auth'))
        c.send("<auth xmlns='%s' mechanism='DIGEST-MD5'/>" % SASL_NS)
        self.assertIsNotNone(c.recv().child('invalid-mechanism'))
        self.assertEqual(c.plain('alice', 'alicepw').name, 'success')
        self.assertEqual([e.name for e in c.open().elements()], ['bind'])
        self.assertEqual(c.compress().name, 'failure')

    def test_required_encryption_and_a_success_without_the_real_name(self):
        self.ok('fault', enable=['tls_required'])
        c = self.client()
        f = c.open()
        self.assertEqual([e.name for e in f.elements()], ['starttls'])
        self.assertIsNotNone(f.child('starttls').child('required'))
        c.send("<auth xmlns='%s' mechanism='PLAIN'/>" % SASL_NS)
        self.assertIsNotNone(c.recv().child('encryption-required'))
        self.ok('fault', clear=True)
        self.ok('add_account', user='carol', password='pw', realname='Carol C', cid='42')
        self.ok('fault', disable=['realname'])
        c = self.client()
        c.open()
        ok = c.plain('carol', 'pw')
        self.assertEqual((ok.name, ok.get('realname'), ok.get('cid')), ('success', '', '42'))

    def test_split_writes_and_delay(self):
        self.ok('fault', split=[1, 5, 40], delay_ms=30)
        c = self.client()
        start = time.time()
        f = c.open()
        self.assertEqual(f.name, 'stream:features')
        self.assertGreaterEqual(time.time() - start, 0.05)
        self.ok('fault', clear=True, chunk=3)
        c.plain('alice', 'alicepw')
        c.open()
        self.assertEqual(c.bind('r').get('type'), 'result')

    def test_garbage_truncate_close_and_stream_error(self):
        a = self.login('alice')
        self.ok('fault', to=a.jid, garbage='<<not xml')
        self.assertRaises(Exception, lambda: a.recv(1))
        b = self.login('bob', compress=True)
        self.ok('fault', to=b.jid, close="<message><bo")
        self.assertTrue(b.closed())
        c = self.login('alice', 'two')
        self.ok('fault', to=c.jid, truncate=10)
        self.ok('push', to=c.jid, xml='<message><body>0123456789</body></message>')
        self.assertTrue(c.closed())
        d = self.login('alice', 'three')
        self.ok('fault', to=d.jid, stream_error='system-shutdown')
        self.assertStreamError(d, 'system-shutdown')


class HttpService(ServiceTest):
    def request(self, method, target, body=None, headers=None):
        conn = http.client.HTTPConnection('127.0.0.1', self.ports['http'], timeout=5)
        try:
            conn.request(method, target, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, r.read(), r
        finally:
            conn.close()

    def upload(self, name, framed, code=None, key=None):
        real_code, real_key = httpservice.upload_code(framed)
        body = (b'--XyZ\r\nContent-Disposition: form-data; name="file"; filename="%s"\r\n'
                b'Content-Type: application/octet-stream\r\n\r\n' % name.encode() + framed + b'\r\n--XyZ--\r\n')
        query = 'picname=%s&uploader=alice%%23corp&downloadnum=1&code=%s&key=%s' % (
            name, code or real_code, key or real_key)
        return self.request('POST', '/fileupload/uploadpic.do?' + query, body,
                             {'Content-Type': 'multipart/form-data; boundary=XyZ', 'Expect': '100-continue'})

    def test_peer_numbers(self):
        self.assertEqual(httpservice.frame(b'abcdefghij', 'png'), b'00004efghijabcd#######png')
        self.assertEqual(httpservice.upload_draws(25), [21, 4, 23, 21, 4])
        self.assertEqual(httpservice.upload_code(b'00004efghijabcd#######png')[0], '042321421')
        self.assertEqual(self.ok('http_numbers', picture_sizes=[3, 10, 1000, 200000, 10 ** 7])['rotations'],
                         [None, 4, 407, 81472, 81472])

    def test_upload_checks_then_download_round_trip(self):
        framed = httpservice.frame(b'GIF89a' + bytes(range(256)) * 3)
        self.assertIn(b'result:-1}', self.upload('p1', framed, code='0')[1])
        self.assertIn(b'result:-1}', self.upload('p1', framed[:5] + framed[6:] + b'x')[1], 'rotation untouched')
        self.assertEqual(self.upload('p1', framed)[1], httpservice.UPLOAD_OK)
        self.assertEqual(self.request('GET', '/fileupload/uploadpic.do?picname=p1&uploader=a&downloader=b')[1],
                         framed)
        self.assertEqual(self.request('GET', '/fileupload/uploadpic.do?picname=p2')[1], httpservice.FILE_NOT_FOUND)
        log = self.ok('http_log', kind='upload')['log']
        self.assertEqual([e['verdict'] == 'ok' for e in log], [False, False, True])
        self.assertEqual(log[-1]['query']['uploader'], 'alice#corp')
        self.assertIn('Expect: 100-continue', log[-1]['headers'])

    def test_head_images_and_update_file(self):
        self.ok('http_head', user='u@corp', text='PNGDATA')
        status, body, r = self.request('GET', '/img/ImageDownload?usr=u%40corp&w=48&h=48')
        self.assertEqual((status, body, r.getheader('Last-Modified')), (200, b'PNGDATA', 'Mon, 05 Jan 2015 08:09:10 GMT'))
        line = 'Mon, 5 Jan 2015 08:09:10 GMT'
        self.assertEqual(self.request('GET', '/img/ImageDownload?usr=u%40corp', headers={'If-Modified-Since': line})[0],
                         304)
        self.assertIn('If-Modified-Since: ' + line, self.ok('http_log', kind='head')['log'][-1]['headers'])
        self.assertEqual(self.request('GET', '/img/ImageDownload?usr=nobody')[0], 404)
        self.ok('http_update', path='/mac.txt', text='buildno=7\n\n')
        self.assertEqual(self.request('GET', '/mac.txt?x=1')[1], b'buildno=7\n\n')

    def test_fault_knobs(self):
        self.ok('http_update', path='/u.txt', text='body')
        self.ok('http_fault', kind='update', fail=1, status=500, times=1)
        self.assertRaises((http.client.HTTPException, ConnectionError), self.request, 'GET', '/u.txt')
        self.assertEqual(self.request('GET', '/u.txt')[:2], (500, b'body'))
        self.assertEqual(self.request('GET', '/u.txt')[:2], (200, b'body'), 'times=1 spent')
        self.ok('http_fault', kind='download', oversize=100)
        got = self.request('GET', '/fileupload/uploadpic.do?picname=any')[1]
        self.assertEqual((len(got), httpservice.unframe(got)[1]), (100, 'png'))
        self.ok('http_fault', clear=True, kind='*')
        self.ok('http_fault', kind='update', delay_ms=300, empty=True)
        start = time.time()
        self.assertEqual(self.request('GET', '/u.txt')[1], b'')
        self.assertGreaterEqual(time.time() - start, 0.25)
        self.assertFalse(self.ctl('http_fault', kind='nope')['ok'])

    def test_a_held_answer_waits_for_its_release(self):
        self.ok('http_update', path='/held.txt', text='body')
        self.ok('http_fault', kind='update', hold=True, times=1)
        got = []
        asking = threading.Thread(target=lambda: got.append(self.request('GET', '/held.txt')[:2]))
        asking.start()
        try:
            deadline = time.time() + 5
            while not self.ok('http_log', kind='update')['log']:
                self.assertLess(time.time(), deadline, 'the request never came')
                time.sleep(0.02)  # the pace of a poll
            self.assertIsNone(self.ok('http_log', kind='update')['log'][0]['status'])
            self.assertEqual(got, [])
        finally:
            self.ok('http_fault', kind='update', release=1)
            asking.join(5)
        self.assertEqual(got, [(200, b'body')])
        self.assertEqual(self.ok('http_log', kind='update')['log'][0]['status'], 200)
        self.assertEqual(self.request('GET', '/held.txt')[:2], (200, b'body'), 'times=1 spent')


    def test_sign_on_page_shows_the_decoded_query(self):
        cases = [('/sso/login?receiver=a%2Bb%26c%40corp.com&mailid=1%232%203',
                  [['receiver', 'a+b&c@corp.com'], ['mailid', '1#2 3']]),
                 ('/sso?x=a+b&empty=&flag&u=%E4%BD%A0&bad=%FF', [['x', 'a b'], ['empty', ''], ['flag', ''],
                                                                ['u', '\u4f60'], ['bad', '\ufffd']]),
                 ('/sso', [])]
        for target, pairs in cases:
            with self.subTest(target=target):
                status, body, r = self.request('GET', target)
                self.assertEqual((status, r.getheader('Content-Type')), (200, 'application/json'))
                path, _, raw_query = target.partition('?')
                self.assertEqual(json.loads(body.decode('utf-8')),
                                 {'path': path, 'raw_query': raw_query, 'query': pairs})
        self.assertEqual(self.request('GET', '/ssox?a=1')[0], 404)
        log = self.ok('http_log', kind='sso')['log']
        self.assertEqual([(e['path'], e['status']) for e in log],
                         [('/sso/login', 200), ('/sso', 200), ('/sso', 200)])
        self.ok('http_fault', kind='sso', status=500, times=1)
        self.assertEqual(self.request('GET', '/sso/x')[0], 500)
        self.assertFalse(self.ctl('http_update', path='/sso/page', text='x')['ok'])

class OfflineFiles(ServiceTest):
    FID = '0123456789abcdef0123456789abcdef'

    def post(self, fid, offset, body, fsize, check=None, port=None):
        target = '/?ver=1&check=%s&fid=%s&fsize=%d&range=%d' % (
            check or offlinefiles.check_value(fid, 'offlinepw'), fid, fsize, offset)
        return self.request('POST', target, body, port=port)

    def get(self, fid, range_header=None, check=None, port=None):
        target = '/?ver=1&check=%s&fid=%s&suffix=bin' % (check or offlinefiles.check_value(fid, 'offlinepw'), fid)
        return self.request('GET', target, None, {'Range': range_header} if range_header else {}, port)

    def request(self, method, target, body=None, headers=None, port=None):
        conn = http.client.HTTPConnection('127.0.0.1', port or self.ports['offline'], timeout=5)
        try:
            conn.request(method, target, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, r.read(), r
        finally:
            conn.close()

    def test_upload_resume_and_download_ranges(self):
        data = bytes(range(256)) * 40     # 10,240 bytes
        fid, n = self.FID, len(data)
        self.assertEqual(self.post(fid, 0, data[:4000], n, check='0' * 32)[0], 403)
        self.assertEqual(self.post(fid, 0, data[:4000], n, check=offlinefiles.check_value(fid, 'x').lower())[0], 403)
        status, _, r = self.post(fid, 0, data[:4000], n)
        self.assertEqual((status, r.getheader('Range')), (200, '3999'))
        # A body past the bytes held is not stored; one past fsize is refused.
        self.assertEqual(self.post(fid, 5000, data[5000:6000], n)[2].getheader('Range'), '3999')
        self.assertEqual(self.post(fid, 4000, data[4000:] + b'x', n)[0], 400)
        self.assertEqual(self.post(fid, 4000, data[4000:5000], n + 1)[0], 400, 'another fsize')
        # A resend from 0 learns where the server stands; overlapping bytes are rewritten.
        self.assertEqual(self.post(fid, 0, data[:2000], n)[2].getheader('Range'), '3999')
        self.assertEqual(self.post(fid, 3000, data[3000:8000], n)[2].getheader('Range'), '7999')
        self.assertEqual(self.ok('offline_held', fid=fid)['held'], 8000)
        self.assertEqual(self.post(fid, 8000, data[8000:], n)[2].getheader('Range'), str(n - 1))
        got = self.ok('offline_stream', fid=fid)
        self.assertEqual(base64.b64decode(got['data']), data)
        self.assertEqual((got['held'], got['fsize']), (n, n))

        for range_header, status, body, content_range in (
                (None, 200, data, None), ('bytes=0-', 206, data, 'bytes 0-10239/10240'),
                ('bytes=10000-', 206, data[10000:], 'bytes 10000-10239/10240'),
                ('bytes=10239-', 206, data[10239:], 'bytes 10239-10239/10240'),
                ('bytes=10240-', 416, b'', 'bytes */10240'), ('bytes=99999-', 416, b'', 'bytes */10240'),
                ('items=5-', 200, data, None)):
            with self.subTest(range=range_header):
                got_status, got_body, r = self.get(fid, range_header)
                self.assertEqual((got_status, got_body, r.getheader('Content-Range')), (status, body, content_range))
        self.assertEqual(self.get(fid, check='F' * 32)[0], 403)
        self.assertEqual(self.get('ab' * 16)[0], 404)

        # The password, streams stored and cut by control, and the request log.
        self.ok('offline_password', password='other')
        self.assertEqual(self.get(fid)[0], 403)
        self.assertEqual(self.get(fid, check=offlinefiles.check_value(fid, 'other'))[0], 200)
        self.ok('offline_password', password='offlinepw')
        self.ok('offline_stream', fid='AB' * 16, text='hello', fsize=9)
        self.assertEqual(self.ok('offline_held', fid='AB' * 16, held=2)['held'], 2)
        self.assertEqual(self.get('AB' * 16)[1], b'he')
        log = self.ok('offline_log', fid=fid, method='POST')['log']
        self.assertEqual([(e['offset'], e['status'], e['range'], e['body_size']) for e in log[:3]],
                         [('0', 403, None, 4000), ('0', 403, None, 4000), ('0', 200, '3999', 4000)])
        self.ok('reset')
        self.assertEqual(self.ok('offline_held')['held'], {})

    def test_knobs(self):
        fid, data = self.FID, os.urandom(50000)
        n = len(data)
        # Close after 25,000 body bytes: the request it falls in is dropped, then all is well again.
        self.ok('offline_fault', method='POST', close_after=25000)
        for offset in range(0, n, 10000):
            try:
                self.post(fid, offset, data[offset:offset + 10000], n)
            except (ConnectionError, http.client.HTTPException):
                break
        self.assertEqual(offset, 20000)
        self.assertEqual(self.ok('offline_held', fid=fid)['held'], 20000)
        cut = self.ok('offline_log', fid=fid)['log'][-1]
        self.assertEqual((cut['offset'], cut.get('closed'), cut['body_size'], cut['status']), ('20000', True, 5000, None))
        self.assertEqual(self.post(fid, 0, data[:10000], n)[2].getheader('Range'), '19999')
        # A status on the last request only; then dropped and wrong Range.
        self.ok('offline_fault', clear=True, final=True, status=500, times=1)
        self.assertEqual(self.post(fid, 20000, data[20000:40000], n)[0], 200)
        self.assertEqual(self.post(fid, 40000, data[40000:], n)[0], 500)
        self.assertEqual(self.ok('offline_held', fid=fid)['held'], 40000)
        self.ok('offline_fault', clear=True, range='drop', times=1)
        self.assertIsNone(self.post(fid, 40000, data[40000:45000], n)[2].getheader('Range'))
        self.ok('offline_fault', clear=True, range='wrong', times=1)
        self.assertEqual(self.post(fid, 45000, data[45000:], n)[2].getheader('Range'), str(n - 2))
        self.ok('offline_fault', clear=True, html=True, method='POST', times=1)
        status, body, r = self.post(fid, 0, data[:10], n)
        self.assertEqual((status, r.getheader('Range'), r.getheader('Content-Type')), (200, None, 'text/html'))
        self.assertIn(b'<html>', body)
        # Downloads: a status after a skipped request, Range ignored, tiny writes, rate.
        self.ok('offline_fault', clear=True, method='GET', skip=1, status=500, times=1)
        self.assertEqual([self.get(fid)[0] for _ in range(3)], [200, 500, 200])
        self.ok('offline_fault', clear=True, ignore_range=True, times=1)
        self.assertEqual(self.get(fid, 'bytes=100-')[:2], (200, data))
        self.ok('offline_fault', clear=True, tiny=7, tiny_pause_ms=0, times=1)
        self.assertEqual(self.get(fid, 'bytes=49000-')[:2], (206, data[49000:]))
        self.ok('offline_fault', clear=True, chunked=True, tiny=3000, tiny_pause_ms=0, times=1)
        status, body, r = self.get(fid)
        self.assertEqual((status, body, r.getheader('Content-Length'), r.getheader('Transfer-Encoding')),
                         (200, data, None, 'chunked'))
        start = time.time()
        self.ok('offline_fault', clear=True, rate=100000, times=1)
        self.assertEqual(self.get(fid)[1], data)
        self.assertGreater(time.time() - start, 0.4)
        # Close and stall after K bytes of an answer.
        self.ok('offline_fault', clear=True, close_after=1000, method='GET')
        self.assertRaises(http.client.IncompleteRead, self.get, fid)
        self.ok('offline_fault', clear=True, stall_after=1000, method='GET')
        conn = http.client.HTTPConnection('127.0.0.1', self.ports['offline'], timeout=0.5)
        conn.request('GET', '/?ver=1&check=%s&fid=%s' % (offlinefiles.check_value(fid, 'offlinepw'), fid))
        r = conn.getresponse()
        self.assertEqual(len(r.read(1000)), 1000)
        self.assertRaises(OSError, r.read, 1)
        conn.close()
        log = self.ok('offline_log', method='GET')['log']
        self.assertEqual([(e.get('closed'), e.get('stalled'), e['sent']) for e in log[-2:]],
                         [(True, None, 1000), (None, True, 1000)])
        self.assertEqual(self.get(fid)[1], data, 'the limits are spent')
        self.assertFalse(self.ctl('offline_fault', bogus=1)['ok'])

    def test_runs_alone(self):
        proc = subprocess.Popen([sys.executable, '-B', os.path.join(HERE, 'offlinefiles.py'), '--password', 'pw'],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        try:
            ports = json.loads(proc.stdout.readline())
            ctl = Control(ports['control'])
            self.assertEqual(ctl('offline_password')['address'], '127.0.0.1:%d' % ports['offline'])
            check = offlinefiles.check_value(self.FID, 'pw')
            status, _, r = self.post(self.FID, 0, b'abc', 3, check=check, port=ports['offline'])
            self.assertEqual((status, r.getheader('Range')), (200, '2'))
            self.assertEqual(self.get(self.FID, 'bytes=1-', check=check, port=ports['offline'])[1], b'bc')
            self.assertFalse(ctl('queries')['ok'])
            ctl.close()
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(5), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()


class Parser(unittest.TestCase):
    def test_restart_offsets_with_tricky_attributes(self):
        seen = []
        p = StreamParser(lambda n, a: None, lambda e: (seen.append(e.name), e.name == 'b')[1], lambda: None)
        rest = p.feed(b"<s><a x='>'/><b y='/>'><c/></b>REST")
        self.assertEqual((seen, rest), (['a', 'b'], b'REST'))
        p = StreamParser(lambda n, a: None, lambda e: True, lambda: None)
        self.assertIsNone(p.feed(b"<s><au"))
        self.assertEqual(p.feed(b"th a='1'/>NEXT"), b'NEXT')


class DemoMode(unittest.TestCase):
    def test_a_large_demo_grows_generated_departments_around_the_same_accounts(self):
        from fakeservice import demo
        small = demo.people()
        cases = ((300, len(small), 23, 42), (5000, 5000, 211, 293), (50000, 50000, 2011, 3000))
        for size, people, departments, largest in cases:
            with self.subTest(size=size):
                tree = demo._departments(size)
                grown = demo.people(size=size)
                self.assertEqual((len(grown), len(tree), max(count for _, _, count, _ in tree)),
                                 (people, departments, largest))
                self.assertLessEqual(max(len(path) for path, _, _, _ in tree), 5)
                self.assertEqual(len({group for _, group, _, _ in tree}), len(tree))
                self.assertEqual(len({p['user'] for p in grown}), len(grown))
                # The three hundred come first and unchanged: the accounts'
                # departments and the small demo's colleagues stay where they were.
                self.assertEqual(grown[:len(small)], small)
                self.assertEqual(demo.people(size=size), grown)

    def test_other_shapes_and_names_of_the_same_size(self):
        from fakeservice import demo
        small = demo.people()
        # shape: (the generated departments' deepest level below the root, the least and the most any of
        # them holds directly below it)
        cases = {'flat': (1, 0, 0), 'wide': (2, 10, 20), 'deep': (12, 1, 2)}
        fixed = len(demo._departments())
        for shape, (deepest, fewest, most) in cases.items():
            for names in demo.NAME_KINDS:
                with self.subTest(shape=shape, names=names):
                    tree = demo._departments(5000, shape=shape)
                    grown = demo.people(size=5000, shape=shape, names=names)
                    self.assertEqual(len(grown), 5000)
                    generated = [path for path, _, _, _ in tree[fixed:]]
                    self.assertEqual(max(len(path) for path in generated), deepest)
                    below = collections.Counter(path[:-1] for path in generated if len(path) > 1)
                    self.assertGreaterEqual(min(below.values(), default=0), fewest)
                    self.assertLessEqual(max(below.values(), default=0), most)
                    self.assertEqual(len({group for _, group, _, _ in tree}), len(tree))
                    self.assertTrue(all(count > 0 for _, _, count, _ in tree[len(demo._departments()):]))
                    self.assertEqual(len({p['user'] for p in grown}), len(grown))
                    self.assertEqual(demo.people(size=5000, shape=shape, names=names), grown)
                    if names == 'demo':
                        self.assertEqual(grown[:len(small)], small)
                        continue
                    generated = grown[len(small):]
                    # Two or three Chinese characters each, nothing else.
                    self.assertTrue(all(2 <= len(p['name']) <= 3 and all('\u4e00' <= c <= '\u9fa5' for c in p['name'])
                                        for p in generated))
                    if names == 'ambiguous':
                        several = {c for c, _ in demo._pairs(demo.AMBIGUOUS_FAMILY + demo.AMBIGUOUS_GIVEN)}
                        self.assertTrue(all(p['name'][0] in several for p in generated))

    def test_demo_organisation_presence_replies_and_reset(self):
        from fakeservice import demo
        start = time.time()
        proc = subprocess.Popen([sys.executable, '-B', os.path.join(os.path.dirname(HERE), 'fakeservice.py'),
                                 '--domain', DOMAIN, '--demo', '--watch-stdin'],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        clients = []
        try:
            ports = json.loads(proc.stdout.readline())
            # A start that hangs, not a slow one: journeys start it often.
            self.assertLess(time.time() - start, 20, 'start-up')
            banner = proc.stderr.readline().decode() + proc.stderr.readline().decode()
            self.assertIn('zhangsan', banner)
            self.assertIn(demo.PASSWORD, banner)
            # Built here with the same seed: the service made exactly this organisation.
            expected = demo.Demo(None, ports['http'])
            person = next(p for p in expected.people if p['group'].count('::') == 2)

            def login():
                c = RawClient(ports['xmpp'], DOMAIN)
                clients.append(c)
                c.login('zhangsan', demo.PASSWORD, 'desk')
                return c

            def roster(c):
                items = c.iq('get', "<query xmlns='jabber:iq:roster'/>").child('query').elements()
                return {i.get('jid'): i for i in items}

            c = login()
            items = roster(c)
            self.assertEqual(set(items), {'%s@%s' % (p['user'], DOMAIN) for p in expected.accounts + expected.people})
            person_jid = '%s@%s' % (person['user'], DOMAIN)
            self.assertEqual((items[person_jid].child_text('group'), items[person_jid].get('subscription')),
                             (person['group'], 'both'))
            card = c.iq('get', "<vCard xmlns='vcard-temp'/>", to=person_jid).child('vCard')
            self.assertEqual((card.get('uid'), card.child_text('FN'), card.child('ORG').child_text('ORGPATH')),
                             (person['uid'], person['name'], person['group']))

            conn = http.client.HTTPConnection('127.0.0.1', ports['http'], timeout=5)
            conn.request('GET', '/img/ImageDownload?usr=%s&w=96&h=96' % person['user'])
            r = conn.getresponse()
            self.assertEqual((r.status, r.read()[:8]), (200, b'\x89PNG\r\n\x1a\n'))
            conn.close()

            lst = c.iq('get', "<query xmlns='netvela:im:group' action='list'/>", to='group.' + DOMAIN)
            self.assertEqual([g.get('name') for g in lst.child('query').elements()],
                             [g['name'] for g in expected.groups])

            c.send('<presence/>')
            shown = {}
            for el in c.drain(0.5):
                if el is not CLOSED and el.name == 'presence':
                    shown[el.get('from').split('@')[0]] = el.child_text('show')
            self.assertEqual(shown, {u: show for u, (show, _) in expected.online.items()})

            sent = time.time()
            group = expected.groups[0]
            c.send("<message type='chat' to='%s' seq_id='m1'><body>你好</body></message>" % person_jid)
            c.send("<message type='groupchat' to='%s@group.%s' seq_id='m2'><body>大家好</body></message>"
                   % (group['id'], DOMAIN))
            replies = {}
            while len(replies) < 2:
                el = c.wait(lambda e: e.name == 'message' and e.child_text('body'), timeout=10)
                replies[el.get('type')] = el
            # Answered after about a second (a slow machine makes it more).
            self.assertGreaterEqual(time.time() - sent, 0.9)
            self.assertEqual(replies['chat'].get('from'), person_jid + '/pc')
            speaker = replies['groupchat'].get('from').split('::')[1]
            self.assertIn(speaker, {m['user'] for m in group['members']} - {'zhangsan', 'lisi', 'demo'})
            for reply in replies.values():
                self.assertTrue(reply.get('seq_id') and reply.child_text('systime'), reply.to_xml())
            self.assertFalse(replies['chat'].get('picserver'))

            # A chat with a picture is answered with a picture of the
            # colleague's own, on the demo's picture service.
            c.send("<message type='chat' to='%s' seq_id='m3' picserver='127.0.0.1:%d'><body>%s</body></message>"
                   % (person_jid, ports['http'], '0f8fad5b-d9cb-469f-a165-70867728950e'))
            el = c.wait(lambda e: e.name == 'message' and e.get('picserver'), timeout=2.5)
            self.assertEqual(el.get('picserver'), '127.0.0.1:%d' % ports['http'])
            name = el.child_text('body').split()[-1]
            conn = http.client.HTTPConnection('127.0.0.1', ports['http'], timeout=5)
            conn.request('GET', '/fileupload/uploadpic.do?picname=%s&uploader=%s&downloader=zhangsan'
                         % (name, person['user']))
            from fakeservice import httpservice
            plain, kind = httpservice.unframe(conn.getresponse().read())
            conn.close()
            self.assertEqual((plain, kind), (expected.heads[person['user']], 'png'))

            def presences(client):
                seen = {}
                for el in client.drain(0.5):
                    if el is not CLOSED and el.name == 'presence':
                        seen[el.get('from').split('@')[0]] = el.get('type') or el.child_text('show')
                return seen

            # Presence changes on request, each colleague once in turn: one
            # shown online changes its show or goes offline, one offline
            # comes online; a stream signed in later sees the changed state.
            ctl = Control(ports['control'])
            changes = ctl('demo_presence', count=len(expected.people))
            self.assertEqual((changes['changed'], changes['sent']), (len(expected.people), len(expected.people)))
            now = presences(c)
            self.assertEqual(set(now), {p['user'] for p in expected.people})
            went = {u for u, kind in now.items() if kind == 'unavailable'}
            self.assertTrue(went and went < set(expected.online))
            for u, kind in now.items():
                if u in expected.online and u not in went:
                    self.assertNotEqual(kind, expected.online[u][0], u)
            self.assertEqual(changes['online'], len(expected.people) - len(went))
            later = RawClient(ports['xmpp'], DOMAIN)
            clients.append(later)
            later.login('zhangsan', demo.PASSWORD, 'later')
            later.send('<presence/>')
            self.assertEqual(set(presences(later)) - {'zhangsan'}, {p['user'] for p in expected.people} - went)
            self.assertFalse(ctl('demo_presence', count=-1)['ok'])

            self.assertTrue(ctl('reset')['ok'])
            self.assertTrue(c.closed(2))
            again = login()
            self.assertEqual(len(roster(again)), len(items), 'reset brings the demo back')
            again.send('<presence/>')
            self.assertEqual(set(presences(again)), set(expected.online), 'and its presence')
            ctl.close()
        finally:
            for c in clients:
                c.close()
            proc.send_signal(signal.SIGTERM)
            proc.wait(5)
            for f in (proc.stdin, proc.stdout, proc.stderr):
                f.close()


class Process(unittest.TestCase):
    def test_config_file_and_prompt_exit_on_sigterm(self):
        import tempfile
        with tempfile.TemporaryDirectory() as tmp:
            cfg = os.path.join(tmp, 'demo.json')
            with open(cfg, 'w') as f:
                json.dump({'accounts': [{'user': 'demo', 'password': 'pw'}],
                           'vcards': [{'user': 'demo', 'fields': {'FN': 'Demo'}}]}, f)
            proc, ports = start_service('--config', cfg)
            try:
                c = RawClient(ports['xmpp'], DOMAIN)
                c.login('demo', 'pw', 'r')
                self.assertEqual(c.iq('get', "<vCard xmlns='vcard-temp'/>").child('vCard').child_text('FN'), 'Demo')
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(10), 0)
                self.assertTrue(c.closed(1))
                c.close()
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                proc.stdout.close()
                proc.stdin.close()

    def test_exits_when_the_parent_goes_away(self):
        proc, _ = start_service('--watch-stdin')
        proc.stdin.close()
        self.assertEqual(proc.wait(5), 0)
        proc.stdout.close()


if __name__ == '__main__':
    unittest.main(verbosity=1)
