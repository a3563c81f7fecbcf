#!/usr/bin/python3
"""A stand-in for a RemoteDesktop portal frontend of interface version 2, which can persist a
session with a restore token (Debian 12's real frontend is version 1). It answers every
request at once. A Start without a valid restore token stands for the consent dialog and is
recorded as "Start dialog"; with one it is recorded as "Start restored". Every call is written
as one line to the record file.

Usage: standin_frontend_v2.py RECORD_FILE"""
import sys
import uuid

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.RemoteDesktop"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
PATH = "/org/freedesktop/portal/desktop"


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.restore = None

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.bus = bus
        self.out = open(record, "a", buffering=1, encoding="utf-8")
        self.sessions = {}
        self.tokens = set()

    def write(self, *fields):
        self.out.write(" ".join(str(f) for f in fields) + "\n")

    def answer(self, sender, options, code, results):
        path = f"{PATH}/request/{sender_part(sender)}/{options['handle_token']}"
        request = Request(self.bus, path)
        GLib.idle_add(lambda: request.Response(dbus.UInt32(code), results) and False)
        return dbus.ObjectPath(path)

    @dbus.service.method(PORTAL, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender):
        path = f"{PATH}/session/{sender_part(sender)}/{options['session_handle_token']}"
        self.sessions[path] = Session(self.bus, path)
        self.write("CreateSession")
        return self.answer(sender, options, 0, {"session_handle": dbus.ObjectPath(path)})

    @dbus.service.method(PORTAL, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender):
        token = str(options.get("restore_token", ""))
        self.write("SelectDevices", "types=%d" % options.get("types", 0),
                   "persist_mode=%d" % options.get("persist_mode", 0),
                   "restore_token=" + (token or "-"))
        self.sessions[str(session)].restore = token if token in self.tokens else None
        return self.answer(sender, options, 0, {})

    @dbus.service.method(PORTAL, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent_window, options, sender):
        restored = self.sessions[str(session)].restore
        self.write("Start", "restored" if restored else "dialog")
        if restored:
            self.tokens.discard(restored)
        token = str(uuid.uuid4())
        self.tokens.add(token)
        return self.answer(sender, options, 0, {"devices": dbus.UInt32(3),
                                                "restore_token": token})

    @dbus.service.method(PORTAL, in_signature="oa{sv}dd", out_signature="")
    def NotifyPointerMotion(self, session, options, dx, dy):
        self.write("NotifyPointerMotion", repr(float(dx)), repr(float(dy)))

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"AvailableDeviceTypes": dbus.UInt32(3), "version": dbus.UInt32(2)}


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, sys.argv[1])
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    sys.exit(main())
