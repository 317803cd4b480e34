#!/usr/bin/python3
"""Scripted third-party XMPP client for the interoperability tests.

    /usr/bin/python3 echo_peer.py JID PASSWORD PORT [MECHANISM]

Connects to 127.0.0.1:PORT over plain TCP, logs in (SASL PLAIN unless another
mechanism is named), sends its presence and prints "READY <full JID>". Every
chat or normal message is printed as "GOT <from> <body>" and answered with
"echo: <body>"; the body "quit" ends the peer with exit code 0. A failed login
prints "AUTH FAILED" and exits with 1. It gives up after LIFETIME seconds so
that it never outlives a test that forgot it.

Needs Debian's python3-slixmpp, hence /usr/bin/python3.
"""
import sys

import slixmpp

from peerrun import serve

LIFETIME = 120


class EchoPeer(slixmpp.ClientXMPP):
    def __init__(self, jid, password, mechanism):
        super().__init__(jid, password, sasl_mech=mechanism, plugin_config={
            'feature_mechanisms': {'unencrypted_plain': True, 'unencrypted_digest': True},
            'xep_0092': {'software_name': 'echo peer', 'version': '1.0'},
        })
        # The server is reached at a literal address: nothing is to be resolved,
        # and the asynchronous resolver would ask the machine's name server anyway.
        self.use_aiodns = False
        for plugin in ('xep_0030', 'xep_0092', 'xep_0199'):
            self.register_plugin(plugin)
        self.exit_code = 1
        self.add_event_handler('session_start', self.on_start)
        self.add_event_handler('message', self.on_message)
        self.add_event_handler('failed_auth', self.on_failed_auth)

    async def on_start(self, _event):
        self.send_presence()
        await self.get_roster()
        print('READY', self.boundjid.full, flush=True)

    def on_failed_auth(self, _event):
        print('AUTH FAILED', flush=True)
        self.disconnect()

    def on_message(self, msg):
        if msg['type'] not in ('chat', 'normal'):
            return
        body = msg['body']
        print('GOT', msg['from'], body, flush=True)
        if body == 'quit':
            self.exit_code = 0
            self.disconnect()
            return
        msg.reply('echo: ' + body).send()


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    jid, password, port = sys.argv[1], sys.argv[2], sys.argv[3]
    mechanism = sys.argv[4] if len(sys.argv) > 4 else 'PLAIN'
    return serve(lambda: EchoPeer(jid, password, mechanism), port, LIFETIME)


if __name__ == '__main__':
    sys.exit(main())
