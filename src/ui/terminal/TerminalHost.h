#pragma once

#include "terminal/TerminalPlan.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace corvane {

class TerminalView;

// Runs the shell a plan describes in an emulator view: a local program on a pseudo-terminal, or a
// remote shell whose bytes are fed in and whose keys go back over its channel. Reports the end of
// the session once through `onExit`, and stops whatever still runs when it is destroyed.
class TerminalHost : public QWidget
{
    Q_OBJECT
public:
    using ExitHandler = std::function<void(std::optional<int> status)>;

    TerminalHost(TerminalPlan plan, ExitHandler onExit, QWidget *parent = nullptr);
    ~TerminalHost() override;

    TerminalView *view() const { return m_view; }
    const std::shared_ptr<RemoteTerminalProcess> &remote() const { return m_remote; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void startLocal(const TerminalPlan::Local &local);
    void startRemote(const QString &label, const RemoteTerminalOpener &opener);
    void focusAttempt(int attempt);

    TerminalPlan m_plan;
    ExitHandler m_onExit;
    TerminalView *m_view;
    std::shared_ptr<RemoteTerminalProcess> m_remote;
};

} // namespace corvane
