#pragma once

#include "links/LinkPlan.h"
#include "ui/editor/DocumentBinding.h"
#include "ui/editor/FormWidgets.h"
#include "ui/sandboxes/LinkEditorSheet.h"
#include "ui/sandboxes/LinkEdits.h"
#include "workflow/ServiceConfig.h"

#include <QHash>
#include <QPointer>

#include <functional>
#include <optional>

class QToolButton;
class QVBoxLayout;

namespace corvane {

class LinkItemRow;
class Picker;

// A link's detail in a monospaced font: up to two lines, broken anywhere, and when even two are
// too few, cut in the middle so that both ends of an address stay in view.
class LinkDetailLabel : public QWidget
{
    Q_OBJECT
public:
    explicit LinkDetailLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    const QString &fullText() const { return m_full; }
    // The text as drawn at the current width.
    QString shownText() const { return fitted(width()); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    QSize minimumSizeHint() const override { return {40, fontMetrics().lineSpacing()}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qsizetype perLine(int width) const;
    QString fitted(int width) const;
    QString m_full;
};

// The Links card of the settings form: the package and service links of the document, the
// projects this one shares with and takes tasks from, and where such tasks land. Every change
// is one edit of the form's document; the form saves the file.
class LinksSettingsSection : public FormSection
{
    Q_OBJECT
public:
    // Every change is one edit through the form's binding, which shows its error line.
    explicit LinksSettingsSection(DocumentBinding binding, QWidget *parent = nullptr);

    void setInputs(const QString &projectName, const QList<LinkedProjectInfo> &otherProjects, const QStringList &problems);
    void setState(const ServiceConfig &config, const WorkflowDocument &doc);
    // The link editor while it is open.
    LinkEditorSheet *sheet() const { return m_sheet; }
    void openEditor(const LinkDraft &draft);

private:
    QWidget *linkColumn(LinkDraft::Kind kind, const QString &addText, QVBoxLayout *&rows);
    QWidget *projectListRow(const QString &key, ChipEditor *&chips, QToolButton *&add);
    void showRows(LinkDraft::Kind kind, QVBoxLayout *rows, QHash<int, LinkItemRow *> &shown);
    void showAddMenu(QToolButton *add, const QString &key, const QStringList &current);

    DocumentBinding m_binding;
    QString m_projectName;
    QList<LinkedProjectInfo> m_others;
    QStringList m_problems;
    std::optional<ServiceConfig> m_config;
    WorkflowDocument m_doc;

    QVBoxLayout *m_packageRows;
    QVBoxLayout *m_serviceRows;
    QHash<int, LinkItemRow *> m_packages;
    QHash<int, LinkItemRow *> m_services;
    ChipEditor *m_shareWith;
    QToolButton *m_addShare;
    ChipEditor *m_acceptFrom;
    QToolButton *m_addAccept;
    QWidget *m_landingRow;
    Picker *m_landing;
    SymbolCaption *m_landingWarning;
    ProblemList *m_problemList;
    QPointer<LinkEditorSheet> m_sheet;
};

} // namespace corvane
