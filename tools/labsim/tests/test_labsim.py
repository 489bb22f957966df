"""The stand-in's own checks: sessions, the FTP drop box with regOrder, fault switches."""

import base64
import ftplib
import http.client
import http.cookiejar
import io
import json
import os
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

LABSIM = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "labsim")


class RawFtp:
    """A control connection spoken by hand, for what ftplib cannot express: replies that must
    not come, an ABOR at a chosen moment, a data connection ended by a reset."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.pending = b""
        self.reply()

    def send(self, line):
        self.sock.sendall(line.encode("cp1252") + b"\r\n")

    def reply(self):
        """The next whole reply, as its last line."""
        while True:
            while b"\r\n" not in self.pending:
                chunk = self.sock.recv(4096)
                if not chunk:
                    raise EOFError("the drop box closed the control connection")
                self.pending += chunk
            line, self.pending = self.pending.split(b"\r\n", 1)
            if line[:3].isdigit() and line[3:4] == b" ":
                return line.decode("cp1252")

    def cmd(self, line):
        self.send(line)
        return self.reply()

    def login(self):
        for line in ("USER pacchetto001", "PASS deposito001", "TYPE I", "CWD /ordini"):
            self.cmd(line)
        return self

    def passive(self):
        port = int(re.search(r"\(\|\|\|(\d+)\|\)", self.cmd("EPSV")).group(1))
        return socket.create_connection(("127.0.0.1", port), timeout=10)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class LabSimCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.tmp.name, "data")
        ready = os.path.join(self.tmp.name, "ready")
        self.proc = subprocess.Popen(
            [sys.executable, LABSIM, "--data", self.data, "--ready-file", ready, "--account", "anna:segreta"],
            stdout=subprocess.DEVNULL,
        )
        deadline = time.monotonic() + 20
        while not os.path.exists(ready):
            self.assertIsNone(self.proc.poll(), "labsim ended before it was ready")
            self.assertLess(time.monotonic(), deadline, "labsim not ready in time")
            time.sleep(0.02)
        with open(ready, encoding="utf-8") as f:
            self.base_url, ftp_port = f.read().split()
        self.ftp_port = int(ftp_port)
        self.endpoint = self.base_url + "ClientController"

    def tearDown(self):
        self.proc.terminate()
        self.assertEqual(self.proc.wait(timeout=10), 0)
        self.tmp.cleanup()

    @staticmethod
    def client():
        return urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))

    def post(self, opener, body: bytes, url=None, content_type="application/x-www-form-urlencoded"):
        req = urllib.request.Request(url or self.endpoint, data=body, headers={"Content-Type": content_type})
        with opener.open(req, timeout=10) as answer:
            return answer.read()

    @staticmethod
    def result(answer: bytes):
        match = re.search(rb'<result passed="(\w+)" message="([^"]*)"', answer)
        return match.group(1).decode(), match.group(2).decode("cp1252")

    def log(self):
        with open(os.path.join(self.data, "requests.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]


class SessionTest(LabSimCase):
    def test_login_then_package_over_one_cookie(self):
        opener = self.client()
        self.assertEqual(self.result(self.post(opener, b"method=login&username=anna&password=segreta")), ("true", ""))
        answer = self.post(opener, b"method=getPacchetto&id=1")
        self.assertEqual(self.result(answer), ("true", ""))
        self.assertIn(b'ftpHost="127.0.0.1:%d"' % self.ftp_port, answer)
        self.assertIn(b'ftpPath="/ordini"', answer)
        package_request = self.log()[-1]
        self.assertEqual(base64.b64decode(package_request["body"]), b"method=getPacchetto&id=1")
        cookies = [v for k, v in package_request["headers"] if k.lower() == "cookie"]
        self.assertEqual(len(cookies), 1)
        self.assertRegex(cookies[0], r"^JSESSIONID=[0-9A-F]{32}$")

    def test_package_refused_without_session(self):
        cases = [("no cookie", None), ("unknown cookie", "JSESSIONID=0123456789ABCDEF0123456789ABCDEF")]
        for name, cookie in cases:
            with self.subTest(name):
                req = urllib.request.Request(self.endpoint, data=b"method=getPacchetto&id=1")
                if cookie:
                    req.add_header("Cookie", cookie)
                with urllib.request.urlopen(req, timeout=10) as answer:
                    body = answer.read()
                passed, message = self.result(body)
                self.assertEqual(passed, "false")
                self.assertIn("effettuare di nuovo l'accesso", message)
                self.assertNotIn(b"<pacchetto", body)


class OrderTest(LabSimCase):
    def reg_order(self, opener, document: bytes):
        boundary = "----lab0123"
        body = (b"--" + boundary.encode() + b"\r\n"
                b'Content-Disposition: form-data; name="fileUp"; filename="/tmp/anna_20111031140509.xml"\r\n'
                b"Content-Type: application/octet-stream\r\n\r\n" + document + b"\r\n--" + boundary.encode() + b"--\r\n")
        return self.post(opener, body, self.endpoint + "?method=regOrder&idPacchetto=1",
                         "multipart/form-data; boundary=" + boundary)

    def test_ftp_upload_then_reg_order(self):
        opener = self.client()
        self.post(opener, b"method=login&username=anna&password=segreta")
        package = self.post(opener, b"method=getPacchetto&id=1").decode("cp1252")
        host, port = re.search(r'ftpHost="([^":]+):(\d+)"', package).groups()
        user, password, folder = (re.search(r'%s="([^"]*)"' % k, package).group(1)
                                  for k in ("ftpUser", "ftpPass", "ftpPath"))

        archive = b"MSCF" + bytes(range(256)) * 40
        with ftplib.FTP() as ftp:
            ftp.connect(host, int(port), timeout=10)
            ftp.login(user, password)
            ftp.set_pasv(False)
            ftp.cwd(folder)
            ftp.storbinary("STOR anna_20111031140509.ord", io.BytesIO(archive))

        def document(name):
            return ('<?xml version="1.0" encoding="iso-8859-1" standalone="yes"?>\r\n<content>\r\n'
                    '<testataOrdine nomeFile="%s" note="caff&#232;">\r\n</testataOrdine>\r\n</content>\r\n'
                    % name).encode("cp1252")

        good = document("anna_20111031140509.ord")
        self.assertEqual(self.result(self.reg_order(opener, good))[0], "true")
        passed, message = self.result(self.reg_order(opener, document("altro.ord")))
        self.assertEqual(passed, "false")
        self.assertIn("altro.ord", message)

        with open(os.path.join(self.data, "ftp", user, folder.strip("/"), "anna_20111031140509.ord"), "rb") as f:
            self.assertEqual(f.read(), archive)
        with open(os.path.join(self.data, "regorder", "0001.xml"), "rb") as f:
            self.assertEqual(f.read(), good)
        # Only the accepted registration is what the laboratory holds.
        with open(os.path.join(self.data, "registered.jsonl"), encoding="utf-8") as f:
            self.assertEqual([json.loads(line) for line in f],
                             [{"package": 1, "document": "0001.xml", "archive": "anna_20111031140509.ord"}])
        commands = [e["method"] for e in self.log() if e["protocol"] == "ftp"]
        self.assertIn("PORT", commands)
        self.assertNotIn("PASV", commands)
        self.assertEqual([e["path"] for e in self.log() if e["method"] == "PASS"], ["******"])


class FaultTest(LabSimCase):
    def control(self, method, fault):
        body = json.dumps({"method": method, "fault": fault}).encode()
        req = urllib.request.Request(self.base_url.replace("/Vantomir/", "/control/fault"), data=body)
        with urllib.request.urlopen(req, timeout=10) as answer:
            self.assertTrue(json.load(answer)["ok"])

    def app_menu(self):
        url = self.endpoint + "?method=getAppMenu&idPacchetto=1"
        try:
            with urllib.request.urlopen(url, timeout=10) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as err:
            return err.code, err.read()

    def test_fault_switch_takes_effect(self):
        cases = [
            ({"fail": "Manutenzione in corso", "times": 1}, lambda s, b: self.result(b) == ("false", "Manutenzione in corso")),
            ({"status": 503, "times": 1}, lambda s, b: s == 503),
            ({"bom": True, "times": 1}, lambda s, b: b.startswith(b"\xef\xbb\xbf<?xml")),
            ({"noResult": True, "times": 1}, lambda s, b: b"<apps>" in b and b"<result" not in b),
        ]
        for fault, effect in cases:
            with self.subTest(fault=fault):
                self.control("getAppMenu", fault)
                self.assertTrue(effect(*self.app_menu()))
                status, body = self.app_menu()
                self.assertEqual((status, self.result(body)), (200, ("true", "")))

    def test_trickle_paces_the_body_and_ends_with_the_stand_in(self):
        for rate in (0, -1, 1.5, True, "1"):
            with self.subTest(rate=rate):
                body = json.dumps({"method": "getAppMenu", "fault": {"trickle": rate}}).encode()
                req = urllib.request.Request(self.base_url.replace("/Vantomir/", "/control/fault"), data=body)
                with self.assertRaises(urllib.error.HTTPError) as refused:
                    urllib.request.urlopen(req, timeout=10)
                self.assertEqual(refused.exception.code, 400)

        self.control("getAppMenu", {"body": "abcdefghij", "trickle": 4, "times": 1})
        started = time.monotonic()
        status, body = self.app_menu()
        self.assertEqual((status, body), (200, b"abcdefghij"))
        self.assertGreaterEqual(time.monotonic() - started, 1.8, "three shares, a second apart")

        self.control("getAppMenu", {"body": "x" * 1000, "trickle": 1})
        with urllib.request.urlopen(self.endpoint + "?method=getAppMenu&idPacchetto=1", timeout=10) as answer:
            self.assertEqual(answer.read(1), b"x")
            self.proc.terminate()
            self.assertEqual(self.proc.wait(timeout=10), 0, "a trickle does not hold the stand-in up")
            with self.assertRaises(http.client.IncompleteRead):
                answer.read()

    def raw_get(self, target):
        """The bytes of the answer to a GET over a plain socket, and how the connection ended."""
        with socket.create_connection(("127.0.0.1", int(self.base_url.split(":")[2].split("/")[0])), timeout=10) as s:
            s.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % target.encode())
            received = b""
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        return received, "closed"
                    received += chunk
            except ConnectionResetError:
                return received, "reset"

    def test_reset_and_huge_replace_the_end_of_the_answer(self):
        for fault in ({"reset": -1}, {"reset": 1.5}, {"huge": 0}, {"huge": "5"}, {"huge": True}):
            with self.subTest(fault=fault):
                body = json.dumps({"method": "getAppMenu", "fault": fault}).encode()
                req = urllib.request.Request(self.base_url.replace("/Vantomir/", "/control/fault"), data=body)
                with self.assertRaises(urllib.error.HTTPError) as refused:
                    urllib.request.urlopen(req, timeout=10)
                self.assertEqual(refused.exception.code, 400)

        target = "/Vantomir/ClientController?method=getAppMenu&idPacchetto=1"
        whole, ending = self.raw_get(target)
        self.assertEqual(ending, "closed")
        for part in (0, 40, len(whole) - 1):
            with self.subTest(reset=part):
                self.control("getAppMenu", {"reset": part, "times": 1})
                received, ending = self.raw_get(target)
                self.assertEqual(ending, "reset")
                self.assertEqual(len(received), part)
                self.assertEqual(received[:15], whole[:part][:15], "the start of the same answer")
        self.assertEqual(len(self.log()), 4, "a reset request is processed and logged like any other")

        size = 5 * 2**20 + 7
        self.control("getAppMenu", {"huge": size, "times": 1})
        with urllib.request.urlopen(self.endpoint + "?method=getAppMenu&idPacchetto=1", timeout=10) as answer:
            self.assertIsNone(answer.headers.get("Content-Length"))
            received = 0
            while chunk := answer.read(1 << 20):
                received += len(chunk)
        self.assertEqual(received, size)

    def test_ftp_login_refused(self):
        self.control("ftp", {"refuseLogin": True})
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", self.ftp_port, timeout=10)
            with self.assertRaises(ftplib.error_perm) as refused:
                ftp.login("pacchetto001", "deposito001")
            self.assertTrue(str(refused.exception).startswith("530"))


class FtpCase(LabSimCase):
    """The drop box of package 1 as its client sees it, and what the stand-in records of it."""

    NAME = "anna_20111031140509.ord"
    BOX = "pacchetto001/ordini/"

    def control(self, fault):
        body = json.dumps({"method": "ftp", "fault": fault}).encode()
        req = urllib.request.Request(self.base_url.replace("/Vantomir/", "/control/fault"), data=body)
        with urllib.request.urlopen(req, timeout=10) as answer:
            return json.load(answer)

    def session(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ftp_port, timeout=10)
        ftp.login("pacchetto001", "deposito001")
        ftp.set_pasv(False)
        ftp.cwd("/ordini")
        ftp.voidcmd("TYPE I")
        return ftp

    def path(self, name=NAME):
        return os.path.join(self.data, "ftp", self.BOX, name)

    def stored(self, name=NAME):
        with open(self.path(name), "rb") as f:
            return f.read()

    def uploads(self):
        with open(os.path.join(self.data, "ftp-uploads.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def ftp_commands(self):
        return [e["method"] for e in self.log() if e["protocol"] == "ftp"]

    def until(self, condition, what):
        deadline = time.monotonic() + 10
        while not (value := condition()):
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.02)
        return value

    def assert_quiet(self, raw, *others, seconds=2):
        """Nothing arrives on the control connection (nor on the other sockets) for a while, and
        none of them is closed by the drop box: a closed one would read as ready."""
        self.assertEqual(raw.pending, b"")
        ready, _, _ = select.select([raw.sock, *others], [], [], seconds)
        heard = {s.fileno(): (s.recv(4096) if s is raw.sock else "ready") for s in ready}
        self.assertEqual(heard, {}, "the drop box spoke or closed a connection")


class FtpFaultTest(FtpCase):

    def test_bad_ftp_switch_values_are_refused(self):
        for fault in ({"slowUpload": 0}, {"slowUpload": "100"}, {"slowUpload": True}, {"dropAfter": -1},
                      {"wrongSize": 0}, {"wrongSize": 1.5}, {"noSpace": True}, {"refuseStor": 1},
                      {"refuseStor": False}, {"silent": "afterEnd"}, {"silent": True}, {"silent": None},
                      {"silent": "AfterStart"}, {"refuseActive": False}, {"refuseActive": 1},
                      {"refusePassive": False}, {"refusePassive": None},
                      {"noConnectBack": False}, {"noConnectBack": "yes"}, {"noConnectBack": 1}):
            with self.subTest(fault=fault):
                with self.assertRaises(urllib.error.HTTPError) as refused:
                    self.control(fault)
                self.assertEqual(refused.exception.code, 400)

    def test_drop_after_once_lets_the_resumed_upload_complete(self):
        archive = bytes(range(256)) * 1200
        self.control({"dropAfter": 100000, "times": 1})
        with self.session() as ftp:
            with self.assertRaises((ftplib.error_temp, ConnectionError, EOFError)):
                ftp.storbinary("STOR " + self.NAME, io.BytesIO(archive))
        self.assertEqual(self.stored(), archive[:100000], "the drop box keeps exactly the bytes before the drop")
        with self.session() as ftp:
            held = ftp.size(self.NAME)
            ftp.storbinary("APPE " + self.NAME, io.BytesIO(archive[held:]))
        self.assertEqual(held, 100000)
        self.assertEqual(self.stored(), archive)

    def test_refuse_stor_answers_553_with_the_text_given(self):
        archive = b"z" * 5000
        for refusal, reply in ((True, "553 Permission denied."), ("Deposito pieno.", "553 Deposito pieno.")):
            with self.subTest(refusal=refusal):
                self.control({"refuseStor": refusal, "times": 1})
                with self.session() as ftp:
                    with self.assertRaises(ftplib.error_perm) as refused:
                        ftp.storbinary("STOR " + self.NAME, io.BytesIO(archive))
                    self.assertEqual(str(refused.exception), reply)
                    ftp.storbinary("STOR " + self.NAME, io.BytesIO(archive))
                self.assertEqual(self.stored(), archive, "the switch was used up by one refusal")
                os.remove(os.path.join(self.data, "ftp", "pacchetto001", "ordini", self.NAME))

    def test_size_switches(self):
        archive = b"x" * 5000
        with self.session() as ftp:
            ftp.storbinary("STOR " + self.NAME, io.BytesIO(archive))
            self.control({"wrongSize": 7, "times": 1})
            self.assertEqual(ftp.size(self.NAME), 5007)
            self.control({"noSize": True, "times": 1})
            with self.assertRaises(ftplib.error_perm) as refused:
                ftp.size(self.NAME)
            self.assertTrue(str(refused.exception).startswith("502"))
            self.assertEqual(ftp.size(self.NAME), 5000, "both switches were used up")

    def test_slow_upload_paces_the_data_connection(self):
        archive = b"y" * 150000
        self.control({"slowUpload": 100000, "times": 1})
        started = time.monotonic()
        with self.session() as ftp:
            ftp.storbinary("STOR " + self.NAME, io.BytesIO(archive))
        self.assertGreaterEqual(time.monotonic() - started, 1.0, "150000 bytes at 100000 a second")
        self.assertEqual(self.stored(), archive)


class FtpSessionFaultTest(FtpCase):
    """Silent, unreachable and refusing drop boxes, and the record of how each upload ended."""

    def test_silent_points_leave_the_session_unanswered_while_others_are_served(self):
        payload = bytes(range(256)) * 4096
        held = b"MSCF" + bytes(5000)

        def upload_start(mode):
            def act(raw, kept_open):
                if mode == "active":
                    with socket.create_server(("127.0.0.1", 0)) as listener:
                        listener.settimeout(10)
                        port = listener.getsockname()[1]
                        reply = raw.cmd("PORT 127,0,0,1,%d,%d" % (port >> 8, port & 255))
                        self.assertEqual(reply, "200 Active data connection established.")
                        data = listener.accept()[0]
                else:
                    data = raw.passive()
                kept_open.append(data)
                self.assertRegex(raw.cmd("STOR " + self.NAME), r"^1(25|50) ")
                data.setblocking(False)
                try:
                    data.send(payload)  # as much as the connection holds while nobody reads
                except BlockingIOError:
                    pass
            return act

        def upload_whole(raw, kept_open):
            with raw.passive() as data:
                self.assertRegex(raw.cmd("STOR " + self.NAME), r"^1(25|50) ")
                data.sendall(payload)
            self.until(lambda: os.path.getsize(self.path(self.NAME)) == len(payload), "the upload written")

        def size(raw, kept_open):
            raw.send("SIZE " + self.NAME)

        cases = [
            # name, point, how the session reaches it, what the drop box holds after, its upload's record
            ("upload, passive", "afterStart", upload_start("passive"), b"", {"bytes": 0, "outcome": "incomplete"}),
            ("upload, active", "afterStart", upload_start("active"), b"", {"bytes": 0, "outcome": "incomplete"}),
            ("upload sent whole", "afterData", upload_whole, payload,
             {"bytes": len(payload), "outcome": "incomplete"}),
            ("SIZE", "size", size, held, None),
        ]
        for name, point, act, kept, record in cases:
            with self.subTest(name, point=point):
                with open(self.path(self.NAME), "wb") as f:
                    f.write(held)
                recorded, logged = len(self.uploads()), len(self.ftp_commands())
                self.control({"silent": point, "times": 1})
                raw = RawFtp(self.ftp_port)
                kept_open = [raw]
                try:
                    act(raw.login(), kept_open)
                    raw.send("NOOP")
                    with self.session() as ftp:
                        ftp.storbinary("STOR altro.ord", io.BytesIO(b"altro"))
                        self.assertEqual(ftp.size("altro.ord"), 5, "another session is served meanwhile")
                    self.assert_quiet(raw, *kept_open[1:])
                    self.assertEqual(self.stored(self.NAME), kept)
                    self.assertIn("NOOP", self.ftp_commands()[logged:], "what a silent session gets is logged")
                finally:
                    for connection in kept_open:
                        connection.close()
                expected = [{"file": self.BOX + "altro.ord", "bytes": 5, "outcome": "complete"}]
                if record:
                    expected.append(dict(record, file=self.BOX + self.NAME))
                self.until(lambda: len(self.uploads()) >= recorded + len(expected), "the uploads recorded")
                self.assertEqual(self.uploads()[recorded:], expected)

    def test_refusing_one_mode_refuses_its_commands_while_the_other_mode_uploads(self):
        archive = b"p" * 70000
        active = ("PORT 127,0,0,1,195,80", "EPRT |1|127.0.0.1|50000|")
        cases = (
            # switch, value, the commands refused, the reply, whether the upload then goes passive
            ("refuseActive", True, active, "500 Active mode not allowed.", True),
            ("refuseActive", "Solo modo passivo.", active, "500 Solo modo passivo.", True),
            ("refusePassive", True, ("PASV", "EPSV"), "500 Passive mode not allowed.", False),
            ("refusePassive", "Solo modo attivo.", ("EPSV", "PASV"), "500 Solo modo attivo.", False),
        )
        for key, refusal, commands, reply, passive in cases:
            with self.subTest(key=key, refusal=refusal):
                self.control({key: refusal})
                with self.session() as ftp:
                    for command in commands:
                        with self.assertRaises(ftplib.error_perm) as refused:
                            ftp.sendcmd(command)
                        self.assertEqual(str(refused.exception), reply)
                    ftp.set_pasv(passive)
                    ftp.storbinary("STOR " + self.NAME, io.BytesIO(archive))
                self.assertEqual(self.stored(self.NAME), archive)
                os.remove(self.path(self.NAME))
                self.control({})

    def test_no_connect_back_accepts_port_and_never_connects(self):
        for command in ("PORT", "EPRT"):
            with self.subTest(command=command):
                self.control({"noConnectBack": True})
                with socket.create_server(("127.0.0.1", 0)) as listener, RawFtp(self.ftp_port) as raw:
                    port = listener.getsockname()[1]
                    argument = ("127,0,0,1,%d,%d" % (port >> 8, port & 255) if command == "PORT"
                                else "|1|127.0.0.1|%d|" % port)
                    reply = raw.login().cmd(command + " " + argument)
                    self.assertEqual(reply, "200 Active data connection established.")
                    raw.send("STOR " + self.NAME)
                    self.assert_quiet(raw, listener)  # no connection waits at the listener, no reply
                self.assertFalse(os.path.exists(self.path(self.NAME)), "the upload was never carried out")
                self.assertEqual(self.ftp_commands()[-2:], [command, "STOR"])

        archive = b"q" * 70000
        with self.session() as ftp:
            ftp.set_pasv(True)
            ftp.storbinary("STOR " + self.NAME, io.BytesIO(archive))
        self.assertEqual(self.stored(self.NAME), archive, "passive mode works with the switch set")

    def test_a_file_placed_in_the_drop_box_is_sized_and_resumed(self):
        held = b"MSCF" + bytes(range(256)) * 10
        rest = b"r" * 30000
        with open(self.path(self.NAME), "wb") as f:
            f.write(held)
        with self.session() as ftp:
            self.assertEqual(ftp.sendcmd("SIZE " + self.NAME), "213 %d" % len(held))
            ftp.storbinary("APPE " + self.NAME, io.BytesIO(rest))
        self.assertEqual(self.stored(self.NAME), held + rest)
        self.assertEqual(self.uploads(), [{"file": self.BOX + self.NAME, "bytes": len(rest), "outcome": "complete"}],
                         "the record counts the bytes of this upload only")

    def test_uploads_record_tells_how_each_upload_ended(self):
        archive = bytes(range(256)) * 1200
        sent = 150000

        def taken():
            return os.path.exists(self.path(self.NAME)) and os.path.getsize(self.path(self.NAME))

        def complete():
            with self.session() as ftp:
                ftp.storbinary("STOR " + self.NAME, io.BytesIO(archive))
            return len(archive), len(archive)

        def dropped():
            self.control({"dropAfter": 100000, "times": 1})
            ftp = self.session()
            try:
                # The cut shows as the 426 reply, or as a broken connection when that comes first;
                # the 426 then waits unread and is what the QUIT reads.
                with self.assertRaises((ftplib.Error, OSError, EOFError)):
                    ftp.storbinary("STOR " + self.NAME, io.BytesIO(archive))
                try:
                    ftp.quit()
                except (ftplib.Error, OSError, EOFError):
                    pass
            finally:
                ftp.close()
            return 100000, 100000

        def midway(ending):
            """An upload that has got some way when the client ends it so."""
            def act():
                self.control({"slowUpload": 50000, "times": 1})
                with RawFtp(self.ftp_port) as raw, raw.login().passive() as data:
                    self.assertRegex(raw.cmd("STOR " + self.NAME), r"^1(25|50) ")
                    data.sendall(archive[:sent])
                    seen = self.until(taken, "the drop box takes the first bytes")
                    ending(raw, data)
                return seen, sent
            return act

        def abort(telnet):
            def end(raw, data):
                if telnet:  # interrupt, then the synch as urgent data
                    raw.sock.sendall(b"\xff\xf4\xff", socket.MSG_OOB)
                    raw.sock.sendall(b"\xf2ABOR\r\n")
                else:  # as ftplib does it
                    raw.sock.sendall(b"ABOR\r\n", socket.MSG_OOB)
                self.assertRegex(raw.reply(), r"^426 ")
                self.assertEqual(raw.reply(), "226 ABOR command successful.")
                self.assertRegex(raw.cmd("QUIT"), r"^221 ")
            return end

        def reset(raw, data):
            data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            data.close()
            self.assertEqual(raw.reply(), "426 Connection closed; transfer aborted.")
            self.assertRegex(raw.cmd("QUIT"), r"^221 ")

        def control_gone(raw, data):
            raw.close()

        cases = [
            # name, how the upload goes, its outcome, the commands that end its session in the log
            ("whole", complete, "complete", ["STOR", "QUIT"]),
            ("dropAfter", dropped, "dropped", ["STOR", "QUIT"]),
            ("ABOR as urgent data", midway(abort(telnet=False)), "aborted", ["STOR", "ABOR", "QUIT"]),
            ("ABOR after Telnet IP and synch", midway(abort(telnet=True)), "aborted", ["STOR", "ABOR", "QUIT"]),
            ("data connection reset", midway(reset), "incomplete", ["STOR", "QUIT"]),
            ("control connection closed", midway(control_gone), "incomplete", ["STOR"]),
        ]
        for name, act, outcome, commands in cases:
            with self.subTest(name):
                if os.path.exists(self.path(self.NAME)):
                    os.remove(self.path(self.NAME))
                recorded = len(self.uploads())
                least, most = act()
                self.until(lambda: len(self.uploads()) > recorded, "the upload recorded")
                (record,) = self.uploads()[recorded:]
                self.assertEqual((record["file"], record["outcome"]), (self.BOX + self.NAME, outcome))
                self.assertGreaterEqual(record["bytes"], least)
                self.assertLessEqual(record["bytes"], most)
                self.assertEqual(record["bytes"], len(self.stored(self.NAME)))
                # A client that has read the reply it waited for may be gone before the drop box
                # has logged the session's last command (the QUIT after a dropped upload).
                self.until(lambda: self.ftp_commands()[-len(commands):] == commands,
                           f"the session's last commands in the log: {commands}")


if __name__ == "__main__":
    unittest.main()
