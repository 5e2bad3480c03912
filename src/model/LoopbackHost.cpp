#include "model/LoopbackHost.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace corvane {

bool isLoopbackHost(QStringView host)
{
    QStringView name = host;
    bool bracketed = false;
    if (name.startsWith(u'[')) {
        const qsizetype close = name.indexOf(u']');
        if (close < 0)
            return false;
        const QStringView rest = name.sliced(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return false;
        name = name.sliced(1, close - 1);
        bracketed = true;
    } else if (name.count(u':') == 1) {
        // A port; two colons or more make an IPv6 address without brackets.
        name = name.first(name.indexOf(u':'));
    }

    if (!bracketed && name.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray text = name.toUtf8();
    // The parser stops at a NUL and would take the text before it for the whole.
    if (text.contains('\0'))
        return false;
    in6_addr v6;
    if (::inet_pton(AF_INET6, text.constData(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    in_addr v4;
    if (!bracketed && ::inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return false;
}

} // namespace corvane
