"""The laboratory's XML answers: the content/result envelope and what travels inside it."""

from .text import attr, encode

DECLARATION = '<?xml version="1.0" encoding="windows-1252"?>\r\n'


def result_element(passed: bool, message: str = "") -> str:
    return "<result passed=%s message=%s errno=%s errlevel=%s/>" % (
        attr("true" if passed else "false"),
        attr(message),
        attr(0 if passed else 1),
        attr(0 if passed else 2),
    )


def envelope(passed: bool = True, message: str = "", inner: str = "") -> bytes:
    """A whole answer as Windows-1252 bytes; inner is placed after the result element."""
    return encode(DECLARATION + "<content>" + result_element(passed, message) + inner + "</content>\r\n")


def failure(message: str) -> bytes:
    return envelope(False, message)


def element(name: str, attributes) -> str:
    return "<%s%s/>" % (name, "".join(" %s=%s" % (k, attr(v)) for k, v in attributes))


def available(flag: bool) -> str:
    return "<available>%s</available>" % ("true" if flag else "false")


def package(pkg, ftp_port: int) -> str:
    return element(
        "pacchetto",
        [
            ("id", pkg["id"]),
            ("idDitta", pkg["idDitta"]),
            ("idProduttore", pkg["idProduttore"]),
            ("dataAttivazione", pkg["dataAttivazione"]),
            ("tipoPacchetto", pkg["tipoPacchetto"]),
            ("servizioSpedizione", pkg["servizioSpedizione"]),
            ("speseSpedizione", pkg["speseSpedizione"]),
            ("ftpHost", "127.0.0.1:%d" % ftp_port),
            ("ftpPath", pkg["ftpPath"]),
            ("ftpUser", pkg["ftpUser"]),
            ("ftpPass", pkg["ftpPass"]),
        ],
    )


def app_menu(apps) -> str:
    rows = [
        element(
            "applicazione",
            [
                ("id", app["id"]),
                ("name", app["name"]),
                ("fileName", app["fileName"]),
                ("params", app["params"]),
                ("commonAppData", app["commonAppData"]),
                ("dataFileName", app["dataFileName"]),
                ("infoFileName", app["infoFileName"]),
            ],
        )
        for app in apps
    ]
    return "<apps>" + "".join(rows) + "</apps>"


def price_list(package_id: int, app) -> str:
    rows = [element("articolo", list(article.items())) for article in app["listino"]]
    return "<listino idPacchetto=%s idApplicazione=%s valuta=%s>%s</listino>" % (
        attr(package_id),
        attr(app["id"]),
        attr("\u20ac"),
        "".join(rows),
    )
