"""Every request the laboratory receives, one JSON object a line, bodies in base64."""

import base64
import datetime
import json
import threading


class RequestLog:
    def __init__(self, path):
        self._path = path
        self._lock = threading.Lock()
        self._seq = 0
        open(path, "ab").close()

    def append(self, protocol, method, path, query="", headers=(), body=b""):
        with self._lock:
            self._seq += 1
            entry = {
                "seq": self._seq,
                "time": datetime.datetime.now().isoformat(timespec="milliseconds"),
                "protocol": protocol,
                "method": method,
                "path": path,
                "query": query,
                "headers": [[k, v] for k, v in headers],
                "body": base64.b64encode(body).decode("ascii"),
            }
            with open(self._path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, ensure_ascii=True) + "\n")
