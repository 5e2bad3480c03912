#pragma once

#include "model/JSONValue.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <Qt>

#include <optional>

namespace corvane::CanvasInput {

// Where the frame is drawn: scaled to touch two opposite sides of the view and centred on the
// other axis; the whole view when the page size is unknown.
QRectF imageRect(const QSizeF &bounds, const QSizeF &pageSize);
// The page point under a view point; absent outside the picture (its right and bottom edges
// included).
std::optional<QPointF> pagePoint(const QPointF &viewPoint, const QSizeF &bounds, const QSizeF &pageSize);

// DevTools modifier bits: Alt 1, Control 2, Meta 4, Shift 8. Ctrl plays the part of the Mac's
// command key for shortcuts, so it is the Control bit here too.
int cdpModifiers(Qt::KeyboardModifiers modifiers);

struct KeyDescription
{
    QString key;
    QString code;
    int windowsVirtualKeyCode = 0;
    std::optional<QString> text;
    int modifiers = 0;

    friend bool operator==(const KeyDescription &, const KeyDescription &) = default;
};

// One key press as the page should see it: `qtKey` is the Qt key, `text` what the key typed,
// `keypad` whether it came from the numeric pad.
std::optional<KeyDescription> describeKey(int qtKey, const QString &text, Qt::KeyboardModifiers modifiers, bool keypad = false);
// The "Input.dispatchKeyEvent" parameters for a key down or up (a key up never carries text).
JSONValue::Object keyEventParams(const KeyDescription &key, bool down);

// Ctrl with these keys stays with the application (close the window, quit).
bool isApplicationShortcut(int qtKey, Qt::KeyboardModifiers modifiers);
// Ctrl-V pastes the clipboard's text as typed text.
bool isPaste(int qtKey, Qt::KeyboardModifiers modifiers);

} // namespace corvane::CanvasInput
