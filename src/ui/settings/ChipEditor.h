#pragma once

#include <QStringList>
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace corvane {

// A list of short texts shown as removable chips that wrap over lines, with a field at the end
// that adds what is typed on Return. It reports every new list and shows whatever it is given.
class ChipEditor : public QWidget
{
    Q_OBJECT
public:
    explicit ChipEditor(const QString &placeholder, QWidget *parent = nullptr);

    void setItems(const QStringList &items);
    const QStringList &items() const { return m_items; }
    QLineEdit *field() const { return m_field; }
    // The remove button of the chip at `index`.
    QToolButton *removeButton(int index) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void itemsEdited(const QStringList &items);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *makeChip(const QString &text);
    int place(int width, bool move) const;

    QStringList m_items;
    QList<QWidget *> m_chips;
    QLineEdit *m_field;
};

} // namespace corvane
