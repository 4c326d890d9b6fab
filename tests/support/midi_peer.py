#!/usr/bin/python3
"""A MIDI box for tests, written with Python's rtmidi on a running JACK server: the ports
"midi-peer:out" (what the box sends) and "midi-peer:in" (what it is sent). Prints "ready" once
both exist, then takes one command per line on standard input ("send B0 03 7F": one message in
hexadecimal) and prints "got B0 03 7F" for each message that reaches its input. Ends at the end of
its input."""
import sys

import rtmidi


def main():
    api = rtmidi.API_UNIX_JACK
    out = rtmidi.MidiOut(api, name="midi-peer")
    out.open_virtual_port("out")
    inp = rtmidi.MidiIn(api, name="midi-peer")
    inp.ignore_types(sysex=True, timing=True, active_sense=True)

    def received(event, data=None):
        message, _ = event
        print("got " + " ".join("%02X" % b for b in message), flush=True)

    inp.set_callback(received)
    inp.open_virtual_port("in")
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if words and words[0] == "send":
            out.send_message([int(w, 16) for w in words[1:]])
    inp.close_port()
    out.close_port()


if __name__ == "__main__":
    main()
