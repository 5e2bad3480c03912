#pragma once

#include <QLayout>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLineEdit;

namespace corvane {

// Places its items left to right and wraps them onto new lines (400 wide when given no width).
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(QWidget *parent = nullptr, int spacing = 6);
    ~FlowLayout() override;
    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int arrange(const QRect &rect, bool place) const;
    QList<QLayoutItem *> m_items;
    int m_spacing;
};

// Edits a list of short texts as removable chips and a field that adds one on Return. It never
// changes its values itself: `onChange` gets the whole new list.
class ChipEditor : public QWidget
{
    Q_OBJECT
public:
    ChipEditor(const QString &placeholder, std::function<void(const QStringList &)> onChange, QWidget *parent = nullptr);
    void setValues(const QStringList &values);
    const QStringList &values() const { return m_values; }
    QLineEdit *field() const { return m_field; }
    // Removes the chip of `value` as its close button does.
    void removeValue(const QString &value);
    void submit();

private:
    QStringList m_values;
    std::function<void(const QStringList &)> m_onChange;
    FlowLayout *m_chips;
    QLineEdit *m_field;
};

} // namespace corvane
