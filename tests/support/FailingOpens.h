#pragma once

#include <QStringList>

#include <cerrno>

namespace corvane::test {

// While it lives, opening a file of one of `names` (names without their folder; a trailing '*'
// matches every name that begins so) fails with
// `error`, the way a failing disk, a used-up descriptor table or a refused permission makes a
// read fail, while every other file (the temporary a save writes too) opens as usual. It needs the
// failing-open library preloaded into the test program (see plindor_preload_failing_open);
// `active()` says whether it is.
class FailingOpens
{
public:
    explicit FailingOpens(const QStringList &names, int error = EIO);
    ~FailingOpens();
    FailingOpens(const FailingOpens &) = delete;
    FailingOpens &operator=(const FailingOpens &) = delete;

    bool active() const { return m_choose != nullptr; }

private:
    void (*m_choose)(const char *names, int error) = nullptr;
};

} // namespace corvane::test
