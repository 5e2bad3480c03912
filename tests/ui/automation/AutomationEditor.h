#pragma once

// The workflow editor of one local project on a shell model, shown, for the automation
// sections' tests and screenshots: the sections are reached through the real settings form.

#include "ui/automation/ChecksSettingsSection.h"
#include "ui/automation/SignalsSettingsSection.h"
#include "ui/automation/WebhooksSettingsSection.h"
#include "ui/editor/WorkflowEditorView.h"
#include "ui/editor/WorkflowSettingsForm.h"
#include "ui/shell/ShellModelFixture.h"

#include <QFile>
#include <QTest>

#include <memory>

struct AutomationEditor
{
    ShellModelFixture fixture;
    corvane::Project project;
    corvane::Orchestrator *orchestrator = nullptr;
    std::unique_ptr<corvane::WorkflowEditorView> view;

    explicit AutomationEditor(const QByteArray &frontMatter)
    {
        project = fixture.addProject("Web");
        QFile file(project.workflowPath);
        if (file.open(QIODevice::WriteOnly))
            file.write("---\n" + frontMatter + "---\nWork on {{ issue.identifier }}.\n");
        file.close();
        orchestrator = fixture.model->orchestrator("Web");
        view = std::make_unique<corvane::WorkflowEditorView>(*orchestrator, fixture.model.get());
        view->resize(1400, 900);
        view->show();
        // The file is read off the GUI thread.
        QVERIFY(QTest::qWaitFor([this] { return !view->reading(); }, 10000));
    }

    corvane::WorkflowSettingsForm *form() const { return view->settingsForm(); }
    corvane::ChecksSettingsSection *checks() const { return form()->findChild<corvane::ChecksSettingsSection *>("automation"); }
    corvane::SignalsSettingsSection *signalsSection() const { return form()->findChild<corvane::SignalsSettingsSection *>("signals"); }
    corvane::WebhooksSettingsSection *webhooks() const { return form()->findChild<corvane::WebhooksSettingsSection *>("webhooks"); }
    QString text() const { return view->document().text(); }
    std::optional<corvane::JSONValue> value(const QStringList &path) const { return view->document().value(path); }
    // Replaces the front matter as typing in the Source tab does.
    void setFrontMatter(const QByteArray &frontMatter) const
    {
        view->setSourceText(QString::fromUtf8("---\n" + frontMatter + "---\nWork on {{ issue.identifier }}.\n"));
    }
};
