#pragma once

#include "store/MemoryKeychain.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <future>
#include <memory>
#include <mutex>

// Locks a keyring in memory the way the desktop's keyring is locked: its next write opens an
// unlock prompt, a modal window of its own that takes the focus and has a password box, and
// the write waits for the answer. Unlocked, the keyring stays so; dismissed, that write fails
// and the next one asks again. Never wait for the store's writes (`waitForWrites`) while a
// prompt may be asked for: the prompt needs the event loop.
class KeyringPrompt
{
public:
    explicit KeyringPrompt(corvane::MemoryKeychain &keychain) : m_keychain(keychain)
    {
        keychain.setWriteGate([state = m_state] { return state->ask(); });
    }
    ~KeyringPrompt()
    {
        m_keychain.setWriteGate({});
        m_state->dismiss();
    }

    // The prompts opened so far.
    int prompts() const
    {
        const std::lock_guard locker(m_state->lock);
        return m_state->prompts;
    }
    // The prompt on screen, or null.
    QWidget *window() const { return m_state->window; }
    QLineEdit *password() const { return m_state->window ? m_state->window->findChild<QLineEdit *>() : nullptr; }
    QPushButton *button(const QString &text) const
    {
        if (m_state->window) {
            for (QPushButton *button : m_state->window->findChildren<QPushButton *>())
                if (button->text() == text)
                    return button;
        }
        return nullptr;
    }

private:
    struct Ask
    {
        std::promise<bool> promise;
        bool answered = false;
    };

    struct State : std::enable_shared_from_this<State>
    {
        std::mutex lock;
        bool unlocked = false;
        bool gone = false;
        int prompts = 0;
        std::shared_ptr<Ask> open;
        QPointer<QWidget> window; // the GUI thread's only

        // On the writing thread.
        bool ask()
        {
            auto asked = std::make_shared<Ask>();
            std::future<bool> answer = asked->promise.get_future();
            {
                const std::lock_guard locker(lock);
                if (unlocked || gone)
                    return unlocked;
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
            unlocked = unlocked || unlock;
            asked->promise.set_value(unlock);
        }

        void show(const std::shared_ptr<Ask> &asked)
        {
            {
                const std::lock_guard locker(lock);
                if (asked->answered)
                    return;
            }
            auto *prompt = new QWidget(nullptr, Qt::Dialog);
            prompt->setAttribute(Qt::WA_DeleteOnClose);
            prompt->setWindowModality(Qt::ApplicationModal);
            prompt->setWindowTitle(QStringLiteral("Unlock Keyring"));
            auto *column = new QVBoxLayout(prompt);
            auto *password = new QLineEdit(prompt);
            password->setEchoMode(QLineEdit::Password);
            column->addWidget(password);
            auto *buttons = new QHBoxLayout;
            auto *cancel = new QPushButton(QStringLiteral("Cancel"), prompt);
            auto *unlock = new QPushButton(QStringLiteral("Unlock"), prompt);
            buttons->addWidget(cancel);
            buttons->addWidget(unlock);
            column->addLayout(buttons);
            const auto close = [self = shared_from_this(), asked, prompt](bool unlocking) {
                self->answer(asked, unlocking);
                prompt->close();
            };
            QObject::connect(cancel, &QPushButton::clicked, prompt, [close] { close(false); });
            QObject::connect(unlock, &QPushButton::clicked, prompt, [close] { close(true); });
            // Closed some other way, it was dismissed.
            QObject::connect(prompt, &QObject::destroyed, [self = shared_from_this(), asked] { self->answer(asked, false); });
            window = prompt;
            prompt->show();
            prompt->activateWindow();
            password->setFocus();
        }

        // The test is over: whatever is asked now or still waits is refused.
        void dismiss()
        {
            std::shared_ptr<Ask> asked;
            {
                const std::lock_guard locker(lock);
                gone = true;
                asked = open;
            }
            if (asked)
                answer(asked, false);
            delete window.data();
        }
    };

    corvane::MemoryKeychain &m_keychain;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
