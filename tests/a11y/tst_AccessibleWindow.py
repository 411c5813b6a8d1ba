#!/usr/bin/python3
"""The real application driven from outside, as a screen reader or a test robot does:
over AT-SPI, with nothing but what its accessibility tree shows.

    tst_AccessibleWindow.py LUMETRA

Runs in network, PID and mount namespaces of its own (loopback only, with a default
route over it so that the application sees a network and starts its server; nothing
leaves the host and no name is looked up; a /tmp of its own), with an Xvfb display, a
private session bus and the AT-SPI bus and registry that it starts itself. A real iperf3 server on 127.0.0.1
serves one client test that the test sets up and starts through the window's form;
the results table's rows and summary, read from the tree, must agree with what that
server printed. Then a stock iperf3 client tests against the application's own
server, and the server tab's row must agree with what that client printed. On the way:
every control has a name (a combo box its label's, not its chosen item), Tab goes round
each tab over named controls only, and a test list row's delete button is pressed from
the tree. Ends with status 77 (skipped) where no namespace can be made.
"""

import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

NAMESPACE_MARK = "LUMETRA_A11Y_IN_NAMESPACE"
IPERF3_PORT = 5301
APP_SERVER_PORT = 5201
DURATION = 3
failures = []


def check(condition, what):
    print(("PASS: " if condition else "FAIL: ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def wait_for(probe, timeout, what, interval=0.1):
    """Polls probe() until it returns something true; that value, or None after the time-out."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = probe()
        except Exception:  # a node that went away while it was read: read again
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            print(f"timed out after {timeout} s waiting for {what}", flush=True)
            return None
        time.sleep(interval)


def listening(port):
    """True when a socket of this namespace listens on the TCP port, read from /proc."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as lines:
                for line in lines.readlines()[1:]:
                    fields = line.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        return True
        except OSError:
            pass
    return False


class Processes:
    """The processes this test starts, ended by their PIDs in reverse order."""

    def __init__(self, folder):
        self.folder = folder
        self.started = []

    def start(self, name, arguments, environment=None, **options):
        log = open(os.path.join(self.folder, name + ".log"), "wb")
        options.setdefault("stdout", log)
        process = subprocess.Popen(arguments, env=environment, stdin=subprocess.DEVNULL, stderr=log, **options)
        self.started.append((name, process))
        return process

    def log(self, name):
        with open(os.path.join(self.folder, name + ".log"), "rb") as file:
            return file.read().decode(errors="replace")

    def end_all(self):
        for _, process in reversed(self.started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def start_session_bus(processes, folder):
    config = os.path.join(folder, "session.conf")
    with open(config, "w") as file:
        file.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
    bus = processes.start("dbus", ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE)
    ready, _, _ = select.select([bus.stdout], [], [], 30)
    return bus.stdout.readline().decode().strip() if ready else ""


def start_xvfb(processes):
    read_end, write_end = os.pipe()
    processes.start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                    pass_fds=(write_end,))
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 1)
        if ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    return ":" + number.decode().strip() if number.strip() else ""


# The accessibility tree

def children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return []


def walk(node, skip_roles=("list", "menu")):
    """Every node below node, depth first; the items of combo-box lists and menus are left out."""
    for child in children(node):
        if child is None:
            continue
        yield child
        if child.getRoleName() not in skip_roles:
            yield from walk(child, skip_roles)


def find(root, role, name=None, description=None):
    for node in walk(root):
        if node.getRoleName() == role and (name is None or node.name == name) and (
                description is None or node.description == description):
            return node
    return None


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def set_text(node, value):
    node.queryEditableText().setTextContents(value)
    return text_of(node) == value


def press(node):
    action = node.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("Press", "press", "click"):
            return action.doAction(index)
    return action.doAction(0)


class FocusEvents:
    """The nodes that take the focus, in order, as a screen reader hears of them."""

    def __init__(self):
        import pyatspi
        from gi.repository import GLib
        self.context = GLib.MainContext.default()
        self.nodes = []
        pyatspi.Registry.registerEventListener(self.heard, "object:state-changed:focused")

    def heard(self, event):
        if event.detail1 == 1:
            self.nodes.append(event.source)

    def pump(self):
        while self.context.iteration(False):
            pass

    def after(self, action, timeout=5):
        """The node that takes the focus after action(); None when none does in time."""
        self.pump()
        self.nodes.clear()
        action()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump()
            if self.nodes:
                time.sleep(0.1)  # the last of the events of one move
                self.pump()
                return self.nodes[-1]
            time.sleep(0.02)
        return None


TAB_KEYCODE = 23  # X keycode of Tab


def press_tab():
    import pyatspi
    pyatspi.Registry.generateKeyboardEvent(TAB_KEYCODE, None, pyatspi.KEY_PRESSRELEASE)


def tab_stops(focus, first):
    """Every stop that Tab moves the focus to, from the node first round to it again, as
    (role, name) pairs; None after a step that moved the focus nowhere."""
    import pyatspi
    focus.after(lambda: first.queryComponent().grabFocus(), 2)
    if not wait_for(lambda: first.getState().contains(pyatspi.STATE_FOCUSED), 5, "the focus on the first field"):
        return None
    stops = []
    for _ in range(80):
        node = focus.after(press_tab)
        if node is None:
            return None
        if node == first:
            return stops
        stops.append((node.getRoleName(), node.name))
    return stops


def table_rows(table):
    """The table's cells as texts, row by row, and its column headers."""
    grid = table.queryTable()
    headers = [grid.getColumnDescription(column) for column in range(grid.nColumns)]
    rows = []
    for row in range(grid.nRows):
        rows.append([grid.getAccessibleAt(row, column).name for column in range(grid.nColumns)])
    return headers, rows


def labelled_by(node):
    import pyatspi
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


# Units as the application shows them: 1,048,576 bytes to the MB, 10^6 bit/s to the Mbps.

def megabytes(text):
    match = re.fullmatch(r"\s*([0-9.]+) MB\s*", text)
    return float(match.group(1)) if match else None


def megabits(text):
    match = re.fullmatch(r"\s*([0-9.]+) Mbps\s*", text)
    return float(match.group(1)) if match else None


def close(shown, expected, relative):
    return shown is not None and abs(shown - expected) <= max(0.011, expected * relative)


def drive(app_path, folder):
    processes = Processes(folder)
    try:
        run(app_path, folder, processes)
    finally:
        processes.end_all()
        for name in ("lumetra", "iperf3-server", "at-spi"):
            path = os.path.join(folder, name + ".log")
            if failures and os.path.exists(path):
                print(f"---- {name} (last lines)\n" + processes.log(name)[-4000:], flush=True)


def run(app_path, folder, processes):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)

    bus = start_session_bus(processes, folder)
    display = start_xvfb(processes)
    if not check(bus and display, f"a private session bus ({bus}) and an Xvfb display ({display})"):
        return
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus
    os.environ["DISPLAY"] = display
    # The AT-SPI bus's socket lies in the runtime folder, named after the display.
    runtime = os.path.join(folder, "runtime")
    os.makedirs(runtime, mode=0o700)
    os.environ["XDG_RUNTIME_DIR"] = runtime
    processes.start("at-spi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"])
    a11y_bus = wait_for(lambda: subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
        capture_output=True).returncode == 0, 30, "the AT-SPI bus")
    if not check(a11y_bus, "the AT-SPI bus answers on the private session bus"):
        return

    server = processes.start("iperf3-server", ["iperf3", "-s", "-1", "--json", "-B", "127.0.0.1", "-p",
                                               str(IPERF3_PORT)])
    check(wait_for(lambda: listening(IPERF3_PORT), 20, "iperf3 to listen"), "a real iperf3 server listens")

    home = os.path.join(folder, "home")
    os.makedirs(os.path.join(home, "config", "Lumetra"))
    os.makedirs(os.path.join(home, "run"), mode=0o700)
    with open(os.path.join(home, "config", "Lumetra", "Lumetra.conf"), "w") as settings:
        settings.write(f"[General]\nserverPort={APP_SERVER_PORT}\n")
    environment = dict(os.environ)
    environment.update({
        "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"), "XDG_STATE_HOME": os.path.join(home, "state"),
        "XDG_RUNTIME_DIR": os.path.join(home, "run"), "QT_QPA_PLATFORM": "xcb",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1", "LUMETRA_LOG": "info",
        # No system bus: nothing is advertised.
        "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent",
    })
    app = processes.start("lumetra", [app_path], environment)

    import pyatspi

    def application():
        desktop = pyatspi.Registry.getDesktop(0)
        for candidate in children(desktop):
            if candidate is not None and candidate.get_process_id() == app.pid:
                return candidate
        return None

    def main_window():
        found = application()
        return found and find(found, "frame", "Lumetra")

    window = wait_for(main_window, 90, "the main window in the accessibility tree", 0.5)
    if not check(window, "the main window is in the accessibility tree"):
        return

    # The form, named by its labels. Its fields are filled from the settings half a
    # second after the window comes up; what is typed before would be overwritten.
    form = wait_for(lambda: find(window, "panel", "Test Settings"), 30, "the form")
    fields = {}
    for label in ("Server Address:", "Server Port:", "Test Duration (sec):", "Buffer Length (KB):",
                  "Send Bandwidth (Mbps):", "Graph Max Speed (Mbps):"):
        fields[label] = find(form, "text", label)
        check(fields[label] is not None, f"the form's field '{label}' is named by its label")
    if None in fields.values():
        return
    wait_for(lambda: text_of(fields["Server Port:"]) and text_of(fields["Test Duration (sec):"]), 30,
             "the form to be filled from the settings")
    for label, role in (("Stats Interval (sec):", "combo box"), ("Test Type:", "combo box")):
        check(any(label in labelled_by(node) for node in walk(form) if node.getRoleName() == role),
              f"the {role} '{label}' is labelled by its label")
    # Named by the label, not by the chosen item; the item is still read, as its text.
    combos = {node.name: node for node in walk(form) if node.getRoleName() == "combo box"}
    for name, value in (("Stats Interval (sec)", "1"), ("Test Type", "TCP")):
        combo = combos.get(name)
        check(combo is not None, f"the combo box '{name}' has its label as name (the names are {sorted(combos)})")
        check(combo is not None and text_of(combo) == value, f"the combo box '{name}' reads its chosen item {value!r}")
    for name in ("Transfer Direction", "Bandwidth Format"):
        check(find(form, "panel", name) is not None, f"the group '{name}' has its title as name")

    # Every control of the window has a name.
    unnamed = []
    for node in walk(window):
        role = node.getRoleName()
        if role in ("text", "push button", "check box", "radio button", "table", "progress bar", "page tab") \
                and not node.name:
            unnamed.append(role)
    check(not unnamed, f"every control of the main window has a name (unnamed: {unnamed})")
    # The graph is built just after the window's first picture.
    graph = wait_for(lambda: next((node for node in walk(window) if node.name == "Throughput graph"), None), 10,
                     "the graph")
    check(graph is not None and graph.description == "No test shown", "the graph is named and says it shows no test")
    results = find(window, "table", "Results")
    tests = find(window, "table", "Tests")
    received = find(window, "table", "Tests received by this server")
    progress = find(window, "progress bar", "Test progress")
    run_button = find(window, "push button", "Run Test")
    for node, what in ((results, "results table"), (tests, "test list"), (received, "server tab's table"),
                       (progress, "progress bar"), (run_button, "run button")):
        check(node is not None, f"the {what} is found by its name")
    if None in (results, tests, received, progress, run_button):
        return
    check(find(window, "text", "Server IP Address:") is not None, "the server tab's address field is named")

    # Tab visits named controls only, round the client tab and round the server tab. The
    # server's start is told in a message window that takes the focus while it is shown:
    # once it has gone, a click on a label gives the main window the focus back (there is
    # no window manager to give it).
    wait_for(lambda: listening(APP_SERVER_PORT), 60, "the application's server")

    def message_window_gone():
        for top in children(application()):
            if top is not None and top.getRoleName() != "frame" and find(top, "push button", "✕"):
                return not top.getState().contains(pyatspi.STATE_SHOWING)
        return False

    check(wait_for(message_window_gone, 30, "the server's start message to come and go"),
          "the server's start is told in a message window that goes again")
    x, y, width, height = find(form, "label", "Server Address:").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + width // 2, y + height // 2, "b1c")
    focus = FocusEvents()
    for tab, first in (("Client", fields["Server Address:"]), ("Server", None)):
        if first is None:
            press(find(window, "page tab", tab))
            first = wait_for(lambda: find(window, "text", "Server IP Address:"), 10, "the server tab's first field")
        stops = tab_stops(focus, first)
        print(f"Tab stops of the {tab} tab: {stops}", flush=True)
        if not check(stops, f"Tab moves round the {tab} tab and back to its first field"):
            continue
        unnamed = [role for role, name in stops if not name]
        check(not unnamed, f"every Tab stop of the {tab} tab has a name (unnamed: {unnamed})")
        if tab == "Client":
            check(("filler", "Throughput graph") in stops, "Tab reaches the graph")
    press(find(window, "page tab", "Client"))

    # The servers window, opened with Find….
    press(find(form, "push button", "Find…"))
    servers = wait_for(lambda: find(application(), "table", "Lumetra servers on the local network"), 30,
                       "the servers window")
    check(servers is not None and servers.description == "Pick one to test against it",
          "the servers window's table is named and described")

    # A test set up and started through the form.
    for label, value in (("Server Address:", "127.0.0.1"), ("Server Port:", str(IPERF3_PORT)),
                         ("Test Duration (sec):", str(DURATION)), ("Send Bandwidth (Mbps):", "200")):
        check(set_text(fields[label], value), f"'{label}' is set to {value} through EditableText")
    press(run_button)
    states = set()

    def ended():
        states.add(progress.description)
        states.add(run_button.name)
        return run_button.name == "Run Test" and "Stop Test" in states and server.poll() is not None

    check(wait_for(ended, 60, "the test to end", 0.2), "the test runs and ends (the button reads Stop Test, then Run Test)")
    check(any(re.fullmatch(rf"Running, \d+ of {DURATION} s", state or "") for state in states),
          f"the progress bar says how far the test is ({sorted(s for s in states if s)})")
    check(progress.description == "No test running", "the progress bar says no test runs once it has ended")

    report = json.loads(processes.log("iperf3-server")[processes.log("iperf3-server").index("{"):])
    received_bytes = report["end"]["sum_received"]["bytes"]
    received_rate = report["end"]["sum_received"]["bits_per_second"]
    interval_bytes = [interval["sum"]["bytes"] for interval in report["intervals"]]

    # The rows, read from the tree once the summary has arrived.
    def summary_row():
        headers, rows = table_rows(results)
        column = {title: index for index, title in enumerate(headers)}
        for row in rows:
            start, end = re.match(r"([0-9.]+)-([0-9.]+) sec", row[column["Interval"]]).groups()
            if float(start) == 0 and float(end) >= DURATION - 0.5:
                return headers, rows, row
        return None

    found = wait_for(summary_row, 20, "the summary row")
    if not check(found, "the results table has a summary row spanning the test"):
        return
    headers, rows, summary = found
    column = {title: index for index, title in enumerate(headers)}
    print(f"results table: {headers[:3]}\n" + "\n".join(" | ".join(row[:3]) for row in rows), flush=True)
    print(f"iperf3 server: received {received_bytes} bytes, {received_rate:.0f} bit/s, "
          f"intervals {interval_bytes}", flush=True)
    check(close(megabytes(summary[column["Transfer"]]), received_bytes / 2 ** 20, 0.005),
          f"the summary's transfer {summary[column['Transfer']]!r} is what the server received "
          f"({received_bytes / 2 ** 20:.2f} MB)")
    check(close(megabits(summary[column["Bandwidth"]]), received_rate / 1e6, 0.01),
          f"the summary's bandwidth {summary[column['Bandwidth']]!r} is the server's rate "
          f"({received_rate / 1e6:.2f} Mbps)")
    intervals = [row for row in rows if row is not summary]
    # iperf3 may end a test with a short interval of its own.
    check(DURATION <= len(intervals) <= DURATION + 1, f"one row per second of the test ({len(intervals)} interval rows)")
    # The interval rows are the sender's: they may be ahead of the receiver by what was
    # in flight, far less than the 4.9% between MB and millions of bytes.
    shown_total = sum(megabytes(row[column["Transfer"]]) or 0 for row in intervals)
    check(close(shown_total, sum(interval_bytes) / 2 ** 20, 0.04),
          f"the interval rows add up to what the server received ({shown_total:.2f} MB against "
          f"{sum(interval_bytes) / 2 ** 20:.2f} MB)")
    check(0 < received_rate / 1e6 <= 200 * 1.05, "the test kept to the send bandwidth typed into the form")
    _, listed = table_rows(tests)
    check(len(listed) == 1 and any(cell for cell in listed[0]), f"the test list reads the test ({listed})")
    check(graph is not None and re.fullmatch(r"\d+ results, the highest [0-9.]+ Mbps", graph.description or ""),
          f"the graph describes what it shows ({graph.description if graph else None!r})")

    # The row's delete button, pressed as a screen reader presses it: the confirmation
    # comes, and its Yes deletes the test as a click on the button does.
    label = listed[0][1] if len(listed) == 1 else ""
    delete = find(tests, "push button", f"Delete test {label}")
    buttons = [node.name for node in walk(tests) if node.getRoleName() == "push button"]
    if check(delete is not None, f"the row's delete button is in the tree, named after the test (buttons: {buttons})"):
        check(press(delete) is not False, "the delete button is pressed through its action")

        def confirmation():
            for top in children(application()):
                if top is not None and top.getRoleName() in ("alert", "dialog") and find(top, "push button", "Yes"):
                    return top
            return None

        alert = wait_for(confirmation, 10, "the confirmation")
        check(alert is not None and find(alert, "label", "Are you sure you want to delete?") is not None,
              "the press asks whether to delete the test")
        if alert is not None:
            press(find(alert, "push button", "Yes"))
            check(wait_for(lambda: table_rows(tests)[1] == [], 10, "the row to go"), "its Yes deletes the test")

    # A stock client against the application's own server, read on the server tab.
    check(wait_for(lambda: listening(APP_SERVER_PORT), 60, "the application's server"),
          "the application's server listens")
    client = subprocess.run(["iperf3", "-c", "127.0.0.1", "-p", str(APP_SERVER_PORT), "-t", "2", "--json"],
                            capture_output=True, text=True, timeout=60)
    if not check(client.returncode == 0, "a stock iperf3 client tests against the application's server"):
        print(client.stdout[-2000:], client.stderr[-2000:])
        return
    sent = json.loads(client.stdout)["end"]["sum_received"]

    def server_row():
        _, rows = table_rows(received)
        for (text,) in rows:
            if "Transfer" in text and "Bandwidth" in text:
                return text
        return None

    row = wait_for(server_row, 30, "the server tab's row")
    if not check(row, f"the server tab's row reads the test it received ({row!r})"):
        return
    transfer = re.search(r"Transfer ([0-9.]+ MB)", row)
    bandwidth = re.search(r"Bandwidth ([0-9.]+ Mbps)", row)
    check("From 127.0.0.1" in row and "Server is receiver" in row, "the row names the sender and the server's role")
    check(transfer and close(megabytes(transfer.group(1)), sent["bytes"] / 2 ** 20, 0.01),
          f"the row's transfer is what the client reports received ({sent['bytes'] / 2 ** 20:.2f} MB)")
    check(bandwidth and close(megabits(bandwidth.group(1)), sent["bits_per_second"] / 1e6, 0.01),
          f"the row's bandwidth is the client's received rate ({sent['bits_per_second'] / 1e6:.2f} Mbps)")

    # Driven from outside, it still quits cleanly (under the sanitizers of the build).
    app.terminate()
    try:
        status = app.wait(60)
    except subprocess.TimeoutExpired:
        status = None
    check(status == 0, f"the application quits with status 0 on SIGTERM ({status})")


def folders_under_tmp(paths):
    """The names of the folders right under /tmp that hold the paths, as given or resolved."""
    names = set()
    for path in paths:
        for candidate in (os.path.abspath(path), os.path.realpath(path)):
            parts = candidate.split(os.sep)
            if len(parts) > 3 and parts[1] == "tmp":
                names.add(parts[2])
    return sorted(names)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if os.environ.get(NAMESPACE_MARK) != "1":
        if subprocess.run(["unshare", "--net", "--pid", "--fork", "--mount-proc", "true"],
                          capture_output=True).returncode != 0:
            print("cannot create network and PID namespaces (needs root); skipping")
            return 77
        os.environ[NAMESPACE_MARK] = "1"
        return subprocess.run(["unshare", "--net", "--pid", "--fork", "--mount-proc", sys.executable] + sys.argv).returncode
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        print("FAIL: python3-pyatspi is missing (scripts/setup-deps.sh installs it)")
        return 1
    # A /tmp of this mount namespace's own: X servers of tests beside this one (in other
    # namespaces) would otherwise take the same display number, as each finds the other's
    # lock held by a PID that its own namespace does not have, and share the socket path.
    # The build and source trees may lie under /tmp: their folders are bound back into the
    # new one, reached through a handle on the old /tmp taken before it is covered.
    kept = folders_under_tmp([sys.argv[1], __file__])
    old_tmp = os.open("/tmp", os.O_PATH | os.O_DIRECTORY)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"]).returncode != 0:
        print("FAIL: no /tmp of its own could be mounted")
        return 1
    for name in kept:
        os.mkdir(os.path.join("/tmp", name))
        if subprocess.run(["mount", "--no-canonicalize", "--bind", f"/proc/self/fd/{old_tmp}/{name}",
                           os.path.join("/tmp", name)], pass_fds=(old_tmp,)).returncode != 0:
            print(f"FAIL: /tmp/{name}, which holds the application or this test, could not be kept")
            return 1
    os.close(old_tmp)
    folder = tempfile.mkdtemp(prefix="tst_AccessibleWindow.")
    try:
        drive(os.path.abspath(sys.argv[1]), folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"{'FAILED' if failures else 'PASSED'}: {len(failures)} failed check(s)", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
