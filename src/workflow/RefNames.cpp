/*
 * Decides by text alone whether a string may serve as a ref name, a revision or a full commit id;
 * no repository is consulted.
 */
#include "workflow/RefNames.h"

#include "workflow/ConfigReading.h"

namespace corvane {

namespace {

bool isLowerHex(QStringView text)
{
    // Empty text passes, so callers check the length themselves.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

} // namespace

bool isSafeRefName(QStringView name)
{
    if (name.isEmpty() || name.size() > 200)
        return false;
    // Git would read a leading "-" as an option.
    if (name.startsWith(u'-') || name.startsWith(u'/'))
        return false;
    if (name.endsWith(u'/') || name.endsWith(u'.') || name.endsWith(u".lock"))
        return false;
    if (name.contains(u"..") || name.contains(u"//") || name.contains(u"@{") || name == u"@")
        return false;
    if (!isAsciiWordText(name, u"._-/"))
        return false;
    // The checks above see only the ends of the whole name; this catches "a/.b" and "a.lock/b".
    for (const QStringView component : name.split(u'/')) {
        if (component.startsWith(u'.') || component.endsWith(u".lock"))
            return false;
    }
    return true;
}

bool isSafeRevision(QStringView revision)
{
    if (isSafeRefName(revision))
        return true;
    return revision.size() >= 7 && revision.size() <= 64 && isLowerHex(revision);
}

bool isFullCommitID(QStringView text)
{
    // The lengths of SHA-1 and SHA-256 ids in hex.
    return (text.size() == 40 || text.size() == 64) && isLowerHex(text);
}

} // namespace corvane
