"""The connection loops the fake service's servers share: JSON lines in and
out (the control connections) and HTTP/1.1 requests kept alive (the picture
service and the offline-file server).

Standard library only and without package imports, so that a server that
also runs alone (offlinefiles.py) can import it from this folder.
"""
import asyncio
import json


async def serve_json_lines(reader, writer, answer):
    """Answers each non-blank line with `await answer(line)`, a dict written
    as one JSON line, until the client closes."""
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            if not line.strip():
                continue
            reply = await answer(line)
            writer.write((json.dumps(reply) + '\n').encode())
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def run_command(commands, svc, req):
    """{"ok": true} with what the request's command (by its "cmd") returns.
    ValueError when the request is not an object or names no command of
    `commands`; what the command raises passes through."""
    if not isinstance(req, dict):
        raise ValueError('a request is a JSON object')
    fn = commands.get(req.get('cmd'))
    if fn is None:
        raise ValueError('unknown command %r' % req.get('cmd'))
    reply = {'ok': True}
    reply.update(await fn(svc, req))
    return reply


async def serve_http(reader, writer, one_request):
    """Requests on one connection, each head handed to
    `await one_request(head, reader, writer)`, until that is false or the
    client goes."""
    try:
        while True:
            try:
                head = await reader.readuntil(b'\r\n\r\n')
            except (asyncio.IncompleteReadError, asyncio.LimitOverrunError):
                break
            if not await one_request(head, reader, writer):
                break
    except (ConnectionError, OSError, ValueError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


def header_fields(lines):
    """The non-empty header lines of a request (the lines after its request
    line) as sent, and the headers by lower-case name."""
    raw_headers = [line for line in lines if line]
    headers = {}
    for line in raw_headers:
        name, _, value = line.partition(':')
        headers[name.strip().lower()] = value.strip()
    return raw_headers, headers
