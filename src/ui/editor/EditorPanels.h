#pragma once

#include "ui/editor/EditorLogic.h"
#include "ui/shell/Sheet.h"

#include <QHash>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QPlainTextEdit;
class QTextDocument;
class QVBoxLayout;

namespace corvane {

// The save confirmation: the line changes saving makes, a warning when the file changed on
// disk meanwhile, Cancel and Save. Save calls `onSave` once and closes the sheet. The lines are
// compared off the GUI thread; texts too different to compare in reasonable time say so.
struct ComparedTexts;

class WorkflowDiffSheet : public Sheet
{
    Q_OBJECT
public:
    WorkflowDiffSheet(const QString &before, const QString &after, bool changedOnDisk, std::function<void()> onSave,
                      QWidget *parent = nullptr);
    // Whether the comparison is done (rows shown, or the notice that they are too many).
    bool compared() const { return m_compared; }
    const QList<DiffRow> &rows() const { return m_rows; }
    QPushButton *saveButton() const { return m_save; }
    QLabel *warning() const { return m_warning; }
    // The notice in place of the rows while comparing, or when the texts are too different.
    QString noticeShown() const;
    // The change list: one line per row, never wrapped, scrolled sideways when long. Only the
    // rows in view are laid out, so a file replaced whole shows at once.
    QPlainTextEdit *list() const { return m_list; }

Q_SIGNALS:
    void comparedChanged();

private:
    // Runs `work` off the GUI thread and shows what it made, unless a later comparison was asked for.
    void compare(std::function<ComparedTexts()> work);
    // Shows the rows as `document` holds them (taken over), or the notice when there are none.
    void showRows(const std::optional<QList<DiffRow>> &rows, QTextDocument *document);

    int m_generation = 0;
    QList<DiffRow> m_rows;
    bool m_compared = false;
    QPushButton *m_save = nullptr;
    QLabel *m_warning = nullptr;
    QLabel *m_notice = nullptr;
    QPlainTextEdit *m_list = nullptr;
};

// The prompt of the text being edited, rendered for the sample issue, with a Retry switch.
class PromptPreview : public QWidget
{
    Q_OBJECT
public:
    explicit PromptPreview(QWidget *parent = nullptr);
    void setWorkflow(std::shared_ptr<const WorkflowDefinition> workflow);
    QAbstractButton *retrySwitch() const { return m_retry; }
    // The text shown: the rendered prompt, the template error or the parse notice.
    QString shownText() const;
    bool showsError() const { return m_error; }

private:
    void render();
    std::shared_ptr<const WorkflowDefinition> m_workflow;
    QAbstractButton *m_retry;
    QLabel *m_content;
    QLabel *m_errorIcon;
    bool m_error = false;
};

// What the front matter makes the service do, as titled cards of key and value rows.
class ConfigInspector : public QWidget
{
    Q_OBJECT
public:
    explicit ConfigInspector(QWidget *parent = nullptr);
    void setInputs(const ServiceConfig &config, const QList<std::pair<QString, EnvironmentLayers::Source>> &variables,
                   const QStringList &linkProblems);
    const QList<InspectorCard> &cards() const { return m_cards; }

private:
    // A card on screen and the lines it shows, kept by title and updated in place.
    struct ShownCard
    {
        QWidget *card = nullptr;
        QList<QWidget *> lines;
        QList<InspectorRow> rows;
    };
    QWidget *showCard(const InspectorCard &spec);

    QVBoxLayout *m_layout;
    QList<InspectorCard> m_cards;
    QHash<QString, ShownCard> m_shown;
};

} // namespace corvane
