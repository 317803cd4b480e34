"""What every peer script does once its arguments are read: connects the
peer to the server on 127.0.0.1 without TLS, lets it run at most `lifetime`
seconds, and gives its exit code."""
import logging


def serve(make_peer, port, lifetime):
    logging.basicConfig(level=logging.ERROR)
    peer = make_peer()
    peer.connect(('127.0.0.1', int(port)), disable_starttls=True, force_starttls=False)
    peer.loop.call_later(lifetime, peer.disconnect)
    peer.process(forever=False)
    return peer.exit_code
