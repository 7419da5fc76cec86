// The position of a row in a table: section and row.
#pragma once

#include <QString>

namespace platform {

struct IndexPath {
    int section = 0;
    int row = 0;

    static IndexPath indexPathForRow(int row, int section) { return IndexPath{section, row}; }
    QString description() const { return QStringLiteral("2 indexes [%1, %2]").arg(section).arg(row); }
    friend bool operator==(const IndexPath&, const IndexPath&) = default;
};

} // namespace platform
