"""Start-up of the stand-in: options, data folder, both servers, ready file, clean stop."""

import argparse
import json
import os
import signal
import sys
import threading

from . import appstore, catalogue
from .accounts import Accounts, Sessions
from .faults import Faults
from .ftp import make_server
from .requestlog import RequestLog
from .web import BASE, Controller, Server


class Lab:
    """Everything the two servers share."""

    def __init__(self, data_dir, packages):
        self.data_dir = os.path.abspath(data_dir)
        self.packages = packages
        self.accounts = Accounts(os.path.join(self.data_dir, "accounts.json"))
        self.sessions = Sessions()
        self.faults = Faults()
        self.log = RequestLog(os.path.join(self.data_dir, "requests.jsonl"))
        self.appstore_dir = os.path.join(self.data_dir, "appstore")
        self.updates_dir = os.path.join(self.data_dir, "updates")
        self.orders_dir = os.path.join(self.data_dir, "regorder")
        self.stopping = threading.Event()
        self.ftp_port = 0
        self.controller = Controller(self)
        self._order_lock = threading.Lock()
        for folder in (self.appstore_dir, self.updates_dir, self.orders_dir):
            os.makedirs(folder, exist_ok=True)
        for pkg in packages.values():
            os.makedirs(self.drop_box(pkg), exist_ok=True)

    def ftp_home(self, pkg):
        return os.path.join(self.data_dir, "ftp", pkg["ftpUser"])

    def drop_box(self, pkg):
        return os.path.join(self.ftp_home(pkg), pkg["ftpPath"].strip("/"))

    def store_order_request(self, data):
        """Keeps a registered order request document as regorder/NNNN.xml; returns NNNN."""
        with self._order_lock:
            number = len(os.listdir(self.orders_dir)) + 1
            with open(os.path.join(self.orders_dir, "%04d.xml" % number), "wb") as f:
                f.write(data)
        return number

    def record_registration(self, pkg, number, archive):
        """Appends an accepted registration to registered.jsonl: what the laboratory now holds."""
        line = json.dumps({"package": pkg["id"], "document": "%04d.xml" % number, "archive": archive})
        with self._order_lock:
            with open(os.path.join(self.data_dir, "registered.jsonl"), "a", encoding="utf-8") as f:
                f.write(line + "\n")


def parse_args(argv):
    p = argparse.ArgumentParser(prog="labsim", description="Laboratory stand-in for Vantomir.")
    p.add_argument("--data", required=True, help="data folder (accounts, drop box, request log)")
    p.add_argument("--http-port", type=int, default=0, help="HTTP port on 127.0.0.1 (0: a free one)")
    p.add_argument("--ftp-port", type=int, default=0, help="FTP port on 127.0.0.1 (0: a free one)")
    p.add_argument("--ready-file", help="written once both servers listen: base URL, FTP port")
    p.add_argument("--demoapp", help="demo app executable packed into the app archives")
    p.add_argument("--photos", help="folder of demo photos packed with each app's shared data")
    p.add_argument("--packages", help="JSON file with the packages (default: dealers 1 and 2)")
    p.add_argument("--faults", help="JSON file with fault switches set at start")
    p.add_argument("--account", action="append", default=[], metavar="USER:PASSWORD",
                   help="a private customer account created unless it exists (repeatable)")
    return p.parse_args(argv)


def write_ready_file(path, lines):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))
    os.replace(tmp, path)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    os.makedirs(args.data, exist_ok=True)
    lab = Lab(args.data, catalogue.load_packages(args.packages))
    if args.faults:
        lab.faults.load(args.faults)
    for account in args.account:
        user, _, password = account.partition(":")
        lab.accounts.add(user, password, "P", {})
    if args.demoapp:
        app_ids = sorted({i for pkg in lab.packages.values() for i in pkg["apps"]})
        appstore.build(lab.appstore_dir, os.path.join(lab.data_dir, "appstore-src"),
                       [catalogue.APPS[i] for i in app_ids], args.demoapp, args.photos)

    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: lab.stopping.set())

    ftp = make_server(lab, args.ftp_port)
    lab.ftp_port = ftp.socket.getsockname()[1]
    web = Server(lab, args.http_port)
    base_url = "http://127.0.0.1:%d%s" % (web.server_address[1], BASE)

    def run_ftp():
        while not lab.stopping.is_set():
            ftp.ioloop.loop(timeout=0.2, blocking=False)
        ftp.close_all()

    threads = [threading.Thread(target=run_ftp, daemon=True),
               threading.Thread(target=web.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)]
    for t in threads:
        t.start()
    lines = [base_url, str(lab.ftp_port)]
    if args.ready_file:
        write_ready_file(args.ready_file, lines)
    print("\n".join(lines), flush=True)

    while not lab.stopping.wait(0.5):
        pass
    web.shutdown()
    web.server_close()
    threads[0].join(timeout=5)
    return 0
