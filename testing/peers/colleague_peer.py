#!/usr/bin/python3
"""An ordinary client as a colleague of kx on a standard server.

    /usr/bin/python3 colleague_peer.py JID PASSWORD PORT

Connects to 127.0.0.1:PORT over plain TCP, logs in with the best SASL
mechanism the server offers (SCRAM on Prosody, which kx is left to sign in to
with the legacy login), sends its
presence and prints "READY <full JID>". Every message with a body it receives
is printed on one line, as it came:

    GOT {"from": ..., "type": ..., "id": ..., "seq_id": ..., "body": ...}

(a JSON object of ASCII text; an absent attribute is the empty text). It
takes commands on its standard input, one a line, and answers each with one
line:

    SEND <JID> <body as a JSON string>   a chat message, as ordinary clients
                                         send it (an id, no seq_id) -> "SENT <id>"
    ROSTER <JID> <name as a JSON string> <group as a JSON string>
                                         the contact in its own roster, in that
                                         group, subscribed both ways (the
                                         contact's client approves and asks
                                         back, as this one does unasked)
                                         -> "ROSTER OK" or "ROSTER ERROR <what>"
    QUIT                                 ends the stream -> "BYE", exit code 0

It gives up after LIFETIME seconds, so that it never outlives a test that
forgot it. Needs Debian's python3-slixmpp, hence /usr/bin/python3.
"""
import asyncio
import json
import sys

import slixmpp

from peerrun import serve

LIFETIME = 300


def json_values(text):
    """The JSON values of a text, one after the other, blanks between."""
    decoder, values, at = json.JSONDecoder(), [], 0
    while at < len(text):
        if text[at].isspace():
            at += 1
            continue
        value, at = decoder.raw_decode(text, at)
        values.append(value)
    return values


class ColleaguePeer(slixmpp.ClientXMPP):
    def __init__(self, jid, password):
        super().__init__(jid, password, plugin_config={
            'feature_mechanisms': {'unencrypted_plain': True},
        })
        # The server is reached at a literal address: nothing is to be resolved,
        # and the asynchronous resolver would ask the machine's name server anyway.
        self.use_aiodns = False
        self.exit_code = 1
        self.sent = 0
        self.add_event_handler('session_start', self.on_start)
        self.add_event_handler('message', self.on_message)
        self.add_event_handler('failed_auth', self.on_failed_auth)
        self.add_event_handler('presence_subscribe', self.on_subscribe)

    async def on_start(self, _event):
        self.send_presence()
        print('READY', self.boundjid.full, flush=True)
        self.loop.add_reader(sys.stdin.fileno(), self.on_command)

    def on_failed_auth(self, _event):
        print('AUTH FAILED', flush=True)
        self.disconnect()

    def on_subscribe(self, presence):
        # Approved, and asked back: a colleague both ways.
        who = presence['from'].bare
        self.send_presence(pto=who, ptype='subscribed')
        if not self.client_roster[who]['to']:
            self.send_presence(pto=who, ptype='subscribe')

    def on_message(self, msg):
        if not msg['body']:
            return
        line = {'from': str(msg['from']), 'type': msg.xml.get('type', ''), 'id': msg.xml.get('id', ''),
                'seq_id': msg.xml.get('seq_id', ''), 'body': msg['body']}
        print('GOT', json.dumps(line, ensure_ascii=True), flush=True)

    def on_command(self):
        line = sys.stdin.readline()
        if not line:
            self.loop.remove_reader(sys.stdin.fileno())
            return
        verb, _, rest = line.strip().partition(' ')
        if verb == 'SEND':
            to, _, body = rest.partition(' ')
            self.sent += 1
            message = self.make_message(mto=to, mbody=json.loads(body), mtype='chat')
            message['id'] = 'colleague-%d' % self.sent
            message.send()
            print('SENT', message['id'], flush=True)
        elif verb == 'ROSTER':
            to, _, texts = rest.partition(' ')
            name, group = json_values(texts)
            asyncio.ensure_future(self.add_to_roster(to, name, group))
        elif verb == 'QUIT':
            self.exit_code = 0
            print('BYE', flush=True)
            self.disconnect()
        else:
            print('UNKNOWN', verb, flush=True)

    async def add_to_roster(self, jid, name, group):
        try:
            await self.update_roster(jid, name=name, groups=[group], timeout=10)
        except Exception as error:  # what the test reads
            print('ROSTER ERROR', getattr(error, 'condition', type(error).__name__), flush=True)
            return
        self.send_presence_subscription(pto=jid)
        # The server's roster says when both ways are set (asked whole, with
        # no version, so that each answer lists every item).
        subscription = 'none'
        for _ in range(100):
            result = await self.make_iq_get(queryxmlns='jabber:iq:roster').send(timeout=10)
            items = {str(key): item for key, item in result['roster']['items'].items()}
            subscription = items.get(jid, {}).get('subscription', 'none')
            if subscription == 'both':
                print('ROSTER OK', flush=True)
                return
            await asyncio.sleep(0.1)
        print('ROSTER ERROR subscription', subscription, flush=True)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    jid, password, port = sys.argv[1], sys.argv[2], sys.argv[3]
    return serve(lambda: ColleaguePeer(jid, password), port, LIFETIME)


if __name__ == '__main__':
    sys.exit(main())
