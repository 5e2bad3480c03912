#pragma once

#include <QBoxLayout>
#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>

namespace corvane {

// Keeps one row widget per key in `layout`, in the order of `keys` from `offset` on: the rows of
// keys no longer listed are deleted, those of new keys made with `make(key)`, and every other row
// stays the widget it was (its focus, caret and the button under the pointer with it). `widget`
// gives a row's widget. The caller then updates the rows' content in place.
template <typename Key, typename Row, typename Make, typename Widget>
void syncKeyedRows(QHash<Key, Row> &rows, const QList<Key> &keys, QBoxLayout *layout, int offset, Make make, Widget widget)
{
    const QSet<Key> listed(keys.cbegin(), keys.cend());
    for (auto it = rows.begin(); it != rows.end();) {
        if (!listed.contains(it.key())) {
            delete widget(it.value());
            it = rows.erase(it);
        } else {
            ++it;
        }
    }
    int at = offset;
    for (const Key &key : keys) {
        auto found = rows.find(key);
        if (found == rows.end())
            found = rows.insert(key, make(key));
        QWidget *row = widget(found.value());
        if (layout->indexOf(row) != at) {
            layout->removeWidget(row);
            layout->insertWidget(at, row);
        }
        ++at;
    }
}

} // namespace corvane
