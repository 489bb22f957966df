"""What the laboratory sells: packages per dealer code, the demo apps and their price lists."""

import json

DEMO_APP_FILE = "vantomir-demoapp"
INFO_FILE = "ordine.xml"
DATA_FILE = "ordine.dat"


def _app(app_id, name, folder, listino):
    return {
        "id": app_id,
        "name": name,
        "fileName": DEMO_APP_FILE,
        "params": "--mode %d --cartella %s --info %s --dati %s" % (app_id, folder, INFO_FILE, DATA_FILE),
        "commonAppData": folder,
        "infoFileName": INFO_FILE,
        "dataFileName": DATA_FILE,
        "listino": listino,
    }


APPS = {
    1: _app(
        1,
        "Stampe fotografiche",
        "VantomirStampe",
        [
            {"codice": "10x15", "descr": "Stampa 10x15", "prezzo": "0.19"},
            {"codice": "13x18", "descr": "Stampa 13x18", "prezzo": "0.39"},
            {"codice": "15x20", "descr": "Stampa 15x20", "prezzo": "0.59"},
            {"codice": "20x30", "descr": "Stampa 20x30", "prezzo": "1.90"},
            {"codice": "30x45", "descr": "Stampa 30x45", "prezzo": "4.90"},
        ],
    ),
    2: _app(
        2,
        "Gadget",
        "VantomirGadget",
        [
            {"codice": "TAZZA", "descr": "Tazza in ceramica", "prezzo": "9.90"},
            {"codice": "MAGLIA", "descr": "Maglietta bianca", "prezzo": "14.90"},
            {"codice": "PUZZLE", "descr": "Puzzle 500 pezzi", "prezzo": "19.90"},
            {"codice": "MOUSE", "descr": "Tappetino per mouse", "prezzo": "7.90"},
            {"codice": "CALAM", "descr": "Calamita da frigorifero", "prezzo": "3.50"},
            {"codice": "CUSCINO", "descr": "Cuscino 40x40", "prezzo": "16.90"},
        ],
    ),
    3: _app(
        3,
        "Fotolibro",
        "VantomirFotolibro",
        [
            {
                "codice": "FQ21",
                "descr": "Fotolibro quadrato",
                "larghezza": "210",
                "altezza": "210",
                "spessorePagina": "0.3",
                "prezzo": "19.90",
                "prezzoPagina": "0.50",
                "prezzoCopertina": "8.00",
            },
            {
                "codice": "FA4O",
                "descr": "Fotolibro A4 orizzontale",
                "larghezza": "297",
                "altezza": "210",
                "spessorePagina": "0.3",
                "prezzo": "24.90",
                "prezzoPagina": "0.70",
                "prezzoCopertina": "9.00",
            },
            {
                "codice": "FA4V",
                "descr": "Fotolibro A4 verticale",
                "larghezza": "210",
                "altezza": "297",
                "spessorePagina": "0.2",
                "prezzo": "24.90",
                "prezzoPagina": "0.70",
                "prezzoCopertina": "9.00",
            },
        ],
    ),
}


def _package(package_id, apps):
    return {
        "id": package_id,
        "idDitta": 1,
        "idProduttore": 1,
        "dataAttivazione": "01/10/2011",
        "tipoPacchetto": 1,
        "servizioSpedizione": "Corriere espresso",
        "speseSpedizione": "6.90",
        "ftpPath": "/ordini",
        "ftpUser": "pacchetto%03d" % package_id,
        "ftpPass": "deposito%03d" % package_id,
        "apps": apps,
    }


# Dealer 1 offers the three demo apps; dealer 2 offers photo prints only.
DEFAULT_PACKAGES = {1: _package(1, [1, 2, 3]), 2: _package(2, [1])}


def load_packages(path):
    """Packages from a JSON file (a list of package objects; missing keys take the defaults)."""
    if not path:
        return {k: dict(v) for k, v in DEFAULT_PACKAGES.items()}
    with open(path, encoding="utf-8") as f:
        items = json.load(f)
    packages = {}
    for item in items:
        pkg = _package(int(item["id"]), [1, 2, 3])
        pkg.update(item)
        for app_id in pkg["apps"]:
            if app_id not in APPS:
                raise ValueError("package %d names unknown app %r" % (pkg["id"], app_id))
        packages[pkg["id"]] = pkg
    return packages
