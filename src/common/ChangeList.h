#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace kwx {

// The names of the changed columns of one record, handed to its save
// (`M_FieldChanged` with `M_FieldNum`). Room for 51 names; appending a 52nd
// raises KwxError 9 "Subscript out of range" and leaves the list as it was.
//
// A save takes the list only when isValidFor() holds: every name is one of
// the save's columns (compared exactly, case included), none is listed twice,
// and "LastDateModified" is never listed (the save writes it whenever the
// count is above 0). A list that breaks any of these fails the whole save.
class ChangeList {
public:
    static constexpr int kCapacity = 51;

    void append(const QString &column);
    int count() const { return count_; }
    bool isEmpty() const { return count_ == 0; }
    // Name `index` (0-based); raises KwxError 9 outside 0 .. count() - 1.
    const QString &at(int index) const;
    QStringList names() const;
    void clear();

    bool isValidFor(const QStringList &columns) const;

private:
    std::array<QString, kCapacity> names_;
    int count_ = 0;
};

} // namespace kwx
