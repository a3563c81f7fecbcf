#!/usr/bin/python3
"""The real velto driven only over AT-SPI, as a screen reader user does it.

The card's switch is turned on and off through its accessible action; then, through
"Подключиться по адресу…" and the PIN dialog, the program connects to a real velto-cli agent in
a second network namespace (no display there: the agent prints each event as a "[dry]" line),
and the pad's buttons are pressed through their actions: their clicks reach the agent. Every
button and switch met on the way has a name.

Usage (inside scripts/sandbox.sh and dbus-run-session): screen_reader.py BIN_DIR
"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

BIN = sys.argv[1]
WORK = tempfile.mkdtemp(prefix="velto-a11y-")
AGENT_IP = "10.80.0.2"
started = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    for name in ("agent.log", "velto.log"):
        path = os.path.join(WORK, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as log:
                sys.stderr.write("".join(name + ": " + line for line in log))
    sys.exit(1)


def wait_for(what, condition, timeout=15.0):
    """Polls `condition` every 100 ms; its first true value, or the test fails."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = condition()
        except Exception:  # the tree changes under our feet while windows come and go
            value = None
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def run(*command):
    subprocess.run(command, check=True)


def start(command, log, env=None):
    process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env)
    started.append(process)
    return process


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find(root, role, name, shown=True):
    """The first node of `role` named `name` under `root` (only a showing one when `shown`),
    or None."""
    for node in walk(root):
        if node.getRoleName() == role and node.name == name and (showing(node) or not shown):
            return node
    return None


def find_named(root, role, name, timeout=15.0):
    return wait_for("%s '%s'" % (role, name), lambda: find(root, role, name), timeout)


def act(node, action):
    """Does the accessible action called `action`, as a screen reader's command does."""
    actions = node.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    if action not in names:
        fail("'%s' offers %s, not %s" % (node.name, names, action))
    actions.doAction(names.index(action))


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def agent_log():
    with open(os.path.join(WORK, "agent.log"), encoding="utf-8", errors="replace") as log:
        return log.read()


def unnamed_controls(root):
    return [
        node.getRoleName()
        for node in walk(root)
        if node.getRoleName() in ("push button", "check box", "toggle button")
        and showing(node)
        and not node.name
    ]


def main():
    home = os.path.join(WORK, "home")
    os.makedirs(os.path.join(home, ".velto"))
    runtime = os.path.join(WORK, "runtime")
    os.makedirs(runtime, mode=0o700)

    # The agent's own network namespace, joined to this one by a veth pair.
    holder = start(["unshare", "-n", "sleep", "600"], subprocess.DEVNULL)
    own = os.readlink("/proc/self/ns/net")
    wait_for("the agent's namespace", lambda: os.readlink("/proc/%d/ns/net" % holder.pid) != own)
    inside = ["nsenter", "-t", str(holder.pid), "-n"]
    run("ip", "link", "add", "velto-c2", "type", "veth", "peer", "name", "velto-a2", "netns",
        str(holder.pid))
    run("ip", "addr", "add", "10.80.0.1/24", "dev", "velto-c2")
    run("ip", "link", "set", "velto-c2", "up")
    run(*inside, "sh", "-c", "ip link set lo up && ip addr add %s/24 dev velto-a2 && "
        "ip link set velto-a2 up" % AGENT_IP)

    agent_env = dict(os.environ)
    agent_env.pop("DISPLAY", None)
    with open(os.path.join(WORK, "agent.log"), "w") as log:
        start(inside + [os.path.join(BIN, "velto-cli"), "--data-dir", os.path.join(WORK, "agent"),
                        "agent", "--name", "studio", "--pin", "123456"], log, agent_env)
    wait_for("the agent", lambda: "pin:" in agent_log())

    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=runtime,
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    with open(os.path.join(WORK, "velto.log"), "w") as log:
        start([os.path.join(BIN, "velto")], log, env)

    desktop = pyatspi.Registry.getDesktop(0)
    app = wait_for("velto on the accessibility bus", lambda: next(
        (a for a in desktop if a is not None and a.name.lower() == "velto"), None), 30)

    print("== the switch, through its accessible action")
    switch = find_named(app, "check box", "Управление этим ПК")
    if checked(switch):
        fail("the switch starts checked")
    act(switch, "Toggle")
    wait_for("the switch checked", lambda: checked(find(app, "check box", "Управление этим ПК")))
    wait_for("the PIN on the card", lambda: any(
        n.getRoleName() == "label" and n.name.startswith("PIN ") and showing(n)
        for n in walk(app)))
    act(find(app, "check box", "Управление этим ПК"), "Toggle")
    wait_for("the switch unchecked",
             lambda: not checked(find(app, "check box", "Управление этим ПК")))
    if unnamed_controls(app):
        fail("controls without a name on the home screen: %s" % unnamed_controls(app))

    print("== connecting by address, with the PIN")
    act(find_named(app, "push button", "Подключиться по адресу…"), "Press")
    find_named(app, "text", "Адрес").queryEditableText().setTextContents(AGENT_IP)
    act(find_named(app, "push button", "Подключить"), "Press")
    find_named(app, "text", "PIN", 30).queryEditableText().setTextContents("123456")
    act(find_named(app, "push button", "Сопрячь"), "Press")

    print("== the pad's buttons")
    left = find_named(app, "push button", "Левая кнопка", 30)
    if unnamed_controls(app):
        fail("controls without a name on the pad: %s" % unnamed_controls(app))
    act(left, "Press")
    wait_for("a left click at the agent", lambda: '[dry] Click { button: Some("left") }'
             in agent_log())
    act(find_named(app, "push button", "Правая кнопка"), "Press")
    wait_for("a right click at the agent", lambda: '[dry] Click { button: Some("right") }'
             in agent_log())
    act(find_named(app, "push button", "Клавиатура"), "Press")
    # The field is never displayed (it has no size), yet it takes the keys.
    field = wait_for("the keyboard field", lambda: find(app, "text", "Поле клавиатуры", False))
    wait_for("the keyboard field focused",
             lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
    # The agent names its controller within its 2-second status look-up.
    wait_for("the agent naming its controller", lambda: any(
        line.startswith("controller: ") and line != "controller: none"
        for line in agent_log().splitlines()))
    act(find_named(app, "push button", "Назад"), "Press")
    find_named(app, "push button", "Подключиться по адресу…")
    wait_for("the session closed at the agent", lambda: "controller: none" in agent_log())
    print("screen reader: all checks passed")


try:
    main()
finally:
    for process in reversed(started):
        process.kill()
        process.wait()
    subprocess.run(["rm", "-rf", WORK])
