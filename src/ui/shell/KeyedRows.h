#pragma once

#include <QBoxLayout>
#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>

namespace corvane {

// Takes `row` out of its list at once (out of `layout`, hidden, so the list looks right now) and
// frees it when the event loop gets back to it: the row may hold the button whose click is being
// handled right now, and that button's own code still runs after its signal returns.
void dropRow(QBoxLayout *layout, QWidget *row);

// Shows a row just put in a layout now rather than a turn later, when its layout would, unless it
// was hidden on purpose.
void showNewRow(QWidget *row);

// A row that is its own widget.
struct RowIsWidget
{
    template <typename Row>
    QWidget *operator()(Row *row) const
    {
        return row;
    }
};

// 0, 1, … count - 1: the keys of a list whose rows are kept by position.
QList<int> rowPositions(qsizetype count);

// Keeps one row per key in `layout`, in the order of `keys` from `offset` on: the rows of keys no
// longer listed are dropped (dropRow), those of new keys made with `make(key)`, and every other row
// stays the widget it was (its focus, caret and the button under the pointer with it). A key listed
// twice has one row, at its first place. `widget` gives a row's widget. The caller then updates
// the rows' content in place.
template <typename Key, typename Row, typename Make, typename Widget = RowIsWidget>
void syncKeyedRows(QHash<Key, Row> &rows, const QList<Key> &keys, QBoxLayout *layout, int offset, Make make,
                   Widget widget = {})
{
    const QSet<Key> listed(keys.cbegin(), keys.cend());
    for (auto it = rows.begin(); it != rows.end();) {
        if (!listed.contains(it.key())) {
            dropRow(layout, widget(it.value()));
            it = rows.erase(it);
        } else {
            ++it;
        }
    }
    QSet<Key> placed;
    int at = offset;
    for (const Key &key : keys) {
        if (placed.contains(key))
            continue;
        placed.insert(key);
        auto found = rows.find(key);
        const bool made = found == rows.end();
        if (made)
            found = rows.insert(key, make(key));
        QWidget *row = widget(found.value());
        if (!row)
            continue;
        if (layout->indexOf(row) != at) {
            layout->removeWidget(row);
            layout->insertWidget(at, row);
        }
        if (made)
            showNewRow(row);
        ++at;
    }
}

} // namespace corvane
