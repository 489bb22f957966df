"""Fault switches: per method, set at start from a JSON file or at run time by a control request.

A switch is a JSON object. For HTTP methods (the ClientController method name, "appstore",
"appstore/NNN.cab", "updates", "updates/PATH" for one published file, or "*" for every HTTP request):
  delay      seconds to wait before the normal answer
  hang       true: accept the request and never answer
  status     an HTTP error status answered instead
  malformed  true: a body that is not well-formed XML
  bom        true: the normal answer preceded by a UTF-8 byte-order mark
  fail       a message: passed="false" with that message
  noResult   true: the normal answer without its result element
  body       a text answered instead (sent as Windows-1252 bytes)
  trickle    bytes per second (a whole number, at least 1): the answer's head at once, then its
             body at that rate, a share every second, until it is all sent, the client goes or
             the stand-in stops
  reset      bytes (a whole number, at least 0): that many bytes of the answer (head, then body)
             are sent, then the connection is reset; 0 closes it without an answer. The request
             is processed normally before.
  huge       bytes (a whole number, at least 1): a 200 answer of that many filler bytes instead,
             streamed without a Content-Length (the connection closes at its end), never built
             in memory
For the FTP drop box (method "ftp"):
  dropAfter    close the data connection of an upload after that many bytes (the drop box keeps
               them and answers 426)
  slowUpload   bytes per second (a whole number, at least 1) taken on the data connection of an
               upload, through a small receive buffer, as over a slow link
  refuseCwd    true or a reply text: the change of folder is refused with 550
  refuseLogin  true: every login is refused with 530
  refuseStor   true or a reply text: an upload (STOR, or APPE) is refused with 553
  noSize       true: SIZE is answered "502 Command not implemented."
  wrongSize    a whole number N: SIZE of an existing file answers its true size + N
  silent       "afterStart", "afterData" or "size": the session goes silent at that point and
               never sends anything more on its control connection, nor closes a connection
               while the client stays: "afterStart" after the preliminary reply to an upload
               (STOR, APPE), with the data connection made but never read; "afterData" once the
               data connection of an upload has closed, so that its 226 never comes; "size" at
               a SIZE command. Commands that follow are logged and left unanswered.
  refuseActive true or a reply text: PORT and EPRT are refused with 500 (default text "Active mode
               not allowed."); passive mode keeps working
  refusePassive true or a reply text: PASV and EPSV are refused with 500 (default text "Passive
               mode not allowed."); active mode keeps working
  noConnectBack true: PORT and EPRT answer 200 but the drop box never connects to the client's
               data port; the data command that follows (STOR, APPE, STOU, RETR, LIST, NLST,
               MLSD) is logged, neither answered nor carried out, and the session stays silent
Any switch may carry "times": it then applies to that many requests and clears itself. For the
FTP switch a request is one use of any of its keys: a login, a CWD, an upload (dropAfter,
slowUpload and an upload's silent point together count once), a SIZE, a PORT or EPRT, a PASV or EPSV.
"""

import json
import threading

HTTP_KEYS = {"delay", "hang", "status", "malformed", "bom", "fail", "noResult", "body", "trickle", "reset", "huge",
             "times"}
FTP_KEYS = {"dropAfter", "slowUpload", "refuseCwd", "refuseLogin", "refuseStor", "noSize", "wrongSize", "silent",
            "refuseActive", "refusePassive", "noConnectBack", "times"}
SILENT_POINTS = ("afterStart", "afterData", "size")


class FaultError(ValueError):
    pass


def validate(method, fault):
    if not isinstance(method, str) or not method:
        raise FaultError("a fault needs a method name")
    if not isinstance(fault, dict):
        raise FaultError("a fault is a JSON object")
    allowed = FTP_KEYS if method == "ftp" else HTTP_KEYS
    unknown = set(fault) - allowed
    if unknown:
        raise FaultError("unknown fault keys for %s: %s" % (method, ", ".join(sorted(unknown))))
    for key in ("trickle", "slowUpload"):
        if key in fault and not is_whole(fault[key], 1):
            raise FaultError("%s is a whole number of bytes per second, at least 1" % key)
    for key, least in (("dropAfter", 0), ("reset", 0), ("huge", 1)):
        if key in fault and not is_whole(fault[key], least):
            raise FaultError("%s is a whole number of bytes, at least %d" % (key, least))
    for key in ("refuseStor", "refuseActive", "refusePassive"):
        if key in fault and fault[key] is not True and not isinstance(fault[key], str):
            raise FaultError("%s is true or a reply text" % key)
    if "noConnectBack" in fault and fault["noConnectBack"] is not True:
        raise FaultError("noConnectBack is true")
    if "silent" in fault and fault["silent"] not in SILENT_POINTS:
        raise FaultError("silent is one of %s" % ", ".join('"%s"' % p for p in SILENT_POINTS))
    if "wrongSize" in fault and (not is_whole(fault["wrongSize"]) or fault["wrongSize"] == 0):
        raise FaultError("wrongSize is a whole number of bytes other than 0")


def is_whole(value, least=None):
    return not isinstance(value, bool) and isinstance(value, int) and (least is None or value >= least)


class Faults:
    def __init__(self):
        self._lock = threading.Lock()
        self._faults = {}

    def load(self, path):
        with open(path, encoding="utf-8") as f:
            table = json.load(f)
        for method, fault in table.items():
            self.set(method, fault)

    def set(self, method, fault):
        """Sets the switch of a method; an empty object clears it."""
        validate(method, fault)
        with self._lock:
            if fault:
                self._faults[method] = dict(fault)
            else:
                self._faults.pop(method, None)

    def clear(self):
        with self._lock:
            self._faults.clear()

    def snapshot(self):
        with self._lock:
            return json.loads(json.dumps(self._faults))

    def take(self, *methods):
        """The switch of the first method that has one, counting one use of it."""
        with self._lock:
            for method in methods:
                fault = self._faults.get(method)
                if fault is None:
                    continue
                if "times" in fault:
                    fault["times"] -= 1
                    if fault["times"] <= 0:
                        del self._faults[method]
                return dict(fault)
        return None

    def peek(self, method):
        with self._lock:
            fault = self._faults.get(method)
            return dict(fault) if fault else None
