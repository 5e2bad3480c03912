#pragma once

#include "store/MemoryKeychain.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QRasterWindow>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <functional>
#include <future>
#include <memory>
#include <mutex>

// A window of another program, as far as the application can tell: a bare window with no
// widget in it, so that while it has the keyboard no window of the application is active and no
// widget has the focus (as when the desktop gives the keyboard to a password manager or to the
// keyring's prompt). It keeps the keys it is given.
class ForeignWindow : public QRasterWindow
{
public:
    ForeignWindow()
    {
        setTitle(QStringLiteral("Another program"));
        resize(320, 120);
    }
    // Shows it and gives it the keyboard; true once the application has no active window.
    bool takeKeyboard()
    {
        show();
        requestActivate();
        return QTest::qWaitFor([] { return !QApplication::activeWindow() && !QApplication::focusWidget(); }, 30000);
    }
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(this, c.toLatin1());
    }
    QString typed;
    std::function<void(int key)> keyPressed;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        typed += event->text();
        if (keyPressed)
            keyPressed(event->key());
    }
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::lightGray); }
};

// Locks a keyring in memory the way the desktop's keyring is locked: reads and writes find it
// locked, and an unlock opens a prompt, which is another program's window, as the desktop's
// prompt is (a ForeignWindow). While it shows, no window of the application is active and the
// keyboard is the prompt's (`type` and `press` stand for the user's keys there); answered, the
// desktop gives the keyboard back to the window that had it. Cancelled, the keyring stays
// locked. Quitting (the vault abandoned) dismisses an open prompt.
class KeyringPrompt
{
public:
    explicit KeyringPrompt(corvane::MemoryKeychain &keychain) : m_keychain(keychain)
    {
        keychain.setLocked(true);
        keychain.setUnlockHandler([state = m_state] { return state->ask(); });
        keychain.setAbandonHandler([state = m_state] { state->dismissFromAnyThread(); });
    }
    ~KeyringPrompt()
    {
        m_keychain.setUnlockHandler({});
        m_keychain.setAbandonHandler({});
        m_state->dismiss(true);
    }

    // The prompts opened so far.
    int prompts() const
    {
        const std::lock_guard locker(m_state->lock);
        return m_state->prompts;
    }
    // The prompt on screen, or null.
    ForeignWindow *window() const { return m_state->window; }
    // What the user typed into its password box.
    QString password() const { return m_state->window ? m_state->window->typed : QString(); }
    // Keys the user types while the prompt has the keyboard land in its password box.
    void type(const QString &text) const
    {
        if (ForeignWindow *prompt = window())
            prompt->type(text);
    }
    // "Unlock" (Return) or "Cancel" (Escape).
    void press(const QString &button) const
    {
        if (ForeignWindow *prompt = window())
            QTest::keyClick(prompt, button == QLatin1String("Unlock") ? Qt::Key_Return : Qt::Key_Escape);
    }

private:
    struct Ask
    {
        std::promise<corvane::KeychainBackend::UnlockResult> promise;
        bool answered = false;
    };

    struct State : std::enable_shared_from_this<State>
    {
        std::mutex lock;
        bool gone = false;
        int prompts = 0;
        std::shared_ptr<Ask> open;
        QPointer<ForeignWindow> window; // the GUI thread's only
        QPointer<QWidget> returnTo; // the window that had the keyboard

        // On the unlocking thread.
        corvane::KeychainBackend::UnlockResult ask()
        {
            auto asked = std::make_shared<Ask>();
            auto answer = asked->promise.get_future();
            {
                const std::lock_guard locker(lock);
                if (gone)
                    return corvane::KeychainBackend::UnlockResult::Dismissed;
                ++prompts;
                open = asked;
            }
            QMetaObject::invokeMethod(qApp, [self = shared_from_this(), asked] { self->show(asked); }, Qt::QueuedConnection);
            return answer.get();
        }

        void answer(const std::shared_ptr<Ask> &asked, bool unlock)
        {
            const std::lock_guard locker(lock);
            if (asked->answered)
                return;
            asked->answered = true;
            asked->promise.set_value(unlock ? corvane::KeychainBackend::UnlockResult::Unlocked
                                            : corvane::KeychainBackend::UnlockResult::Dismissed);
        }

        void show(const std::shared_ptr<Ask> &asked)
        {
            {
                const std::lock_guard locker(lock);
                if (asked->answered)
                    return;
            }
            // What the window system has to say first (a window shown just now being activated).
            QCoreApplication::processEvents();
            auto *prompt = new ForeignWindow;
            prompt->setTitle(QStringLiteral("Unlock Keyring"));
            prompt->keyPressed = [self = shared_from_this(), asked, prompt](int key) {
                if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape)
                    return;
                self->answer(asked, key != Qt::Key_Escape);
                self->close(prompt);
            };
            returnTo = QApplication::activeWindow();
            window = prompt;
            prompt->takeKeyboard();
        }

        // The prompt goes; the desktop gives the keyboard back to the window that had it.
        void close(ForeignWindow *prompt)
        {
            prompt->hide();
            prompt->deleteLater();
            if (returnTo)
                returnTo->activateWindow();
        }

        void dismissFromAnyThread()
        {
            if (QThread::currentThread() == qApp->thread())
                return dismiss(false);
            std::shared_ptr<Ask> asked;
            {
                const std::lock_guard locker(lock);
                asked = open;
            }
            if (asked)
                answer(asked, false);
            QMetaObject::invokeMethod(qApp, [self = shared_from_this()] { self->dismiss(false); }, Qt::QueuedConnection);
        }

        // The prompt goes (quit dismissed it, or the test is over); `forGood`: whatever is asked
        // from now on is refused at once.
        void dismiss(bool forGood)
        {
            std::shared_ptr<Ask> asked;
            {
                const std::lock_guard locker(lock);
                gone = gone || forGood;
                asked = open;
            }
            if (asked)
                answer(asked, false);
            if (window)
                close(window);
        }
    };

    corvane::MemoryKeychain &m_keychain;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
