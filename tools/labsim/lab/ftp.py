"""The laboratory's FTP drop box: one virtual user per package, active and passive mode.

Commands and replies are Windows-1252 text, like everything the client and the laboratory
exchange. Fault switches (method "ftp", see faults.py) drop, slow down or refuse parts of it.
"""

import logging
import socket
import time

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import ActiveDTP, DTPHandler, FTPHandler
from pyftpdlib.ioloop import RetryError
from pyftpdlib.servers import FTPServer

from . import text

# The request log in the data folder records the FTP commands; the library stays quiet.
logging.getLogger("pyftpdlib").addHandler(logging.NullHandler())
logging.getLogger("pyftpdlib").propagate = False

# A slowed data connection looks like a slow link: Ethernet-sized segments and a small receive
# buffer, so that what the client sees acknowledged is close to what the drop box took.
SLOW_LINK_SEGMENT = 1460
SLOW_LINK_RECEIVE_BUFFER = 4096


def make_server(lab, port):
    faults = lab.faults

    def triggered(*keys):
        """The FTP fault switch when it sets one of the keys, counting one use of it."""
        fault = faults.peek("ftp")
        if not fault or not any(fault.get(key) is not None and fault.get(key) is not False for key in keys):
            return None
        faults.take("ftp")
        return fault

    class Authorizer(DummyAuthorizer):
        def validate_authentication(self, username, password, handler):
            if triggered("refuseLogin"):
                raise AuthenticationFailed("Login refused.")
            super().validate_authentication(username, password, handler)

    class DropBoxDTPHandler(DTPHandler):
        """Receives uploads. dropAfter closes the data connection after that many bytes;
        slowUpload takes the bytes at that many a second."""

        def enable_receiving(self, type, cmd):
            fault = triggered("dropAfter", "slowUpload") if cmd in ("STOR", "STOU", "APPE") else None
            self.drop_after = fault.get("dropAfter") if fault else None
            self.rate = fault.get("slowUpload") if fault else None
            self.started = time.monotonic()
            self.wakeup = None
            super().enable_receiving(type, cmd)

        def handle_read(self):
            if self.drop_after is None and not self.rate:
                return super().handle_read()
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
                self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
                self.close()

        handle_read_event = handle_read

        def sleep(self, seconds):
            """Stops reading for a while, as a slow link would."""
            def wake():
                self.wakeup = None
                if not self._closed:
                    self.add_channel(events=self.ioloop.READ)

            self.del_channel()
            self.wakeup = self.ioloop.call_later(seconds, wake, _errback=self.handle_error)

        def close(self):
            if getattr(self, "wakeup", None) is not None and not self.wakeup.cancelled:
                self.wakeup.cancel()
            super().close()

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
        active_dtp = DropBoxActiveDTP
        auth_failed_timeout = 0.1

        def decode(self, data):
            return text.decode(data)

        def push(self, s):
            super(FTPHandler, self).push(text.encode(s))

        def pre_process_command(self, line, cmd, arg):
            # The password stays out of the log.
            lab.log.append("ftp", cmd, "******" if cmd == "PASS" and arg else arg or "")
            super().pre_process_command(line, cmd, arg)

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
            return super().ftp_STOR(file, mode)

        def ftp_SIZE(self, path):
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
