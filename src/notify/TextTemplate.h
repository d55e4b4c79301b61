#pragma once

#include <QString>

#include <functional>
#include <span>

namespace kwx {

// Fills a text pattern in one pass: each "{X}" (one letter between braces)
// is replaced by field('X'); every other character is copied. Inserted
// texts are never scanned again, so a value that itself holds "{G}" stays as
// it is. `field` is called only for the placeholders present, so a pattern
// without "{G}" never reads the group record.
QString expandTemplate(const char *pattern, const std::function<QString(char)> &field);

// A word chosen by an exact value text, with a fallback for any other value.
struct ValueWord {
    const char *value;
    const char *word;
};

struct WordTable {
    std::span<const ValueWord> words;
    const char *otherwise;

    QString wordFor(const QString &value) const;
};

} // namespace kwx
