"""A display with power management in front of an X server that has none.

Xvfb offers no DPMS extension: the X server adds it only where a screen can
power down, and a virtual frame buffer's cannot. This program stands in front
of such a display as a display of its own. Every connection is passed through
to the real display as it is (file descriptors included), except that the
DPMS extension is answered here: QueryExtension("DPMS") says it is present,
and its requests (GetVersion, Capable, GetTimeouts, SetTimeouts, Enable,
Disable, ForceLevel, Info) read and change one power state that every client
of this display shares, as the X server's own would (it starts enabled and
on; Disable turns the display on; ForceLevel while disabled is BadMatch). So
`xset dpms force off` against this display switches the power that every
client here reads. Nothing else changes with the power: no input wakes it and
no timeout puts it to sleep.

    /usr/bin/python3 -B testing/displaypower.py --display :N [--first M]

It listens on the abstract Unix socket of the first free display number from M
(default 1000; no file is made: X clients on Linux look for the abstract
socket first, and an X server looking for a free number skips a taken one),
prints that number on one line once it listens, and serves until SIGTERM.
Clients use the real display's authority file. Only clients of the machine's
own byte order (little-endian) are answered here; others are passed through
whole.

Each intercepted request is replaced on its way to the server by one of the
same length (NoOperation, or GetInputFocus or GetAtomName where an answer is
owed), so the server's sequence numbers stay the client's; the substitute's
reply is then replaced by the DPMS answer.
"""

import argparse
import array
import os
import signal
import socket
import struct
import sys
import threading

DPMS_OPCODE = 255  # a major opcode no extension of the real server reaches
QUERY_EXTENSION = 98
GET_INPUT_FOCUS = 43
GET_ATOM_NAME = 17
NO_OPERATION = 127
BAD_REQUEST = 1
BAD_VALUE = 2
BAD_MATCH = 8
MAX_FDS = 16


def _pad4(n):
    return (n + 3) & ~3


class PowerState:
    """The display's power, shared by every client."""

    def __init__(self):
        self.lock = threading.Lock()
        self.enabled = True
        self.level = 0  # On; 1 Standby, 2 Suspend, 3 Off
        self.timeouts = (600, 600, 600)


def _reply(seq, body=b""):
    return struct.pack("<BBHI", 1, 0, seq, 0) + body.ljust(24, b"\0")


def _error(seq, code, minor):
    return struct.pack("<BBHIHB", 0, code, seq, 0, minor, DPMS_OPCODE).ljust(32, b"\0")


def _substitute(size, answered):
    """A request of `size` bytes the server carries out harmlessly; with a reply when `answered`."""
    if not answered:
        return struct.pack("<BBH", NO_OPERATION, 0, size // 4).ljust(size, b"\0")
    if size == 4:
        return struct.pack("<BBH", GET_INPUT_FOCUS, 0, 1)
    if size == 8:
        return struct.pack("<BBHI", GET_ATOM_NAME, 0, 2, 1)  # PRIMARY, always there
    return None


class Connection:
    def __init__(self, client, server, power):
        self.client = client
        self.server = server
        self.power = power
        self.lock = threading.Lock()
        self.answers = {}  # sequence -> the packet that replaces the server's answer
        self.native = True

    def run(self):
        threading.Thread(target=self._pump, args=(self.server, self.client, self._from_server), daemon=True).start()
        self._pump(self.client, self.server, self._from_client)

    def _pump(self, source, sink, parse):
        buffer = bytearray()
        fds = []
        state = {"setup": True, "seq": 0}
        try:
            while True:
                data, ancillary, _flags, _address = source.recvmsg(
                    1 << 16, socket.CMSG_SPACE(MAX_FDS * array.array("i").itemsize)
                )
                for level, kind, payload in ancillary:
                    if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                        received = array.array("i")
                        received.frombytes(payload[: len(payload) - len(payload) % received.itemsize])
                        fds.extend(received)
                if not data:
                    break
                buffer += data
                out = parse(buffer, state)
                if out:
                    if fds:
                        sent = sink.sendmsg([out[:1]], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))])
                        for fd in fds:
                            os.close(fd)
                        fds = []
                        out = out[sent:]
                    if out:
                        sink.sendall(out)
        except OSError:
            pass
        finally:
            for fd in fds:
                os.close(fd)
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    # ---- client to server ----

    def _from_client(self, buffer, state):
        out = bytearray()
        at = 0
        while self.native:
            left = len(buffer) - at
            if state["setup"]:
                if left < 12:
                    break
                if buffer[at] != 0x6C:  # 'l'
                    self.native = False
                    break
                name_length, data_length = struct.unpack_from("<HH", buffer, at + 6)
                size = 12 + _pad4(name_length) + _pad4(data_length)
                if left < size:
                    break
                out += buffer[at : at + size]
                at += size
                state["setup"] = False
                continue
            if left < 4:
                break
            length = struct.unpack_from("<H", buffer, at + 2)[0]
            if length == 0:  # BIG-REQUESTS
                if left < 8:
                    break
                length = struct.unpack_from("<I", buffer, at + 4)[0]
            size = length * 4
            if size < 4:
                self.native = False
                break
            if left < size:
                break
            request = bytes(buffer[at : at + size])
            at += size
            state["seq"] = (state["seq"] + 1) & 0xFFFF
            out += self._request(request, state["seq"])
        if not self.native:
            out += buffer[at:]
            at = len(buffer)
        del buffer[:at]
        return bytes(out)

    def _request(self, request, seq):
        opcode = request[0]
        if opcode == QUERY_EXTENSION and len(request) >= 8:
            name_length = struct.unpack_from("<H", request, 4)[0]
            if request[8 : 8 + name_length] == b"DPMS":
                with self.lock:
                    self.answers[seq] = ("present",)
            return request
        if opcode != DPMS_OPCODE:
            return request
        minor = request[1]
        answer = self._dpms(minor, request, seq)
        substitute = _substitute(len(request), answer is not None)
        if substitute is None:  # an answer owed to a request of a size no real client sends
            return _substitute(len(request), False)
        if answer is not None:
            with self.lock:
                self.answers[seq] = ("packet", answer)
        return substitute

    def _dpms(self, minor, request, seq):
        """Carries out a DPMS request; its reply or error packet, or None when it has none."""
        power = self.power
        with power.lock:
            if minor == 0:  # GetVersion
                return _reply(seq, struct.pack("<HH", 1, 1))
            if minor == 1:  # Capable
                return _reply(seq, struct.pack("<B", 1))
            if minor == 2:  # GetTimeouts
                return _reply(seq, struct.pack("<HHH", *power.timeouts))
            if minor == 3 and len(request) >= 10:  # SetTimeouts
                standby, suspend, off = struct.unpack_from("<HHH", request, 4)
                if (off and off < suspend) or (suspend and suspend < standby):
                    return None  # BadValue in the server; no client here relies on it
                power.timeouts = (standby, suspend, off)
                return None
            if minor == 4:  # Enable
                power.enabled = True
                return None
            if minor == 5:  # Disable
                power.level = 0
                power.enabled = False
                return None
            if minor == 6 and len(request) >= 6:  # ForceLevel
                level = struct.unpack_from("<H", request, 4)[0]
                if not power.enabled:
                    return _error(seq, BAD_MATCH, minor)
                if level > 3:
                    return _error(seq, BAD_VALUE, minor)
                power.level = level
                return None
            if minor == 7:  # Info
                return _reply(seq, struct.pack("<HB", power.level, 1 if power.enabled else 0))
            return _error(seq, BAD_REQUEST, minor)

    # ---- server to client ----

    def _from_server(self, buffer, state):
        out = bytearray()
        at = 0
        while self.native:
            left = len(buffer) - at
            if state["setup"]:
                if left < 8:
                    break
                size = 8 + 4 * struct.unpack_from("<H", buffer, at + 6)[0]
                if left < size:
                    break
                out += buffer[at : at + size]
                at += size
                state["setup"] = False
                continue
            if left < 32:
                break
            kind = buffer[at]
            size = 32
            if kind == 1 or (kind & 0x7F) == 35:  # a reply, a generic event
                size += 4 * struct.unpack_from("<I", buffer, at + 4)[0]
            if left < size:
                break
            if kind in (0, 1):
                seq = struct.unpack_from("<H", buffer, at + 2)[0]
                with self.lock:
                    answer = self.answers.pop(seq, None) if self.answers else None
                if answer and answer[0] == "present" and kind == 1:
                    present = struct.pack("<BBBB", 1, DPMS_OPCODE, 0, 0)
                    out += buffer[at : at + 8] + present + buffer[at + 12 : at + size]
                elif answer and answer[0] == "packet":
                    out += answer[1]
                else:
                    out += buffer[at : at + size]
            else:
                out += buffer[at : at + size]
            at += size
        if not self.native:
            out += buffer[at:]
            at = len(buffer)
        del buffer[:at]
        return bytes(out)


def _listen(first):
    for number in range(first, first + 1000):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            listener.bind("\0/tmp/.X11-unix/X%d" % number)
        except OSError:
            listener.close()
            continue
        listener.listen(16)
        return number, listener
    raise SystemExit("no free display number from %d" % first)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--display", required=True, help="the real display, :N")
    parser.add_argument("--first", type=int, default=1000, help="the first display number to try")
    options = parser.parse_args()
    real = "/tmp/.X11-unix/X" + options.display.lstrip(":").split(".")[0]

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    power = PowerState()
    number, listener = _listen(options.first)
    print(number, flush=True)
    while True:
        client, _ = listener.accept()
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            server.connect(real)
        except OSError as error:
            print("cannot reach %s: %s" % (real, error), file=sys.stderr, flush=True)
            client.close()
            server.close()
            continue
        threading.Thread(target=Connection(client, server, power).run, daemon=True).start()


if __name__ == "__main__":
    main()
