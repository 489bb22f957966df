"""Customer accounts kept in the data folder, and the login sessions held in memory."""

import json
import os
import secrets
import threading


class Accounts:
    def __init__(self, path):
        self._path = path
        self._lock = threading.Lock()
        self._users = {}
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                self._users = json.load(f)

    def _save(self):
        tmp = self._path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(self._users, f, ensure_ascii=False, indent=1)
        os.replace(tmp, self._path)

    def exists(self, username):
        with self._lock:
            return username in self._users

    def check(self, username, password):
        with self._lock:
            user = self._users.get(username)
            return user is not None and user["password"] == password

    def add(self, username, password, tipo, fields):
        """Adds an account; False when the user name is taken."""
        with self._lock:
            if username in self._users:
                return False
            self._users[username] = {"password": password, "tipo": tipo, "fields": fields}
            self._save()
            return True


class Sessions:
    COOKIE = "JSESSIONID"

    def __init__(self):
        self._lock = threading.Lock()
        self._users = {}

    def open(self, username):
        sid = secrets.token_hex(16).upper()
        with self._lock:
            self._users[sid] = username
        return sid

    def user(self, sid):
        with self._lock:
            return self._users.get(sid)

    def close(self, sid):
        with self._lock:
            self._users.pop(sid, None)
