#include "DigitsValidator.h"

#include <QChar>
#include <QStringView>

DigitsValidator::DigitsValidator(QObject* parent)
    : QValidator(parent)
{
}

bool DigitsValidator::isPartialStringValid(
    const QString& partialString, QString* newEditingString, QString* error) const
{
    if (newEditingString)
        *newEditingString = QString();
    if (error)
        *error = QString();
    // Walk code points, not UTF-16 units: digits outside the Basic Multilingual
    // Plane come as surrogate pairs, and a lone surrogate is no digit.
    const auto codePoints = QStringView(partialString).toUcs4();
    for (const char32_t c : codePoints) {
        if (QChar::category(c) != QChar::Number_DecimalDigit)
            return false;
    }
    return true;
}

QValidator::State DigitsValidator::validate(QString& input, int&) const
{
    return isPartialStringValid(input, nullptr, nullptr) ? Acceptable : Invalid;
}
