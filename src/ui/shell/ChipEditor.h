#pragma once

#include "ui/shell/FlowLayout.h"

#include <QLayout>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLineEdit;

namespace corvane {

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
