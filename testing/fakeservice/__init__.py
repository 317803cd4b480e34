"""A scriptable fake of the organisation's XMPP service, for tests and demos."""
import sys

sys.dont_write_bytecode = True
