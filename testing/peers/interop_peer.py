#!/usr/bin/python3
"""Scripted third-party XMPP client that questions and answers our client.

    /usr/bin/python3 interop_peer.py JID PASSWORD PORT [bodies]

Connects to 127.0.0.1:PORT over plain TCP, logs in with SASL PLAIN, sends its
presence and prints "READY <full JID>". For the first chat message of each
sender it asks the sender for its software version and its discovery info,
and prints, one per line:

    GOT <from> <body> seq_id=<value> picserver=<value>
    VERSION <name>|<version>
    IDENTITY <category>/<type>
    FEATURES <var> <var> ...

Every chat message is answered with "echo: <body>" carrying seq_id="peer-<n>".

With "bodies" the peer only reports what arrived, exactly, on one line per
chat message: "BODY " and the body as a JSON string of ASCII characters
(every control character and every non-ASCII character escaped), without
questions or answers; a message that ends the stream is reported as
"STREAM ERROR <condition>".

The body "quit" ends the peer with exit code 0. It gives up after LIFETIME
seconds, so that it never outlives a test that forgot it.

Needs Debian's python3-slixmpp, hence /usr/bin/python3.
"""
import json
import sys

import slixmpp

from peerrun import serve

LIFETIME = 60


class InteropPeer(slixmpp.ClientXMPP):
    def __init__(self, jid, password, bodies_only=False):
        super().__init__(jid, password, sasl_mech='PLAIN', plugin_config={
            'feature_mechanisms': {'unencrypted_plain': True},
        })
        # The server is reached at a literal address: nothing is to be resolved,
        # and the asynchronous resolver would ask the machine's name server anyway.
        self.use_aiodns = False
        for plugin in ('xep_0030', 'xep_0092'):
            self.register_plugin(plugin)
        self.exit_code = 1
        self.bodies_only = bodies_only
        self.questioned = set()
        self.replies = 0
        self.add_event_handler('session_start', self.on_start)
        self.add_event_handler('message', self.on_message)
        self.add_event_handler('failed_auth', self.on_failed_auth)
        self.add_event_handler('stream_error', self.on_stream_error)

    async def on_start(self, _event):
        self.send_presence()
        print('READY', self.boundjid.full, flush=True)

    def on_stream_error(self, error):
        print('STREAM ERROR', error['condition'], flush=True)

    def on_failed_auth(self, _event):
        print('AUTH FAILED', flush=True)
        self.disconnect()

    async def on_message(self, msg):
        if msg['type'] not in ('chat', 'normal'):
            return
        sender, body = msg['from'], msg['body']
        if self.bodies_only:
            print('BODY', json.dumps(body, ensure_ascii=True), flush=True)
            if body == 'quit':
                self.exit_code = 0
                self.disconnect()
            return
        print('GOT %s %s seq_id=%s picserver=%s' % (sender, body, msg.xml.get('seq_id', ''),
                                                    msg.xml.get('picserver', '')), flush=True)
        if body == 'quit':
            self.exit_code = 0
            self.disconnect()
            return
        if sender.full not in self.questioned:
            self.questioned.add(sender.full)
            await self.question(sender)
        self.replies += 1
        reply = msg.reply('echo: ' + body)
        reply.xml.set('seq_id', 'peer-%d' % self.replies)
        reply.send()

    async def question(self, who):
        try:
            version = await self['xep_0092'].get_version(who, timeout=10)
            soft = version['software_version']
            print('VERSION %s|%s' % (soft['name'], soft['version']), flush=True)
        except Exception as error:  # an error answer is what the test looks at
            print('VERSION ERROR', type(error).__name__, flush=True)
        try:
            info = await self['xep_0030'].get_info(jid=who, timeout=10)
            for category, kind, _lang, _name in info['disco_info']['identities']:
                print('IDENTITY %s/%s' % (category, kind), flush=True)
            print('FEATURES', ' '.join(info['disco_info']['features']), flush=True)
        except Exception as error:
            print('FEATURES ERROR', type(error).__name__, flush=True)


def main():
    if len(sys.argv) < 4 or sys.argv[4:] not in ([], ['bodies']):
        print(__doc__, file=sys.stderr)
        return 2
    jid, password, port = sys.argv[1], sys.argv[2], sys.argv[3]
    return serve(lambda: InteropPeer(jid, password, bodies_only=sys.argv[4:] == ['bodies']), port, LIFETIME)


if __name__ == '__main__':
    sys.exit(main())
