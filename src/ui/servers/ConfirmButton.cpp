/*
 * Swaps a confirm button's title for a spinner while its action runs, and gives sheets two shared
 * helpers, one to refit their height and one to build the button row. The title is kept in
 * m_title, apart from the text on the button, so it can be put back when the action ends.
 */
#include "ui/servers/ConfirmButton.h"

#include "ui/shell/Spinner.h"
#include "ui/shell/Theme.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QTimer>

namespace corvane {

ConfirmButton::ConfirmButton(const QString &title, QWidget *parent)
    : Button(title, ButtonKind::Filled, Theme::brandViolet(), ControlSize::Regular, parent), m_title(title)
{
    setObjectName(QStringLiteral("confirm"));
    setDefault(true);
    auto *content = new QHBoxLayout(this);
    content->setContentsMargins(0, 0, 0, 0);
    m_spinner = new Spinner(14, textColor(), this);
    m_spinner->setObjectName(QStringLiteral("confirmSpinner"));
    m_spinner->setVisible(false);
    content->addWidget(m_spinner, 0, Qt::AlignCenter);
}

void ConfirmButton::setBusy(bool busy)
{
    m_busy = busy;
    // The spinner stands in the width the title had, so the row does not jump.
    setMinimumWidth(busy ? sizeHint().width() : 0);
    // Must follow the width taken above, as an empty title would give a narrower size hint.
    setText(busy ? QString() : m_title);
    m_spinner->setVisible(busy);
}

void ConfirmButton::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    // While busy the new title is only remembered; setBusy(false) shows it.
    if (!m_busy)
        setText(title);
}

void ConfirmButton::changeEvent(QEvent *event)
{
    Button::changeEvent(event);
    // The spinner takes the title's colour: white on the tint, dimmed while the button is off.
    if (event->type() == QEvent::EnabledChange)
        m_spinner->setColor(textColor());
}

void refitSheetHeight(QWidget *sheet)
{
    // Waits for the next turn of the event loop. With the sheet as context, the call is dropped if
    // the sheet is destroyed first.
    QTimer::singleShot(0, sheet, [sheet] {
        if (QLayout *layout = sheet->layout())
            layout->activate();
        // Without a height that depends on width this is -1, and the size hint's height is used
        // instead.
        const int height = sheet->heightForWidth(sheet->width());
        sheet->resize(sheet->width(), height > 0 ? height : sheet->sizeHint().height());
    });
}

Button *addSheetButtonRow(QWidget *sheet, QHBoxLayout *row, QPushButton *confirm)
{
    row->setSpacing(8);
    row->addStretch();
    auto *cancel = new Button(QStringLiteral("Cancel"), sheet);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Keeps Return with the confirm button even when Cancel has the focus.
    cancel->setAutoDefault(false);
    if (auto *dialog = qobject_cast<QDialog *>(sheet))
        QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    row->addWidget(confirm);
    return cancel;
}

} // namespace corvane
