#!/usr/bin/python3
"""Writes the message sound: a short two-tone chime (G5 then C6), 16-bit mono
PCM at 22050 Hz, each tone with a soft attack and a gentle decay.

Usage: make_chime.py OUTPUT.wav
"""
import math
import struct
import sys
import wave

RATE = 22050


def tone(frequency, seconds, start_gain):
    frames = int(RATE * seconds)
    attack = int(RATE * 0.006)
    samples = []
    for n in range(frames):
        t = n / RATE
        envelope = math.exp(-5.0 * t)
        if n < attack:
            envelope *= n / attack
        # A touch of the octave gives a bell-like colour.
        value = math.sin(2 * math.pi * frequency * t) + 0.25 * math.sin(4 * math.pi * frequency * t)
        samples.append(start_gain * envelope * value / 1.25)
    # Fade the tail so the tone ends without a click.
    tail = int(RATE * 0.02)
    for i in range(tail):
        samples[frames - tail + i] *= (tail - i) / tail
    return samples


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_chime.py OUTPUT.wav")
    samples = tone(784.0, 0.16, 0.45) + tone(1046.5, 0.34, 0.40)
    with wave.open(sys.argv[1], "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples))


if __name__ == "__main__":
    main()
