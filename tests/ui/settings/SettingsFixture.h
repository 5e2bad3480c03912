#pragma once

#include "ui/settings/SettingsView.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/ShellModelFixture.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include <memory>

// The Settings window on a model under a test host, shown offscreen, with a recording desktop.
struct SettingsFixture : ShellModelFixture
{
    FakeDesktopServices desktop;
    std::unique_ptr<corvane::SettingsView> window;

    corvane::SettingsView &open(corvane::SettingsTab tab = corvane::SettingsTab::general)
    {
        if (!window)
            window = std::make_unique<corvane::SettingsView>(*model, desktop, "1.2 (3)");
        window->show();
        window->showTab(tab);
        QCoreApplication::processEvents();
        return *window;
    }

    template<typename Pane>
    Pane *pane(corvane::SettingsTab tab)
    {
        return qobject_cast<Pane *>(open(tab).pane(tab));
    }

    // Stores `text` in the keyring under `account`, as an earlier run of the app left it.
    void storeInKeyring(const QString &account, const QString &text) { vault.writeVaultSecret(text, account); }

    // Types into a field the way a user does: one edit per character.
    static void type(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        QTest::keyClicks(field, text);
    }
};
