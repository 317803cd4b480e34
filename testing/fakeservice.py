#!/usr/bin/python3
"""Runs the fake service: fakeservice.py [--domain D] [--config file.json].

Prints one JSON line with its ports when ready, e.g. {"xmpp": 40123, "control": 40124}.
"""
import os
import sys

sys.dont_write_bytecode = True      # never leave caches in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fakeservice.main import main  # noqa: E402

sys.exit(main())
