#pragma once
// Checks shared by the widget tests: what assistive technology hears of a control, and where
// controls lie in their window.

#include "ui/ImageButton.h"
#include "ui/Style.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

inline QString AccessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

inline QAccessible::Role AccessibleRole(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->role() : QAccessible::NoRole;
}

// Presses a control the way a screen reader does: through its accessible press action.
inline void AccessiblePress(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(face, nullptr);
    QAccessibleActionInterface* actions = face->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
}

// How many pixels of the focus frame's colour the widget shows.
inline int FocusPixels(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == Style::FocusFrameColour;
    return count;
}

// A rectangle of a widget, in the coordinates of its window.
inline QRect InWindow(const QWidget* widget, const QRect& rect) {
    return rect.translated(widget->mapTo(widget->window(), QPoint(0, 0)));
}
inline QRect InWindow(const QWidget* widget) {
    return InWindow(widget, widget->rect());
}

// What the user sees of a picture button: its drawn picture, in window coordinates.
inline QRect PaintedInWindow(const TImageButton* button) {
    return InWindow(button, button->PaintedRect());
}

// No two of the rectangles overlap, and each lies inside the area.
inline void ExpectApartAndInside(const QList<QPair<QString, QRect>>& rects, const QRect& area,
                                 const QString& where) {
    for (qsizetype i = 0; i < rects.size(); ++i) {
        EXPECT_TRUE(area.contains(rects[i].second))
            << where.toStdString() << ": " << rects[i].first.toStdString() << " leaves the area";
        for (qsizetype j = i + 1; j < rects.size(); ++j)
            EXPECT_FALSE(rects[i].second.intersects(rects[j].second))
                << where.toStdString() << ": " << rects[i].first.toStdString() << " overlaps "
                << rects[j].first.toStdString();
    }
}

// The same for widgets, in their window's coordinates.
inline void ExpectWidgetsApartAndInside(const QList<QWidget*>& widgets, const QString& where) {
    ASSERT_FALSE(widgets.isEmpty());
    QList<QPair<QString, QRect>> rects;
    for (QWidget* widget : widgets)
        rects.append({widget->objectName(), InWindow(widget)});
    ExpectApartAndInside(rects, widgets.first()->window()->rect(), where);
}
