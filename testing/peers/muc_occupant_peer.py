#!/usr/bin/python3
"""Scripted third-party room occupant, driven line by line on stdin.

    /usr/bin/python3 muc_occupant_peer.py JID PASSWORD PORT ROOM NICK

Connects to 127.0.0.1:PORT over plain TCP, logs in with SASL, joins
ROOM (a bare room JID) under NICK and prints "JOINED <room>/<nick>" once the
room has sent the peer's own presence back. Commands on stdin, one a line:

    say <text>       a groupchat message to the room
    subject <text>   a subject change
    quit             leave the room and end with exit code 0

Other occupants' room messages with a body are printed as "MESSAGE <nick> <body>"; an error
presence from the room as "ERROR <condition>". It gives up after LIFETIME
seconds, so that it never outlives a test that forgot it.

Needs Debian's python3-slixmpp, hence /usr/bin/python3.
"""
import sys

import slixmpp

from peerrun import serve

LIFETIME = 60


class OccupantPeer(slixmpp.ClientXMPP):
    def __init__(self, jid, password, room, nick):
        # Any mechanism the server offers: Prosody refuses PLAIN here.
        super().__init__(jid, password, plugin_config={
            'feature_mechanisms': {'unencrypted_plain': True},
        })
        # A literal address: nothing is to be resolved.
        self.use_aiodns = False
        self.register_plugin('xep_0045')
        self.room = slixmpp.JID(room)
        self.nick = nick
        self.exit_code = 1
        self.joined = False
        self.add_event_handler('session_start', self.on_start)
        self.add_event_handler('groupchat_message', self.on_groupchat)
        self.add_event_handler('muc::%s::self-presence' % self.room.bare, self.on_self_presence)
        self.add_event_handler('muc::%s::presence-error' % self.room.bare, self.on_presence_error)

    async def on_start(self, _event):
        self.send_presence()
        # join_muc, not join_muc_wait: the latter is broken in this release.
        self['xep_0045'].join_muc(self.room, self.nick, maxhistory='0')
        self.loop.add_reader(sys.stdin.fileno(), self.on_command)

    def on_self_presence(self, presence):
        if not self.joined and presence['type'] != 'unavailable':
            self.joined = True
            print('JOINED %s/%s' % (self.room.bare, self.nick), flush=True)

    def on_presence_error(self, presence):
        print('ERROR', presence['error']['condition'], flush=True)

    def on_groupchat(self, msg):
        if msg['from'].bare == self.room.bare and msg['from'].resource != self.nick and msg['body']:
            print('MESSAGE %s %s' % (msg['from'].resource, msg['body']), flush=True)

    def on_command(self):
        line = sys.stdin.readline()
        if not line:
            self.loop.remove_reader(sys.stdin.fileno())
            return
        command, _space, text = line.rstrip('\n').partition(' ')
        if command == 'say':
            self.send_message(mto=self.room.bare, mbody=text, mtype='groupchat')
        elif command == 'subject':
            self['xep_0045'].set_subject(self.room.bare, text)
        elif command == 'quit':
            self.loop.remove_reader(sys.stdin.fileno())
            self['xep_0045'].leave_muc(self.room.bare, self.nick)
            self.exit_code = 0
            self.disconnect()


def main():
    if len(sys.argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    jid, password, port, room, nick = sys.argv[1:]
    return serve(lambda: OccupantPeer(jid, password, room, nick), port, LIFETIME)


if __name__ == '__main__':
    sys.exit(main())
