#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher (the part of a desktop's panel that tray icons register
with, as KDE and GNOME's AppIndicator extension provide it) that also drives what it sees as
a person would: waits for the program's icon, activates it, and clicks "Закрыть" in its menu.
The program's window is watched over AT-SPI. Prints one line per step; exits non-zero on the
first failure.

Usage: tray_watcher.py   (prints "ready" once it owns the watcher's name, then reads commands,
one per line, from standard input: "icon", "hidden", "shown", "activate", "close")"""
import sys
import threading
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


# Qt reads the watcher's properties through its introspection data, which dbus-python does
# not write for properties: the whole description is given here.
INTROSPECTION = """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/>
   <arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg type="s" direction="out"/></method>
 </interface>
</node>"""


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender):
        # Qt passes its item's bus name; a path alone means the sender's own name.
        name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        self.items.append((name, path))
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([n + p for n, p in self.items], "s"),
            "IsStatusNotifierHostRegistered": True,
            "ProtocolVersion": dbus.Int32(0),
        }


def wait_for(check, what, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if check():
                return
        except Exception:  # the program may not be there yet
            pass
        time.sleep(0.1)
    print("FAIL: " + what, flush=True)
    sys.exit(1)


def window_showing():
    """Whether the program's main window shows; None while the program is not on the
    accessibility bus yet."""
    import pyatspi

    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.name != "Velto":
            continue
        for window in app:
            if window is not None and window.getRole() == pyatspi.ROLE_FRAME:
                if window.getState().contains(pyatspi.STATE_SHOWING):
                    return True
        return False
    return None


def menu_item(bus, name, label):
    """The id of the menu entry with this label in the item's exported menu."""
    item = bus.get_object(name, "/StatusNotifierItem")
    path = item.Get(ITEM, "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
    menu = bus.get_object(name, path)
    _, layout = menu.GetLayout(0, -1, dbus.Array([], "s"), dbus_interface=MENU)

    def find(node):
        node_id, props, children = node
        if str(props.get("label", "")).replace("&", "") == label:
            return menu, node_id
        for child in children:
            found = find(child)
            if found:
                return found
        return None

    return find(layout)


def drive(bus, watcher):
    for line in sys.stdin:
        command = line.strip()
        if command == "icon":
            wait_for(lambda: watcher.items, "no tray icon registered")
        elif command == "hidden":
            wait_for(lambda: window_showing() is False, "the window is shown (or no program)")
        elif command == "shown":
            wait_for(lambda: window_showing() is True, "the window is not shown")
        elif command == "activate":
            name, path = watcher.items[-1]
            bus.get_object(name, path).Activate(0, 0, dbus_interface=ITEM)
        elif command == "close":
            name, _ = watcher.items[-1]
            found = menu_item(bus, name, "Закрыть")
            if not found:
                print("FAIL: no Закрыть in the tray menu", flush=True)
                sys.exit(1)
            menu, node_id = found
            menu.Event(node_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                       dbus_interface=MENU)
        print("ok " + command, flush=True)
    GLib.idle_add(loop.quit)


DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
watcher = Watcher(session)
name = dbus.service.BusName(WATCHER, session, do_not_queue=True)
print("ready", flush=True)
# Calls to the program go through a connection of their own, so the watcher keeps answering
# on the main loop meanwhile.
DBusGMainLoop(set_as_default=False)
driver_bus = dbus.bus.BusConnection(dbus.bus.BUS_SESSION)
loop = GLib.MainLoop()
threading.Thread(target=drive, args=(driver_bus, watcher), daemon=True).start()
loop.run()
