/*
 * Maps points on a scaled page picture to page coordinates, and Qt key presses to the parameters
 * of DevTools key events. pagePoint builds on imageRect, so it undoes the same scaling and
 * centring that place the picture. describeKey looks in the table of special keys first and
 * otherwise derives a character; keyEventParams turns its result into the event for a key down or
 * up. The functions share no state but that constant table.
 */
#include "ui/browser/CanvasInput.h"

#include <QHash>

namespace corvane::CanvasInput {

namespace {

struct SpecialKey
{
    const char *key;
    const char *code;
    int windowsVirtualKeyCode;
    bool carriageReturn;
};

// Returns a reference to one table built on first use, so the find and end iterators that
// describeKey compares belong to the same hash.
const QHash<int, SpecialKey> &specialKeys()
{
    static const QHash<int, SpecialKey> keys{
        {Qt::Key_Return, {"Enter", "Enter", 13, true}},
        {Qt::Key_Enter, {"Enter", "NumpadEnter", 13, true}},
        {Qt::Key_Tab, {"Tab", "Tab", 9, false}},
        {Qt::Key_Backtab, {"Tab", "Tab", 9, false}}, // Shift+Tab, as Qt names it
        {Qt::Key_Backspace, {"Backspace", "Backspace", 8, false}},
        {Qt::Key_Delete, {"Delete", "Delete", 46, false}},
        {Qt::Key_Escape, {"Escape", "Escape", 27, false}},
        {Qt::Key_Left, {"ArrowLeft", "ArrowLeft", 37, false}},
        {Qt::Key_Right, {"ArrowRight", "ArrowRight", 39, false}},
        {Qt::Key_Down, {"ArrowDown", "ArrowDown", 40, false}},
        {Qt::Key_Up, {"ArrowUp", "ArrowUp", 38, false}},
        {Qt::Key_Home, {"Home", "Home", 36, false}},
        {Qt::Key_End, {"End", "End", 35, false}},
        {Qt::Key_PageUp, {"PageUp", "PageUp", 33, false}},
        {Qt::Key_PageDown, {"PageDown", "PageDown", 34, false}},
    };
    return keys;
}

// The character the key gives without Ctrl, Alt or Meta (Shift still counts).
QString unmodifiedCharacter(int qtKey, const QString &text, Qt::KeyboardModifiers modifiers)
{
    // Letters come from the key code because Ctrl can turn the typed text into a control
    // character: Ctrl+C may arrive as U+0003, yet gives "c" here.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        const QChar letter(u'a' + (qtKey - Qt::Key_A));
        return modifiers & Qt::ShiftModifier ? QString(letter.toUpper()) : QString(letter);
    }
    // Shifted digits fall through to the typed text, since the symbol over a digit depends on the
    // keyboard layout.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9 && !(modifiers & Qt::ShiftModifier))
        return QString(QChar(u'0' + (qtKey - Qt::Key_0)));
    if (qtKey == Qt::Key_Space)
        return QStringLiteral(" ");
    // Control characters are refused; the empty result makes describeKey report no key.
    if (!text.isEmpty() && !text.front().isNull() && text.front().unicode() >= 0x20)
        return text;
    return {};
}

} // namespace

QRectF imageRect(const QSizeF &bounds, const QSizeF &pageSize)
{
    if (pageSize.width() <= 0 || pageSize.height() <= 0)
        return QRectF(QPointF(0, 0), bounds);
    // The smaller ratio fits both sides: a 1600×900 page in an 800×600 view scales by min(0.5,
    // 0.67) = 0.5 to 800×450, placed 75 down.
    const double scale = std::min(bounds.width() / pageSize.width(), bounds.height() / pageSize.height());
    const double width = pageSize.width() * scale;
    const double height = pageSize.height() * scale;
    return QRectF((bounds.width() - width) * 0.5, (bounds.height() - height) * 0.5, width, height);
}

std::optional<QPointF> pagePoint(const QPointF &p, const QSizeF &bounds, const QSizeF &pageSize)
{
    const QRectF r = imageRect(bounds, pageSize);
    // The width test also prevents a division by zero below; a zero height already fails the
    // half-open y range.
    if (r.width() <= 0 || p.x() < r.left() || p.x() >= r.right() || p.y() < r.top() || p.y() >= r.bottom())
        return std::nullopt;
    // With a 1600×900 page in an 800×600 view, (400, 300) gives x = 400/800×1600 = 800 and y =
    // (300−75)/450×900 = 450.
    return QPointF((p.x() - r.left()) / r.width() * pageSize.width(), (p.y() - r.top()) / r.height() * pageSize.height());
}

int cdpModifiers(Qt::KeyboardModifiers modifiers)
{
    int bits = 0;
    if (modifiers & Qt::AltModifier)
        bits |= 1;
    if (modifiers & Qt::ControlModifier)
        bits |= 2;
    if (modifiers & Qt::MetaModifier)
        bits |= 4;
    if (modifiers & Qt::ShiftModifier)
        bits |= 8;
    return bits;
}

std::optional<KeyDescription> describeKey(int qtKey, const QString &text, Qt::KeyboardModifiers modifiers, bool keypad)
{
    const int bits = cdpModifiers(modifiers);
    // A Return flagged as keypad is looked up as Key_Enter, which changes its code to
    // "NumpadEnter".
    if (const auto special = specialKeys().find(qtKey == Qt::Key_Return && keypad ? int(Qt::Key_Enter) : qtKey);
        special != specialKeys().end()) {
        return KeyDescription{QString::fromLatin1(special->key), QString::fromLatin1(special->code), special->windowsVirtualKeyCode,
                              special->carriageReturn ? std::optional<QString>(QStringLiteral("\r")) : std::nullopt, bits};
    }
    const QString unmodified = unmodifiedCharacter(qtKey, text, modifiers);
    if (unmodified.isEmpty())
        return std::nullopt;
    // Takes a whole surrogate pair, so a character beyond U+FFFF isn't split.
    const QString first = unmodified.left(unmodified.front().isHighSurrogate() ? 2 : 1);
    const QString upper = first.toUpper();
    KeyDescription description;
    // The size test matters because uppercasing can lengthen a string: "ß" becomes "SS", which
    // would otherwise compare as between "A" and "Z".
    if (upper.size() == 1 && upper >= u"A" && upper <= u"Z") {
        description.code = QStringLiteral("Key") + upper;
        description.windowsVirtualKeyCode = upper.front().unicode();
    } else if (upper.size() == 1 && upper >= u"0" && upper <= u"9") {
        description.code = QStringLiteral("Digit") + upper;
        description.windowsVirtualKeyCode = upper.front().unicode();
    } else if (first == u" ") {
        description.code = QStringLiteral("Space");
        description.windowsVirtualKeyCode = 32;
    }
    if (modifiers & Qt::ControlModifier) {
        // A shortcut: the page sees the key with Control and types nothing.
        description.key = first;
        // Ctrl+C ends as key "c", code "KeyC", key code 67 and modifiers 2, with text left unset
        // so that keyEventParams adds none.
        description.modifiers = bits;
        return description;
    }
    description.key = text.isEmpty() ? first : text;
    description.text = text;
    description.modifiers = bits;
    return description;
}

JSONValue::Object keyEventParams(const KeyDescription &key, bool down)
{
    JSONValue::Object params{{QStringLiteral("type"), JSONValue(down ? "keyDown" : "keyUp")},
                             {QStringLiteral("key"), key.key},
                             {QStringLiteral("code"), key.code},
                             {QStringLiteral("windowsVirtualKeyCode"), key.windowsVirtualKeyCode},
                             {QStringLiteral("nativeVirtualKeyCode"), key.windowsVirtualKeyCode},
                             {QStringLiteral("modifiers"), key.modifiers}};
    if (down && key.text) {
        params.emplace(QStringLiteral("text"), *key.text);
        params.emplace(QStringLiteral("unmodifiedText"), *key.text);
    }
    return params;
}

bool isApplicationShortcut(int qtKey, Qt::KeyboardModifiers modifiers)
{
    // Shift takes a key out of the set, so Ctrl+Shift+W isn't claimed; Alt and Meta make no
    // difference.
    return (modifiers & Qt::ControlModifier) && !(modifiers & Qt::ShiftModifier) && (qtKey == Qt::Key_W || qtKey == Qt::Key_Q);
}

bool isPaste(int qtKey, Qt::KeyboardModifiers modifiers)
{
    return (modifiers & Qt::ControlModifier) && !(modifiers & Qt::ShiftModifier) && qtKey == Qt::Key_V;
}

} // namespace corvane::CanvasInput
