#!/usr/bin/python3
"""A desktop on a private session bus, for the desktop layer's tests.

Run under dbus-run-session. It starts python-dbusmock's notification daemon
and a small StatusNotifierWatcher, prints the bus address on the first line,
then answers one command a line on stdin with one JSON line on stdout, acting
as the tray host and the notification server would:
  items                 the items registered with the watcher
  props                 the last item's properties
  layout                its menu: [id, label, enabled, type] per item
  about_to_show         the menu's AboutToShow(0)
  click ID              a click on the menu item ID
  activate              a click on the icon
  notifications         the Notify calls: [summary, body, actions, hints, timeout] each
  closed                the ids the client asked to close
  find TEXT             the id of the last notification whose text is TEXT
  invoke ID KEY         the user chose the action KEY of notification ID
  signals               the item's and menu's signals seen so far
  quit
"""
import json
import os
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()

daemon = subprocess.Popen([sys.executable, '-m', 'dbusmock', '--template', 'notification_daemon'],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for _ in range(500):
    if bus.name_has_owner('org.freedesktop.Notifications'):
        break
    time.sleep(0.01)


class Watcher(dbus.service.Object):
    def __init__(self):
        self.items = []
        self.name = dbus.service.BusName('org.kde.StatusNotifierWatcher', bus)
        super().__init__(self.name, '/StatusNotifierWatcher')

    @dbus.service.method('org.kde.StatusNotifierWatcher', in_signature='s', out_signature='')
    def RegisterStatusNotifierItem(self, service):
        self.items.append(str(service))


watcher = Watcher()
signals = []


def on_signal(*args, **kwargs):
    signals.append([kwargs['member']] + [plain(a) for a in args])


bus.add_signal_receiver(on_signal, dbus_interface='org.kde.StatusNotifierItem', member_keyword='member')
bus.add_signal_receiver(on_signal, dbus_interface='com.canonical.dbusmenu', member_keyword='member')


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return str(value)
    if isinstance(value, (int, float)):
        return int(value) if not isinstance(value, float) else float(value)
    return str(value)


def item():
    return bus.get_object(watcher.items[-1], '/StatusNotifierItem')


def menu():
    return bus.get_object(watcher.items[-1], '/MenuBar')


def notifications():
    return bus.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications')


def run(words):
    command = words[0]
    if command == 'items':
        return watcher.items
    if command == 'props':
        return plain(item().GetAll('org.kde.StatusNotifierItem', dbus_interface='org.freedesktop.DBus.Properties'))
    if command == 'layout':
        _, (_, _, children) = menu().GetLayout(0, -1, [], dbus_interface='com.canonical.dbusmenu')
        shown = []
        for child in children:
            ident, props, _ = child
            shown.append([int(ident), str(props.get('label', '')), bool(props.get('enabled', True)),
                          str(props.get('type', 'standard'))])
        return shown
    if command == 'about_to_show':
        return bool(menu().AboutToShow(0, dbus_interface='com.canonical.dbusmenu'))
    if command == 'click':
        menu().Event(int(words[1]), 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                     dbus_interface='com.canonical.dbusmenu')
        return True
    if command == 'activate':
        item().Activate(0, 0, dbus_interface='org.kde.StatusNotifierItem')
        return True
    if command == 'notifications':
        calls = notifications().GetMethodCalls('Notify', dbus_interface='org.freedesktop.DBus.Mock')
        return [[plain(a) for a in args][3:] for _, args in calls]
    if command == 'find':
        calls = notifications().GetMethodCalls('Notify', dbus_interface='org.freedesktop.DBus.Mock')
        text = ' '.join(words[1:])
        # The mock numbers the notifications from 1 in the order they came.
        found = [number + 1 for number, (_, args) in enumerate(calls) if str(args[4]) == text]
        return found[-1] if found else 0
    if command == 'closed':
        calls = notifications().GetMethodCalls('CloseNotification', dbus_interface='org.freedesktop.DBus.Mock')
        return [int(args[0]) for _, args in calls]
    if command == 'invoke':
        notifications().EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us',
                                   [dbus.UInt32(int(words[1])), words[2]], dbus_interface='org.freedesktop.DBus.Mock')
        return True
    if command == 'signals':
        return signals
    raise ValueError('unknown command ' + command)


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line or line.strip() == 'quit':
        loop.quit()
        return False
    try:
        answer = {'ok': run(line.split())}
    except Exception as error:  # the test reads the failure
        answer = {'error': str(error)}
    print(json.dumps(answer, ensure_ascii=False), flush=True)
    return True


loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
print(os.environ['DBUS_SESSION_BUS_ADDRESS'], flush=True)
loop.run()
daemon.terminate()
daemon.wait()
