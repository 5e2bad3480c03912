/*
 * Looks the preloaded library's setter up at run time, so without that library the program still
 * links and both calls do nothing.
 */
#include "FailingOpens.h"

#include <dlfcn.h>

namespace corvane::test {

FailingOpens::FailingOpens(const QStringList &names, int error)
    : m_choose(reinterpret_cast<void (*)(const char *, int)>(::dlsym(RTLD_DEFAULT, "plindor_failing_open_set")))
{
    if (m_choose)
        m_choose(names.join(u':').toLocal8Bit().constData(), error);
}

FailingOpens::~FailingOpens()
{
    if (m_choose)
        m_choose(nullptr, 0);
}

} // namespace corvane::test
