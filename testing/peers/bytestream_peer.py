#!/usr/bin/python3
"""Scripted third-party client for file-transfer negotiation tests.

    /usr/bin/python3 bytestream_peer.py JID PASSWORD PORT

Connects to 127.0.0.1:PORT over plain TCP and logs in with whatever SASL
mechanism the server offers (SCRAM on the harness's Prosody, which refuses
PLAIN), sends its presence and prints "READY <full JID>". SOCKS5 bytestreams
(accepted unasked), in-band bytestreams (accepted unasked) and stream
initiation (answered by the script itself: the library's own plugins for it
do not work) then run as the test commands.

Commands, one JSON object per line on standard input:

  {"cmd": "s5send", "to": JID, "sid": S, "size": N, "close": true,
   "proxy": JID}            offer a SOCKS5 bytestream through a proxy (the
                            one named, asked for its address, or the ones the
                            server lists), send N pattern bytes, close unless
                            "close" is false; prints "S5 SENT <sid> <N>" or
                            "S5 SEND ERROR <sid> <reason>"
  {"cmd": "s5write", "sid": S, "text": T}   write T on an open bytestream
  {"cmd": "s5close", "sid": S}              close a bytestream
  {"cmd": "s5report", "sid": S}             prints "S5 COUNT <sid> <bytes> <sha1>"
  {"cmd": "echo", "on": true}   echo what arrives on SOCKS5 bytestreams
  {"cmd": "ibbsend", "to": JID, "sid": S, "size": N (or "text": T),
   "messages": true, "block": 4096, "close": true}
                            open an in-band bytestream, send, close; prints
                            "IBB SENT <sid> <N>" or "IBB SEND ERROR <sid> <text>"
  {"cmd": "si", "mode": "accept"|"decline"|"ignore", "method": NS}
                            how stream-initiation offers are answered
                            (default: accept, choosing "method" when offered,
                            else the first method offered)
  {"cmd": "iq", "to": JID, "type": "set"|"get", "payload": XML, "id": ID}
                            send an iq and print "IQ RESULT <xml>" or
                            "IQ ERROR <xml>" (XML as a JSON string)
  {"cmd": "raw", "xml": XML}    send a stanza as it is
  {"cmd": "quit"}               end with exit code 0

Events printed:

  S5 OPEN <sid> <peer JID>         a SOCKS5 bytestream is usable
  S5 CLOSED <sid> <bytes> <sha1>   the bytestream ended; what it carried in
  IBB OPEN <sid> <peer JID> <stanza kind>
  IBB DATA <sid> <bytes so far>
  IBB CLOSED <sid> <bytes> <sha1>
  SI <xml>                         a stream-initiation offer (JSON string)
  SET echo on|off, SET si <mode>   the setting is in force for what follows

Pattern bytes: byte i is i mod 251. The peer gives up after LIFETIME seconds
and ends when its standard input closes.

Needs Debian's python3-slixmpp, hence /usr/bin/python3.
"""
import asyncio
import hashlib
import json
import os
import sys
import xml.etree.ElementTree as ET

import slixmpp
from slixmpp.exceptions import IqError, IqTimeout
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

from peerrun import serve

LIFETIME = 120
NS_SI = 'http://jabber.org/protocol/si'
NS_FEATURE = 'http://jabber.org/protocol/feature-neg'
NS_DATA = 'jabber:x:data'
NS_STANZAS = 'urn:ietf:params:xml:ns:xmpp-stanzas'


def pattern(n):
    block = bytes(range(251))
    return (block * (n // 251 + 1))[:n]


def say(*words):
    print(*words, flush=True)


class Received:
    def __init__(self):
        self.count = 0
        self.digest = hashlib.sha1()

    def add(self, data):
        self.count += len(data)
        self.digest.update(data)

    def report(self):
        return '%d %s' % (self.count, self.digest.hexdigest())


class BytestreamPeer(slixmpp.ClientXMPP):
    def __init__(self, jid, password):
        super().__init__(jid, password, plugin_config={
            'feature_mechanisms': {'unencrypted_plain': True},
            'xep_0065': {'auto_accept': True},
            'xep_0047': {'auto_accept': True},
        })
        # Literal addresses only: nothing is resolved.
        self.use_aiodns = False
        for plugin in ('xep_0030', 'xep_0047', 'xep_0065'):
            self.register_plugin(plugin)
        self.exit_code = 1
        self.echo = False
        self.si_mode = 'accept'
        self.si_method = None
        self.s5 = {}         # sid -> Socks5Protocol
        self.s5_in = {}      # sid -> Received
        self.ibb_in = {}     # sid -> Received
        self.pending = b''
        self.add_event_handler('session_start', self.on_start)
        self.add_event_handler('failed_auth', self.on_failed_auth)
        self.add_event_handler('socks5_stream', self.on_s5_stream)
        self.add_event_handler('ibb_stream_start', self.on_ibb_start)
        self.add_event_handler('ibb_stream_data', self.on_ibb_data)
        self.add_event_handler('ibb_stream_end', self.on_ibb_end)
        self.register_handler(Callback(
            'stream initiation offer',
            MatchXPath('{jabber:client}iq/{%s}si' % NS_SI),
            self.on_si))

    async def on_start(self, _event):
        self.send_presence()
        self.loop.add_reader(sys.stdin.fileno(), self.on_stdin)
        say('READY', self.boundjid.full)

    def on_failed_auth(self, _event):
        say('AUTH FAILED')
        self.disconnect()

    # Commands.

    def on_stdin(self):
        chunk = os.read(sys.stdin.fileno(), 65536)
        if not chunk:
            self.loop.remove_reader(sys.stdin.fileno())
            self.exit_code = 0
            self.disconnect()
            return
        self.pending += chunk
        while b'\n' in self.pending:
            line, self.pending = self.pending.split(b'\n', 1)
            if line.strip():
                asyncio.ensure_future(self.run_command(json.loads(line)))

    async def run_command(self, c):
        cmd = c.get('cmd')
        try:
            if cmd == 's5send':
                await self.s5_send(c)
            elif cmd == 's5write':
                self.s5[c['sid']].transport.write(c['text'].encode())
            elif cmd == 's5close':
                self.s5[c['sid']].transport.close()
            elif cmd == 's5report':
                say('S5 COUNT', c['sid'], self.s5_in.setdefault(c['sid'], Received()).report())
            elif cmd == 'echo':
                self.echo = bool(c.get('on', True))
                say('SET echo', 'on' if self.echo else 'off')
            elif cmd == 'ibbsend':
                await self.ibb_send(c)
            elif cmd == 'si':
                self.si_mode = c.get('mode', 'accept')
                self.si_method = c.get('method')
                say('SET si', self.si_mode)
            elif cmd == 'iq':
                await self.send_iq(c)
            elif cmd == 'raw':
                self.send_raw(c['xml'])
            elif cmd == 'quit':
                self.exit_code = 0
                self.disconnect()
            else:
                say('UNKNOWN COMMAND', cmd)
        except Exception as error:  # the test reads the failure
            say('COMMAND ERROR', cmd, type(error).__name__, str(error).replace('\n', ' '))

    # SOCKS5 bytestreams.

    def watch_s5(self, sid, protocol, peer):
        received = self.s5_in.setdefault(sid, Received())
        self.s5[sid] = protocol

        def event(name, data=None):
            if name == 'socks5_data':
                received.add(data)
                if self.echo:
                    protocol.transport.write(data)
            elif name == 'socks5_closed':
                say('S5 CLOSED', sid, received.report())
        protocol.event = event
        say('S5 OPEN', sid, peer)

    def on_s5_stream(self, protocol):
        # An offer of the other side was accepted: find its sid.
        for sid, session in self['xep_0065']._sessions.items():
            if session is protocol and sid not in self.s5:
                self.watch_s5(sid, protocol, '-')

    async def s5_send(self, c):
        sid, to = c['sid'], c['to']
        plugin = self['xep_0065']
        if c.get('proxy'):
            answer = await plugin.get_network_address(c['proxy'], timeout=10)
            host = answer['socks']['streamhost']
            plugin._proxies = {slixmpp.JID(host['jid'] or c['proxy']): (host['host'], host['port'])}
        try:
            protocol = await plugin.handshake(to, sid=sid, timeout=15)
        except (IqError, IqTimeout) as error:
            say('S5 SEND ERROR', sid, type(error).__name__)
            return
        if protocol is None:
            say('S5 SEND ERROR', sid, 'no stream')
            return
        self.watch_s5(sid, protocol, to)
        data = pattern(int(c.get('size', 0)))
        if data:
            protocol.transport.write(data)
        say('S5 SENT', sid, len(data))
        if c.get('close', True):
            protocol.transport.close()

    # In-band bytestreams.

    def on_ibb_start(self, stream):
        self.ibb_in.setdefault(stream.sid, Received())
        say('IBB OPEN', stream.sid, stream.peer_jid, 'message' if stream.use_messages else 'iq')

    def on_ibb_data(self, stream):
        received = self.ibb_in.setdefault(stream.sid, Received())
        while not stream.recv_queue.empty():
            received.add(stream.recv_queue.get_nowait())
        say('IBB DATA', stream.sid, received.count)

    def on_ibb_end(self, stream):
        say('IBB CLOSED', stream.sid, self.ibb_in.setdefault(stream.sid, Received()).report())

    async def ibb_send(self, c):
        sid = c['sid']
        data = c['text'].encode() if 'text' in c else pattern(int(c.get('size', 0)))
        try:
            stream = await self['xep_0047'].open_stream(
                slixmpp.JID(c['to']), sid=sid, block_size=int(c.get('block', 4096)),
                use_messages=bool(c.get('messages', False)), timeout=15)
            await stream.sendall(data, timeout=15)
            say('IBB SENT', sid, len(data))
            if c.get('close', True):
                await stream.close(timeout=15)
        except (IqError, IqTimeout) as error:
            condition = error.iq['error']['condition'] if isinstance(error, IqError) else 'timeout'
            say('IBB SEND ERROR', sid, condition)

    # Stream initiation.

    def on_si(self, iq):
        if iq['type'] != 'set':
            return
        say('SI', json.dumps(str(iq), ensure_ascii=True))
        if self.si_mode == 'ignore':
            return
        if self.si_mode == 'decline':
            self.send_raw("<iq type='error' to='%s' id='%s'><error code='403' type='cancel'>"
                          "<forbidden xmlns='%s'/><text xmlns='%s'>Offer Declined</text></error></iq>"
                          % (iq['from'], iq['id'], NS_STANZAS, NS_STANZAS))
            return
        offered = [v.text for v in iq.xml.iter('{%s}value' % NS_DATA) if v.text]
        method = self.si_method if self.si_method in offered else (offered[0] if offered else '')
        self.send_raw("<iq type='result' to='%s' id='%s'><si xmlns='%s'><feature xmlns='%s'>"
                      "<x xmlns='%s' type='submit'><field var='stream-method'><value>%s</value></field>"
                      "</x></feature></si></iq>" % (iq['from'], iq['id'], NS_SI, NS_FEATURE, NS_DATA, method))

    async def send_iq(self, c):
        iq = self.make_iq(id=c.get('id') or self.new_id(), ito=c['to'], itype=c.get('type', 'set'))
        if c.get('payload'):
            iq.append(ET.fromstring(c['payload']))
        try:
            answer = await iq.send(timeout=15)
            say('IQ RESULT', json.dumps(str(answer), ensure_ascii=True))
        except IqError as error:
            say('IQ ERROR', json.dumps(str(error.iq), ensure_ascii=True))
        except IqTimeout:
            say('IQ TIMEOUT')


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    jid, password, port = sys.argv[1], sys.argv[2], sys.argv[3]
    return serve(lambda: BytestreamPeer(jid, password), port, LIFETIME)


if __name__ == '__main__':
    sys.exit(main())
