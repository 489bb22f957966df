"""The laboratory's FTP drop box: one virtual user per package, active and passive mode.

Commands and replies are Windows-1252 text, like everything the client and the laboratory
exchange. Fault switches (method "ftp", see faults.py) drop, slow down, refuse or silence parts
of it. Every upload leaves one line in ftp-uploads.jsonl telling how it ended.
"""

import json
import logging
import os
import socket
import time

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import ActiveDTP, DTPHandler, FTPHandler
from pyftpdlib.ioloop import _ERRNOS_DISCONNECTED, _ERRNOS_RETRY, RetryError
from pyftpdlib.servers import FTPServer

from . import text

# The request log in the data folder records the FTP commands; the library stays quiet.
logging.getLogger("pyftpdlib").addHandler(logging.NullHandler())
logging.getLogger("pyftpdlib").propagate = False

# A slowed data connection looks like a slow link: Ethernet-sized segments and a small receive
# buffer, so that what the client sees acknowledged is close to what the drop box took.
SLOW_LINK_SEGMENT = 1460
SLOW_LINK_RECEIVE_BUFFER = 4096
# The most a single write into a stored upload puts in the file (see read_into_buffer).
FILE_WRITE_PIECE = 1 << 18

UPLOAD_COMMANDS = ("STOR", "STOU", "APPE")
# The commands that wait for the data connection before anything else happens.
DATA_COMMANDS = UPLOAD_COMMANDS + ("RETR", "LIST", "NLST", "MLSD")
# Commands a client may send after the Telnet interrupt and synch bytes.
URGENT_COMMANDS = ("ABOR", "STAT", "QUIT")

# The commands of each data connection mode, the switch that refuses them and its default text.
MODE_REFUSALS = {
    "PORT": ("refuseActive", "Active mode not allowed."),
    "EPRT": ("refuseActive", "Active mode not allowed."),
    "PASV": ("refusePassive", "Passive mode not allowed."),
    "EPSV": ("refusePassive", "Passive mode not allowed."),
}


class Upload:
    """One upload into a drop box, from its preliminary reply until its outcome is known."""

    def __init__(self, name, file_obj):
        self.name = name
        self.file_obj = file_obj
        self.start = file_obj.tell()
        self.bytes = 0
        self.data_ended = False

    def measure(self):
        """Counts what the upload has put in the file so far (while the file is open), and puts
        it on disk, so that the file holds what its record says."""
        if not self.file_obj.closed:
            self.file_obj.flush()
            self.bytes = self.file_obj.tell() - self.start


class UnreachableDataPort:
    """Stands in for the connection to the client's data port when it never gets through: PORT
    gets the reply of a connection made, and the session keeps this until a new PORT or PASV, an
    ABOR or its end."""

    def __init__(self, cmd_channel):
        cmd_channel.respond("200 Active data connection established.")

    def close(self):
        pass


def make_server(lab, port):
    faults = lab.faults

    ftp_root = os.path.realpath(os.path.join(lab.data_dir, "ftp"))
    uploads_path = os.path.join(lab.data_dir, "ftp-uploads.jsonl")
    open(uploads_path, "ab").close()

    def triggered(*keys):
        """The FTP fault switch when it sets one of the keys, counting one use of it."""
        fault = faults.peek("ftp")
        if not fault or not any(fault.get(key) is not None and fault.get(key) is not False for key in keys):
            return None
        faults.take("ftp")
        return fault

    def upload_switch(silent_points):
        """The parts of the FTP switch that shape an upload, without counting a use of it."""
        fault = faults.peek("ftp") or {}
        shape = {key: fault[key] for key in ("dropAfter", "slowUpload") if fault.get(key) is not None}
        if fault.get("silent") in silent_points:
            shape["silent"] = fault["silent"]
        return shape

    class Authorizer(DummyAuthorizer):
        def validate_authentication(self, username, password, handler):
            if triggered("refuseLogin"):
                raise AuthenticationFailed("Login refused.")
            super().validate_authentication(username, password, handler)

    class DropBoxDTPHandler(DTPHandler):
        """Receives uploads. dropAfter closes the data connection after that many bytes;
        slowUpload takes the bytes at that many a second; the silent points "afterStart" (never
        read) and "afterData" (silence once the connection has closed) are kept here too."""

        # Large reads: a fast upload then costs the server few turns of its loop, so that the
        # drop box keeps pace with the client instead of deciding the speed.
        ac_in_buffer_size = 1 << 20

        drop_after = None
        rate = None
        silence = None
        wakeup = None

        def enable_receiving(self, type, cmd):
            shape = {}
            if cmd in UPLOAD_COMMANDS:
                shape = self.cmd_channel.upload_shape or {}
                self.cmd_channel.upload_shape = None
            self.drop_after = shape.get("dropAfter")
            self.rate = shape.get("slowUpload")
            self.silence = shape.get("silent")
            self.started = time.monotonic()
            super().enable_receiving(type, cmd)
            if self.silence == "afterStart":
                # Connected, and never read nor timed out: the client's bytes stay in the socket.
                self.del_channel()
                if self._idler is not None and not self._idler.cancelled:
                    self._idler.cancel()

        def recv(self, buffer_size):
            # As the library's, except that a reset connection ends the transfer abnormally
            # where the library takes it for the client's normal end of the file.
            try:
                data = self.socket.recv(buffer_size)
            except OSError as err:
                if err.errno in _ERRNOS_RETRY:
                    raise RetryError
                if err.errno not in _ERRNOS_DISCONNECTED:
                    raise
                self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
                self.close()
                raise RetryError  # nothing more to read: the readers stop here
            if not data:
                self.handle_close()
            return data

        def handle_read(self):
            if self.drop_after is None and not self.rate:
                return self.read_into_buffer()
            if self.rate:
                ahead = self.tot_bytes_received - self.rate * (time.monotonic() - self.started)
                if ahead > 0:
                    self.sleep(ahead / self.rate)
                    return
            try:
                chunk = self.recv(min(self.ac_in_buffer_size, max(1, self.rate // 20)) if self.rate
                                  else self.ac_in_buffer_size)
            except RetryError:
                return
            except OSError:
                self.handle_error()
                return
            if not chunk:
                self.transfer_finished = True
                return
            keep = chunk
            if self.drop_after is not None:
                keep = chunk[:max(0, int(self.drop_after) - self.tot_bytes_received)]
            self.tot_bytes_received += len(chunk)
            self.file_obj.write(keep)
            if self.drop_after is not None and self.tot_bytes_received >= int(self.drop_after):
                self.cmd_channel.end_upload("dropped")
                self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
                self.close()

        handle_read_event = handle_read

        buffer = None

        def read_into_buffer(self):
            """A plain upload: every read lands in one buffer kept for the connection's life, so
            that no read costs the server new memory (which made its speed swing between runs)."""
            if self.buffer is None:
                self.buffer = memoryview(bytearray(self.ac_in_buffer_size))
            try:
                count = self.socket.recv_into(self.buffer)
            except OSError as err:
                if err.errno in _ERRNOS_RETRY:
                    return
                if err.errno not in _ERRNOS_DISCONNECTED:
                    self.handle_error()
                    return
                self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
                self.close()
                return
            if not count:
                self.handle_close()
                return
            self.tot_bytes_received += count
            data = self.buffer[:count]
            if self._data_wrapper is not None:
                data = memoryview(self._data_wrapper(bytes(data)))
            # Stored in pieces of a quarter MiB: the kernel puts a write of 1 MiB or more into
            # the page cache in large blocks, and on a virtual machine that hands freed memory
            # back to its host those blocks are the slow ones to get again (a GiB then took
            # 0.15 s or 1 s to land depending on the round, whatever the client did).
            for start in range(0, len(data), FILE_WRITE_PIECE):
                self.file_obj.write(data[start:start + FILE_WRITE_PIECE])

        def sleep(self, seconds):
            """Stops reading for a while, as a slow link would."""
            def wake():
                self.wakeup = None
                if not self._closed:
                    self.add_channel(events=self.ioloop.READ)

            self.del_channel()
            self.wakeup = self.ioloop.call_later(seconds, wake, _errback=self.handle_error)

        def close(self):
            if not self._closed:
                if self.wakeup is not None and not self.wakeup.cancelled:
                    self.wakeup.cancel()
                self.settle_upload()
            super().close()

        def settle_upload(self):
            """Called as the data connection closes, before the reply that ends the transfer."""
            channel = self.cmd_channel
            if self.silence == "afterData" and channel.connected:
                channel.fall_silent()
            upload = channel.upload
            if upload is None or upload.file_obj is not self.file_obj:
                return
            upload.measure()
            if channel.silent and channel.connected:
                upload.data_ended = True  # its end is never confirmed
            else:
                channel.end_upload("complete" if self.transfer_finished else "incomplete")

    class DropBoxActiveDTP(ActiveDTP):
        """Connects to the client's data port (active mode), over a slow link when slowUpload is
        set: the socket must be shaped before it connects."""

        def create_socket(self, family, type):
            super().create_socket(family, type)
            fault = faults.peek("ftp")
            if fault and fault.get("slowUpload"):
                self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, SLOW_LINK_SEGMENT)
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SLOW_LINK_RECEIVE_BUFFER)

    class Handler(FTPHandler):
        banner = "Laboratorio Vantomir: deposito ordini."
        dtp_handler = DropBoxDTPHandler
        auth_failed_timeout = 0.1

        silent = False     # the session answers nothing more
        upload = None      # the Upload whose outcome is not known yet
        upload_shape = None  # the switch's shape for the upload about to be received

        def decode(self, data):
            return text.decode(data)

        def push(self, s):
            if not self.silent:
                super(FTPHandler, self).push(text.encode(s))

        def fall_silent(self):
            """From now on nothing is sent on the control connection and nothing times out:
            only the client ends the session."""
            self.silent = True
            if self._idler is not None and not self._idler.cancelled:
                self._idler.cancel()

        def _on_dtp_close(self):
            super()._on_dtp_close()
            if self.silent and self._idler is not None and not self._idler.cancelled:
                self._idler.cancel()

        def close(self):
            super().close()
            if self.upload is not None:
                self.end_upload("incomplete")

        def pre_process_command(self, line, cmd, arg):
            if cmd not in self.proto_cmds and cmd[-4:] in URGENT_COMMANDS:
                cmd = cmd[-4:]  # after the Telnet interrupt and synch bytes
            # The password stays out of the log.
            lab.log.append("ftp", cmd, "******" if cmd == "PASS" and arg else arg or "")
            if self.silent:
                if cmd == "ABOR":
                    self.note_abort()
                return
            if cmd in DATA_COMMANDS and isinstance(self._dtp_connector, UnreachableDataPort):
                # Still waiting for a connection to the client that never comes.
                self.fall_silent()
                return
            super().pre_process_command(line, cmd, arg)

        # --- uploads and their outcomes

        def begin_upload(self):
            file_obj = self._in_dtp_queue[0] if self._in_dtp_queue else self.data_channel.file_obj
            if self.upload is not None:
                self.end_upload("incomplete")
            name = os.path.relpath(os.path.realpath(file_obj.name), ftp_root).replace(os.sep, "/")
            self.upload = Upload(name, file_obj)

        def end_upload(self, outcome):
            """Records how the current upload ended: complete, aborted, dropped or incomplete."""
            upload, self.upload = self.upload, None
            if upload is None:
                return
            upload.measure()
            with open(uploads_path, "a", encoding="utf-8") as f:
                f.write(json.dumps({"file": upload.name, "bytes": upload.bytes, "outcome": outcome},
                                   ensure_ascii=True) + "\n")

        def note_abort(self):
            if self.upload is not None and not self.upload.data_ended:
                self.end_upload("aborted")

        def ftp_ABOR(self, line):
            self.note_abort()
            return super().ftp_ABOR(line)

        # --- active mode

        def active_dtp(self, ip, port, cmd_channel):
            if triggered("noConnectBack"):
                return UnreachableDataPort(cmd_channel)
            return DropBoxActiveDTP(ip, port, cmd_channel)

        # --- refusing a mode

        def mode_command(self, command, line):
            """Carries out a command of active (PORT, EPRT) or passive mode (PASV, EPSV) unless
            the switch of its mode refuses it, with 500 and the switch's text or the default."""
            key, default = MODE_REFUSALS[command]
            fault = triggered(key)
            if fault is None:
                return getattr(FTPHandler, "ftp_" + command)(self, line)
            refusal = fault[key]
            self.respond("500 " + (refusal if isinstance(refusal, str) else default))

        def ftp_PORT(self, line):
            self.mode_command("PORT", line)

        def ftp_EPRT(self, line):
            self.mode_command("EPRT", line)

        def ftp_PASV(self, line):
            self.mode_command("PASV", line)

        def ftp_EPSV(self, line):
            self.mode_command("EPSV", line)

        def ftp_CWD(self, path):
            fault = triggered("refuseCwd")
            if fault:
                refusal = fault["refuseCwd"]
                self.respond("550 " + (refusal if isinstance(refusal, str) else "%s: No such file or directory." % path))
                return
            return super().ftp_CWD(path)

        def ftp_STOR(self, file, mode="w"):
            # APPE comes here too (mode "a"): a refused drop box refuses every upload.
            fault = triggered("refuseStor")
            if fault:
                refusal = fault["refuseStor"]
                self.respond("553 " + (refusal if isinstance(refusal, str) else "Permission denied."))
                return
            return self.start_upload(super().ftp_STOR, (file, mode), ("afterStart", "afterData"))

        def ftp_STOU(self, line):
            return self.start_upload(super().ftp_STOU, (line,), ())

        def start_upload(self, store, args, silent_points):
            """Starts an upload shaped by the switch, counting one use of it if it shapes this one.
            The data connection may already be open, so the shape is in place before."""
            shape = self.upload_shape = upload_switch(silent_points)
            started = store(*args)
            if not started:
                self.upload_shape = None
                return started
            if shape:
                faults.take("ftp")
            self.begin_upload()
            if shape.get("silent") == "afterStart":
                self.fall_silent()
            return started

        def ftp_SIZE(self, path):
            fault = faults.peek("ftp")
            if fault and fault.get("silent") == "size":
                faults.take("ftp")
                self.fall_silent()
                return
            fault = triggered("noSize", "wrongSize")
            if fault and fault.get("noSize"):
                self.respond("502 Command not implemented.")
                return
            if fault and self.fs.isfile(self.fs.realpath(path)):
                self.respond("213 %d" % (self.fs.getsize(path) + int(fault["wrongSize"])))
                return
            return super().ftp_SIZE(path)

    authorizer = Authorizer()
    for pkg in lab.packages.values():
        home = lab.ftp_home(pkg)
        authorizer.add_user(pkg["ftpUser"], pkg["ftpPass"], home, perm="elradfmwMT")
    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", port), Handler)
    return server
