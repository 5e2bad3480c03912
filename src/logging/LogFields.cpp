#include "logging/LogFields.h"

#include "model/Text.h"

namespace corvane {

namespace {

// Letters of any script (judged by the first scalar of each user-perceived character) or "_".
bool isFieldKey(QStringView key)
{
    if (key.isEmpty())
        return false;
    for (const QString &character : text::graphemes(key)) {
        const char32_t first = QStringView(character).toUcs4().value(0);
        if (first != U'_' && !QChar::isLetter(first))
            return false;
    }
    return true;
}

} // namespace

QList<std::pair<QString, QString>> parseLogFields(const QString &message)
{
    QList<std::pair<QString, QString>> fields;
    std::optional<std::pair<QString, QString>> open;
    for (const QString &piece : message.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals > 0 && isFieldKey(QStringView(piece).left(equals))) {
            if (open)
                fields.append(std::move(*open));
            open = std::make_pair(piece.left(equals), piece.mid(equals + 1));
        } else if (open) {
            open->second += QLatin1Char(' ') + piece;
        }
    }
    if (open)
        fields.append(std::move(*open));
    return fields;
}

} // namespace corvane
