#pragma once

#include <QString>
#include <QStringList>

namespace kwx::test {

// Outside texts that hold what QString::arg takes for its placeholders: a
// line that showed such a text and then filled a later value with another
// arg would fill the text's own "%N" instead. Every line that carries an
// outside text is fed each of them; `more` (when given) is one further text
// of the kind that line can carry (beyond ASCII, a control character).
inline QStringList placeholderTexts(const QString &more = QString())
{
    QStringList texts{QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("%9"), QStringLiteral("%%"),
                      QStringLiteral("\\%1")};
    if (!more.isEmpty())
        texts.append(more);
    return texts;
}

} // namespace kwx::test
