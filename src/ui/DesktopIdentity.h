#pragma once
// The program as the desktop knows it: the desktop entry that launches it and the icon of its
// windows.

#include <QIcon>
#include <QString>

// The name of the desktop entry (without ".desktop") and of the icon in the icon theme.
QString DesktopId();

// The icon compiled into the program: one PNG per size, each drawn for its size, so that the
// small ones stay sharp.
QIcon ApplicationIcon();

// Links every window to the desktop entry (the Wayland app id) and gives every window, dialogs
// shown before the main window among them, the program's icon. Needs the application object.
void SetDesktopIdentity();
