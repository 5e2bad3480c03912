#include "process/LineEvent.h"

#include <cstring>

namespace corvane {

namespace {

bool isAscii(QByteArrayView bytes)
{
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    // Eight bytes at a time: agents print ASCII nearly always, and this runs on every line.
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; p < end; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

QByteArray LineEvent::validUtf8(QByteArray bytes)
{
    if (isAscii(bytes))
        return bytes;
    if (QByteArrayView(bytes).isValidUtf8() && !bytes.startsWith("\xEF\xBB\xBF"))
        return bytes;
    return QString::fromUtf8(bytes).toUtf8();
}

} // namespace corvane
