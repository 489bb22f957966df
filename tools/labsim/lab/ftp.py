"""The laboratory's FTP drop box: one virtual user per package, active and passive mode."""

import logging

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.ioloop import RetryError
from pyftpdlib.servers import FTPServer

# The request log in the data folder records the FTP commands; the library stays quiet.
logging.getLogger("pyftpdlib").addHandler(logging.NullHandler())
logging.getLogger("pyftpdlib").propagate = False


def make_server(lab, port):
    faults = lab.faults

    def triggered(key):
        """The value of an FTP fault switch, counting one use when it is set."""
        fault = faults.peek("ftp")
        if not fault or not fault.get(key):
            return None
        faults.take("ftp")
        return fault[key]

    class Authorizer(DummyAuthorizer):
        def validate_authentication(self, username, password, handler):
            if triggered("refuseLogin"):
                raise AuthenticationFailed("Login refused.")
            super().validate_authentication(username, password, handler)

    class DroppingDTPHandler(DTPHandler):
        """Receives uploads; a dropAfter switch closes the data connection after N bytes."""

        def enable_receiving(self, type, cmd):
            self.drop_after = triggered("dropAfter") if cmd in ("STOR", "STOU", "APPE") else None
            super().enable_receiving(type, cmd)

        def handle_read(self):
            if self.drop_after is None:
                return super().handle_read()
            try:
                chunk = self.recv(self.ac_in_buffer_size)
            except RetryError:
                return
            if not chunk:
                self.transfer_finished = True
                return
            room = max(0, int(self.drop_after) - self.tot_bytes_received)
            self.tot_bytes_received += len(chunk)
            self.file_obj.write(chunk[:room])
            if self.tot_bytes_received >= int(self.drop_after):
                self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
                self.close()

        handle_read_event = handle_read

    class Handler(FTPHandler):
        banner = "Laboratorio Vantomir: deposito ordini."
        dtp_handler = DroppingDTPHandler
        auth_failed_timeout = 0.1

        def pre_process_command(self, line, cmd, arg):
            lab.log.append("ftp", cmd, arg or "")
            super().pre_process_command(line, cmd, arg)

        def ftp_CWD(self, path):
            refusal = triggered("refuseCwd")
            if refusal:
                text = refusal if isinstance(refusal, str) else "%s: No such file or directory." % path
                self.respond("550 " + text)
                return
            return super().ftp_CWD(path)

    authorizer = Authorizer()
    for pkg in lab.packages.values():
        home = lab.ftp_home(pkg)
        authorizer.add_user(pkg["ftpUser"], pkg["ftpPass"], home, perm="elradfmwMT")
    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", port), Handler)
    return server
