#pragma once

#include <QList>

namespace UI {

// Matches a list of reused row widgets to the records shown: extra rows are deleted, missing ones are made
// by make(index) (which also places them), and every row is given its record through setModel().
template <typename Row, typename Record, typename Make>
void syncRows(QList<Row *> &rows, const QList<Record> &records, Make make)
{
    while (rows.size() > records.size())
        delete rows.takeLast();
    while (rows.size() < records.size())
        rows.append(make(int(rows.size())));
    for (int i = 0; i < records.size(); ++i)
        rows.at(i)->setModel(records.at(i));
}

} // namespace UI
