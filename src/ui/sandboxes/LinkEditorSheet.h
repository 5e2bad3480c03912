#pragma once

#include "links/LinkPlan.h"
#include "ui/sandboxes/LinkEditorLogic.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Sheet.h"

#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace corvane {

// Gives a picker these options (label, value), keeping its items, and an open popup, when they
// are the ones it already has. Signals are the caller's to block.
void setPickerOptions(QComboBox *picker, const QList<LinkEditor::PickerOption> &options);

// Adds or changes one package or service link. It never writes the document: Save hands the
// built object to `onSave`, which answers an error text when storing it failed; the sheet then
// stays open and shows it.
class LinkEditorSheet : public Sheet
{
    Q_OBJECT
public:
    using SaveAction = std::function<std::optional<QString>(const JSONValue &)>;

    LinkEditorSheet(LinkDraft draft, QString projectName, QList<LinkedProjectInfo> otherProjects, SandboxProvider provider,
                    QSet<QString> takenEnv, SaveAction onSave, QWidget *parent = nullptr);

    const LinkDraft &draft() const { return m_draft; }
    const LinkEditor::Fields &fields() const { return m_fields; }
    QStringList problems() const;
    QPushButton *saveButton() const { return m_save; }
    QString errorText() const;
    void save();

private:
    using Member = QString LinkEditor::Fields::*;
    QLineEdit *field(const QString &objectName, Member member, const QString &prompt, QWidget *parent);
    void addSourcePage(QWidget *page);
    QComboBox *sourcePicker(const QList<std::pair<QString, QString>> &options, QWidget *parent);
    QWidget *projectGroup(QWidget *parent);
    QLabel *caption(const QString &text, QWidget *parent);
    void buildPackageForm(QVBoxLayout *column);
    void buildServiceForm(QVBoxLayout *column);
    void update();

    LinkDraft m_draft;
    QString m_projectName;
    QList<LinkedProjectInfo> m_others;
    SandboxProvider m_provider;
    QSet<QString> m_takenEnv;
    SaveAction m_onSave;
    LinkEditor::Fields m_fields;

    QList<std::pair<QLineEdit *, Member>> m_fieldEdits;
    QComboBox *m_from = nullptr;
    QWidget *m_sources = nullptr;
    QList<QWidget *> m_sourcePages; // one shown at a time
    QStringList m_sourceValues;     // the source each page stands for; the last page takes any other
    int m_shownPage = -1;
    QList<QComboBox *> m_projectPickers;
    QList<SymbolCaption *> m_shareCaptions;
    QList<QLabel *> m_sourceCaptions;
    QLineEdit *m_port = nullptr;
    QLabel *m_startCaption = nullptr;
    ProblemList *m_problems;
    SymbolCaption *m_error;
    QPushButton *m_save;
};

} // namespace corvane
