"""The laboratory's web side: ClientController, the app archives, the update files and the
control requests of the tests. Every answer is built here; faults may replace or alter it."""

import http.cookies
import http.server
import io
import json
import os
import re
import socket
import struct
import xml.etree.ElementTree as ET
from urllib.parse import urlsplit

from . import documents as doc
from .catalogue import APPS
from .faults import FaultError
from .text import decode, encode, parse_form

BASE = "/Vantomir/"
CONTROLLER = BASE + "ClientController"
APPSTORE = BASE + "appstore/"
UPDATES = "/updates/"

NO_SESSION = "Sessione scaduta o non valida: effettuare di nuovo l'accesso."

PRIVATE_FIELDS = ["tipo", "username", "password", "nome", "cognome", "dataNascita", "luogoNascita",
                  "cf", "indirizzo", "civico", "localita", "comune", "cap", "provincia", "nazione",
                  "tel", "fax", "email"]
BUSINESS_FIELDS = ["tipo", "username", "password", "ragioneSociale", "piva", "cf", "indirizzo",
                   "civico", "localita", "comune", "cap", "provincia", "nazione", "tel", "fax",
                   "email", "idRivenditore"]


class Answer:
    def __init__(self, body, status=200, content_type="text/xml; charset=windows-1252", headers=()):
        self.body = body
        self.status = status
        self.content_type = content_type
        self.headers = list(headers)
        self.trickle = None  # bytes per second, or None to send the body at once
        self.reset = None  # bytes of the answer sent before the connection is reset, or None
        self.filler = None  # bytes of filler streamed instead of the body, or None


class Request:
    """A ClientController request: its shape, its ordered fields and, for uploads, its parts."""

    def __init__(self, handler, query, body):
        self.cookie = handler.headers.get("Cookie", "")
        self.parts = []
        ctype = handler.headers.get("Content-Type", "")
        mime = ctype.split(";")[0].strip().lower()
        if handler.command == "GET":
            self.shape, self.fields = "get", parse_form(query)
        elif handler.command == "POST" and mime == "application/x-www-form-urlencoded":
            self.shape, self.fields = "form", parse_form(body)
        elif handler.command == "POST" and mime == "multipart/form-data":
            self.shape, self.fields = "upload", parse_form(query)
            self.parts = parse_multipart(body, ctype)
        else:
            self.shape, self.fields = "other", parse_form(query)
        has_method = bool(self.fields) and self.fields[0][0] == "method"
        self.method = self.fields[0][1] if has_method else ""
        self.args = self.fields[1:] if has_method else self.fields

    def value(self, name):
        for key, value in self.args:
            if key == name:
                return value
        return ""

    def session(self):
        jar = http.cookies.SimpleCookie()
        try:
            jar.load(self.cookie)
        except http.cookies.CookieError:
            return ""
        morsel = jar.get("JSESSIONID")
        return morsel.value if morsel else ""


def parse_multipart(body, content_type):
    """The parts of a multipart body as dicts: name, filename, type, data (exact bytes)."""
    match = re.search(r'boundary="?([^";]+)"?', content_type)
    if not match:
        return None
    delimiter = b"\r\n--" + match.group(1).encode("latin-1")
    parts = []
    for chunk in (b"\r\n" + body).split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        head, sep, data = chunk.partition(b"\r\n\r\n")
        if not sep:
            return None
        headers = {}
        for line in head.split(b"\r\n"):
            name, colon, value = line.partition(b":")
            if colon:
                headers[name.strip().lower().decode("latin-1")] = value.strip().decode("latin-1")
        disposition = headers.get("content-disposition", "")
        name = re.search(r'(?:^|;)\s*name="([^"]*)"', disposition)
        filename = re.search(r'filename="([^"]*)"', disposition)
        parts.append({
            "name": name.group(1) if name else "",
            "filename": filename.group(1) if filename else None,
            "type": headers.get("content-type", ""),
            "data": data,
        })
    return parts


def _int(text):
    try:
        return int(text, 10)
    except ValueError:
        return None


class Controller:
    """The methods of ClientController, each with the request shape and fields it takes."""

    def __init__(self, lab):
        self.lab = lab
        self.methods = {
            "login": ("form", ["username", "password"], self.login),
            "logout": ("form", [], self.logout),
            "register": ("form", None, self.register),
            "isUsernameAvailable": ("form", ["username"], self.is_username_available),
            "getPacchetto": ("form", ["id"], self.get_pacchetto),
            "regOrder": ("upload", ["idPacchetto"], self.reg_order),
            "getAppMenu": ("get", ["idPacchetto"], self.get_app_menu),
            "getListino": ("get", ["idPacchetto", "idApplicazione"], self.get_listino),
        }

    def answer(self, req):
        if not req.method:
            return doc.failure("Richiesta non valida: il primo campo deve essere method.")
        entry = self.methods.get(req.method)
        if entry is None:
            return doc.failure("Metodo sconosciuto: %s" % req.method)
        shape, names, run = entry
        if req.shape != shape:
            return doc.failure("Richiesta non valida: %s attende una richiesta di tipo %s." % (req.method, shape))
        if names is not None:
            got = [name for name, _ in req.args]
            if got != names:
                return doc.failure("Richiesta non valida: campi attesi (%s), ricevuti (%s)."
                                   % (", ".join(names), ", ".join(got)))
        return run(req)

    def _package(self, text):
        number = _int(text)
        return self.lab.packages.get(number) if number is not None else None

    def _lookup(self, req, field, session):
        """The package named by a field, or None and the failure to answer instead."""
        if session and not self.lab.sessions.user(req.session()):
            return None, doc.failure(NO_SESSION)
        pkg = self._package(req.value(field))
        if pkg is None:
            return None, doc.failure("Pacchetto %s inesistente." % req.value(field))
        return pkg, None

    def login(self, req):
        username, password = req.value("username"), req.value("password")
        if not self.lab.accounts.check(username, password):
            return doc.failure("Nome utente o password errati.")
        sid = self.lab.sessions.open(username)
        return Answer(doc.envelope(), headers=[("Set-Cookie", "JSESSIONID=%s; Path=%s; HttpOnly" % (sid, BASE))])

    def logout(self, req):
        sid = req.session()
        if not self.lab.sessions.user(sid):
            return doc.failure(NO_SESSION)
        self.lab.sessions.close(sid)
        return doc.envelope()

    def register(self, req):
        tipo = req.value("tipo")
        names = {"P": PRIVATE_FIELDS, "B": BUSINESS_FIELDS}.get(tipo)
        if names is None:
            return doc.failure("Tipo di cliente non valido: %s" % tipo)
        got = [name for name, _ in req.args]
        if got != names:
            return doc.failure("Richiesta non valida: campi attesi (%s), ricevuti (%s)."
                               % (", ".join(names), ", ".join(got)))
        fields = dict(req.args)
        if not fields["username"]:
            return doc.failure("Il nome utente è obbligatorio.")
        if not fields["password"]:
            return doc.failure("La password è obbligatoria.")
        if tipo == "P" and not re.fullmatch(r"\d{4}-\d{2}-\d{2}", fields["dataNascita"]):
            return doc.failure("Data di nascita non valida: %s" % fields["dataNascita"])
        if tipo == "B" and self._package(fields["idRivenditore"]) is None:
            return doc.failure("Codice rivenditore non valido: %s" % fields["idRivenditore"])
        if not self.lab.accounts.add(fields["username"], fields["password"], tipo, fields):
            return doc.failure("Il nome utente %s è già in uso." % fields["username"])
        return doc.envelope()

    def is_username_available(self, req):
        username = req.value("username")
        free = bool(username) and not self.lab.accounts.exists(username)
        return doc.envelope(inner=doc.available(free))

    def get_pacchetto(self, req):
        pkg, refusal = self._lookup(req, "id", session=True)
        if refusal:
            return refusal
        return doc.envelope(inner=doc.package(pkg, self.lab.ftp_port))

    def reg_order(self, req):
        pkg, refusal = self._lookup(req, "idPacchetto", session=True)
        if refusal:
            return refusal
        parts = req.parts
        if not parts or len(parts) != 1 or parts[0]["name"] != "fileUp" or not parts[0]["filename"]:
            return doc.failure("Richiesta non valida: atteso un solo file nel campo fileUp.")
        if parts[0]["type"].lower() != "application/octet-stream":
            return doc.failure("Richiesta non valida: tipo del file %s." % parts[0]["type"])
        data = parts[0]["data"]
        number = self.lab.store_order_request(data)
        try:
            text = re.sub(r"^\s*<\?xml[^>]*\?>", "", decode(data))
            root = ET.fromstring(text)
        except ET.ParseError as err:
            return doc.failure("Documento d'ordine non valido: %s" % err)
        head = root.find("testataOrdine") if root.tag == "content" else None
        name = head.get("nomeFile", "") if head is not None else ""
        if not name or name in (".", "..") or "/" in name or "\\" in name:
            return doc.failure("Documento d'ordine non valido: nome del file mancante.")
        if not os.path.isfile(os.path.join(self.lab.drop_box(pkg), name)):
            return doc.failure("Il file %s non è presente nel deposito FTP." % name)
        self.lab.record_registration(pkg, number, name)
        return doc.envelope(message="Ordine registrato con il numero %d." % number)

    def get_app_menu(self, req):
        pkg, refusal = self._lookup(req, "idPacchetto", session=False)
        if refusal:
            return refusal
        return doc.envelope(inner=doc.app_menu([APPS[i] for i in pkg["apps"]]))

    def get_listino(self, req):
        pkg, refusal = self._lookup(req, "idPacchetto", session=False)
        if refusal:
            return refusal
        app_id = _int(req.value("idApplicazione"))
        if app_id not in pkg["apps"]:
            return doc.failure("Applicazione %s non compresa nel pacchetto." % req.value("idApplicazione"))
        return doc.envelope(inner=doc.price_list(pkg["id"], APPS[app_id]))


def _not_found():
    return Answer(b"<html><body><h1>404 Not Found</h1></body></html>", 404, "text/html")


def _file_below(root, relative):
    """The file root/relative, or None when it is missing or lies outside root."""
    full = os.path.realpath(os.path.join(root, relative))
    if not full.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(full):
        return None
    return full


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VantomirLab/1.0"

    def log_message(self, format, *args):  # the request log in the data folder says it all
        pass

    def do_GET(self):
        self._handle()

    def do_POST(self):
        self._handle()

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def _send(self, answer):
        if answer.filler is not None:
            return self._send_filler(answer.filler)
        if answer.reset is not None:
            return self._send_part_then_reset(answer)
        self.send_response(answer.status)
        self.send_header("Content-Type", answer.content_type)
        self.send_header("Content-Length", str(len(answer.body)))
        for name, value in answer.headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command == "HEAD":
            return
        if not answer.trickle:
            self.wfile.write(answer.body)
            return
        self._trickle(answer.body, answer.trickle)

    def _trickle(self, body, rate):
        """Sends the body a share a second; stops when the client goes or the stand-in stops."""
        lab = self.server.lab
        self.close_connection = True
        for start in range(0, len(body), rate):
            if start and lab.stopping.wait(1.0):
                return
            try:
                self.wfile.write(body[start:start + rate])
                self.wfile.flush()
            except OSError:
                return

    # Filler comes in pieces of this size: a huge answer is never held in memory.
    FILLER = b"<!-- riempimento -->\r\n" * 2979

    def _send_filler(self, size):
        """A 200 answer of size filler bytes, without a Content-Length: the connection closes at
        its end. Stops when the client goes or the stand-in stops."""
        lab = self.server.lab
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "text/xml; charset=windows-1252")
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        while sent < size and not lab.stopping.is_set():
            piece = self.FILLER[:size - sent]
            try:
                self.wfile.write(piece)
            except OSError:
                return
            sent += len(piece)

    def _send_part_then_reset(self, answer):
        """The first answer.reset bytes of the whole answer, then a reset (RST) instead of an
        orderly close, as when the laboratory's server dies in the middle of its answer."""
        whole, real = io.BytesIO(), self.wfile
        part, answer.reset, answer.trickle = answer.reset, None, None
        self.wfile = whole
        try:
            self._send(answer)
        finally:
            self.wfile = real
        self.close_connection = True
        try:
            self.wfile.write(whole.getvalue()[:part])
            self.wfile.flush()
        except OSError:
            return
        # The client reads the part before the connection goes.
        self.server.lab.stopping.wait(0.2)
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.rfile.close()
        self.connection.close()

    def _handle(self):
        lab = self.server.lab
        url = urlsplit(self.path)
        body = self._read_body()
        if url.path.startswith("/control/"):
            self._send(self._control(url.path, body))
            return
        lab.log.append("http", self.command, url.path, url.query, self.headers.items(), body)
        query = url.query.encode("latin-1")
        if url.path == CONTROLLER:
            req = Request(self, query, body)
            keys = [req.method or "ClientController"]
            route = lambda: lab.controller.answer(req)  # noqa: E731
        elif url.path.startswith(APPSTORE):
            name = url.path[len(APPSTORE):]
            keys = ["appstore/" + name, "appstore"]
            route = lambda: self._archive(name)  # noqa: E731
        elif url.path.startswith(UPDATES):
            relative = url.path[len(UPDATES):]
            keys = ["updates/" + relative, "updates"]
            route = lambda: self._update_file(relative)  # noqa: E731
        else:
            keys = []
            route = _not_found
        answer = self._with_faults(lab.faults.take(*keys, "*"), route)
        if answer is None:
            self.close_connection = True
            return
        if isinstance(answer, bytes):
            answer = Answer(answer)
        self._send(answer)

    def _with_faults(self, fault, route):
        """The answer to send, or None to leave the request unanswered."""
        lab = self.server.lab
        if not fault:
            return route()
        if "delay" in fault:
            lab.stopping.wait(float(fault["delay"]))
        if fault.get("hang"):
            lab.stopping.wait()
            return None
        if "status" in fault:
            status = int(fault["status"])
            return Answer(b"<html><body><h1>Errore %d</h1></body></html>" % status, status, "text/html")
        if fault.get("malformed"):
            answer = Answer(b'<?xml version="1.0"?>\r\n<html><body><p>Errore interno del server</body>\r\n')
        elif "fail" in fault:
            answer = Answer(doc.failure(str(fault["fail"])))
        elif "body" in fault:
            answer = Answer(encode(str(fault["body"])))
        elif "huge" in fault:
            answer = Answer(b"")
            answer.filler = int(fault["huge"])
        else:
            answer = route()
            if isinstance(answer, bytes):
                answer = Answer(answer)
        if fault.get("noResult"):
            answer.body = re.sub(rb"<result\b[^>]*/>", b"", answer.body, count=1)
        if fault.get("bom"):
            answer.body = b"\xef\xbb\xbf" + answer.body
        if "trickle" in fault:
            answer.trickle = int(fault["trickle"])
        if "reset" in fault:
            answer.reset = int(fault["reset"])
        return answer

    def _archive(self, name):
        if not re.fullmatch(r"\d{3,}\.cab", name):
            return _not_found()
        path = _file_below(self.server.lab.appstore_dir, name)
        if path is None:
            return _not_found()
        with open(path, "rb") as f:
            return Answer(f.read(), content_type="application/vnd.ms-cab-compressed")

    def _update_file(self, relative):
        # Files published for the client's self-update live below DATA/updates/, for example
        # DATA/updates/vantomir/client/Vantomir.inf; the stand-in publishes none by itself.
        path = _file_below(self.server.lab.updates_dir, relative)
        if path is None:
            return _not_found()
        with open(path, "rb") as f:
            return Answer(f.read(), content_type="application/octet-stream")

    def _control(self, path, body):
        faults = self.server.lab.faults
        try:
            if path == "/control/fault" and self.command == "POST":
                request = json.loads(body.decode("utf-8") or "{}")
                faults.set(request.get("method"), request.get("fault") or {})
            elif path == "/control/reset" and self.command == "POST":
                faults.clear()
            elif path != "/control/faults" or self.command != "GET":
                raise FaultError("unknown control request %s %s" % (self.command, path))
            reply, status = {"ok": True, "faults": faults.snapshot()}, 200
        except (ValueError, FaultError) as err:
            reply, status = {"ok": False, "error": str(err)}, 400
        return Answer(json.dumps(reply).encode("utf-8"), status, "application/json")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, lab, port):
        self.lab = lab
        super().__init__(("127.0.0.1", port), Handler)
