/*
 * Keeps column names in a fixed array whose first count_ slots are in use, and checks them against
 * a save's columns.
 */
#include "common/ChangeList.h"

#include "common/KwxError.h"

#include <QSet>

namespace kwx {

void ChangeList::append(const QString &column)
{
    // Must come before the write, since count_ equal to the capacity would index past the array.
    checkIndex(count_, kCapacity);
    names_[static_cast<std::size_t>(count_)] = column;
    ++count_;
}

const QString &ChangeList::at(int index) const
{
    checkIndex(index, count_);
    return names_[static_cast<std::size_t>(index)];
}

QStringList ChangeList::names() const
{
    QStringList list;
    list.reserve(count_);
    for (int index = 0; index < count_; ++index)
        list.append(names_[static_cast<std::size_t>(index)]);
    return list;
}

void ChangeList::clear()
{
    for (int index = 0; index < count_; ++index)
        names_[static_cast<std::size_t>(index)].clear();
    count_ = 0;
}

bool ChangeList::isValidFor(const QStringList &columns) const
{
    // Holds the names already passed, so a duplicate is caught at its second occurrence; an empty
    // list is valid.
    QSet<QString> seen;
    for (int index = 0; index < count_; ++index) {
        const QString &name = names_[static_cast<std::size_t>(index)];
        if (name == QLatin1String("LastDateModified") || !columns.contains(name, Qt::CaseSensitive) || seen.contains(name))
            return false;
        seen.insert(name);
    }
    return true;
}

} // namespace kwx
