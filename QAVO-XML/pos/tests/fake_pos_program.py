#!/usr/bin/python3
# A stand-in for the outside point-of-sale program, started by the station through its desktop
# entry. It takes the program's bus name and, when the station sends "StartNewOrder", reads the
# order file, writes the reply file the test gave it and answers the caller with the test's
# messages. The test's script is a JSON file named by FAKE_POS_SCRIPT:
#   {"folder": exchange folder, "reply": reply text or null, "replyAge": seconds to date the reply
#    back (optional), "messages": [...], "copyOrderTo": path that receives the order file read}
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "MacPOS.FB3a"
PATH = "/com/vantorel/QAVO/POS"
INTERFACE = "com.vantorel.pos.QAVO"


class Program(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus

    @dbus.service.method(INTERFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def AAAA(self, message, sender=None):
        if message != "StartNewOrder":
            return
        # Read at every order, so that one running program serves the test's orders one by one.
        with open(os.environ["FAKE_POS_SCRIPT"], encoding="utf-8") as source:
            self.script = json.load(source)
        folder = self.script["folder"]
        order = os.path.join(folder, "QavoOrderFile")
        with open(order, "rb") as source, open(self.script["copyOrderTo"], "wb") as copy:
            copy.write(source.read())
        reply = self.script.get("reply")
        if reply is not None:
            path = os.path.join(folder, "MacPOSReplyOrderFile")
            # "replyEncoding" lets a test hand over a reply in another encoding than UTF-8.
            with open(path, "w", encoding=self.script.get("replyEncoding", "utf-8")) as out:
                out.write(reply)
            stamp = os.stat(order).st_mtime + 2 - self.script.get("replyAge", 0)
            os.utime(path, (stamp, stamp))
        station = self.bus.get_object(sender, PATH)
        for answer in self.script.get("messages", []):
            station.AAAA(answer, dbus_interface=INTERFACE, ignore_reply=True)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus)
    program = Program(bus)
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    del name, program
    return 0


if __name__ == "__main__":
    sys.exit(main())
