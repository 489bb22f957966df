"""App archives: one Microsoft Cabinet per app, built with gcab from the demo app binary."""

import os
import shutil
import subprocess

README = (
    "Dati condivisi dell'applicazione {name}.\r\n"
    "Le foto di esempio di questa cartella si possono usare per provare l'ordine.\r\n"
)


def cab_name(app_id):
    return "%03d.cab" % app_id


def build(out_dir, stage_root, apps, demoapp, photos_dir):
    """Builds out_dir/NNN.cab for each app: the executable at the top level, and a folder
    named like the app's shared data folder holding a read-me and the demo photos."""
    os.makedirs(out_dir, exist_ok=True)
    photos = sorted(
        name for name in os.listdir(photos_dir) if name.lower().endswith((".png", ".jpg", ".jpeg"))
    ) if photos_dir else []
    packing = []
    for app in apps:
        stage = os.path.join(stage_root, "%03d" % app["id"])
        shutil.rmtree(stage, ignore_errors=True)
        data = os.path.join(stage, app["commonAppData"])
        os.makedirs(data)
        shutil.copy2(demoapp, os.path.join(stage, app["fileName"]))
        with open(os.path.join(data, "Leggimi.txt"), "wb") as f:
            f.write(README.format(name=app["name"]).encode("cp1252"))
        members = [app["fileName"], app["commonAppData"] + "/Leggimi.txt"]
        for photo in photos:
            shutil.copy2(os.path.join(photos_dir, photo), os.path.join(data, photo))
            members.append(app["commonAppData"] + "/" + photo)
        target = os.path.join(out_dir, cab_name(app["id"]))
        if os.path.exists(target):
            os.remove(target)
        # gcab stores the member paths with "\" separators, as a Windows cabinet has them.
        packing.append(subprocess.Popen(["gcab", "-c", "-z", target] + members, cwd=stage,
                                        stdout=subprocess.DEVNULL))
    for process in packing:
        if process.wait() != 0:
            raise RuntimeError("gcab failed with status %d" % process.returncode)
